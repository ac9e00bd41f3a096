// Prefaulting of memory about to be filled: the pages of a large fresh array
// are mapped in few calls instead of one page fault each as a loop first
// writes them, which on a loaded or virtual machine costs noticeably less.
// Only a hint: where the system cannot do it, nothing changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Maps the room of a list that is filled from front to back a window at a
// time, just ahead of the writes: the system clears each page as it maps
// it, and the cleared lines are then still in the processor's cache when
// the list's values are written over them, where mapping the whole room at
// once would have them fetched back from memory. Rooms of less than 1 MiB
// are left to fault in.
class PrefaultWindow {
public:
    PrefaultWindow() = default;
    PrefaultWindow(void* data, std::size_t bytes) noexcept;

    // The first `bytes` of the room are about to be written.
    void reach(std::size_t bytes) noexcept {
        if (base_ + bytes > mapped_) advance(base_ + bytes);
    }

private:
    void advance(std::uintptr_t to) noexcept;

    std::uintptr_t base_ = 0;
    std::uintptr_t mapped_ = 0;  // the pages below are mapped (or left alone)
    std::uintptr_t end_ = 0;     // the end of the last whole page of the room
};

// Reserves room for `count` elements in all; the window covers the list's
// storage from its first element on.
template <class T>
PrefaultWindow reserve_for_filling(std::vector<T>& list, std::size_t count) {
    if (count > list.capacity()) list.reserve(count);
    return PrefaultWindow(list.data(), list.capacity() * sizeof(T));
}

// Before `more` elements are appended to a list that reserve_for_filling
// gave `window` for: maps their room, after doubling the room when they do
// not fit (the window then covers the new storage).
template <class T>
void room_for_more(std::vector<T>& list, PrefaultWindow& window, std::size_t more) {
    if (list.size() + more > list.capacity()) {
        list.reserve(std::max(2 * list.capacity(), list.size() + more));
        window = PrefaultWindow(list.data(), list.capacity() * sizeof(T));
    }
    window.reach((list.size() + more) * sizeof(T));
}

}  // namespace kelvra::support
