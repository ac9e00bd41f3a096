// Prefaulting of memory about to be filled: the pages of a large fresh array
// are mapped in one call instead of one page fault each as a loop first
// writes them, which on a loaded or virtual machine costs noticeably less.
// Only a hint: where the system cannot do it, nothing changes.
#pragma once

#include <cstddef>
#include <vector>

namespace kelvra::support {

// Maps the whole pages inside [data, data + bytes) writable, unless fewer
// than 1 MiB.
void prefault_for_writing(void* data, std::size_t bytes) noexcept;

// Reserves room for `count` elements and prefaults the room that grew; the
// caller fills the list afterwards.
template <class T>
void reserve_prefaulted(std::vector<T>& list, std::size_t count) {
    if (count <= list.capacity()) return;
    list.reserve(count);
    prefault_for_writing(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

}  // namespace kelvra::support
