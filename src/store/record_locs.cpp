/*
 * Builds and unpacks RecordLocs: a location that does not extend the current run goes to
 * push_other, which either opens a run at slot 0 or turns the list plain, after which each push
 * appends to list_.
 */
#include "store/record_locs.hpp"

#include <algorithm>

#include "support/prefault.hpp"

namespace kelvra::store {

RecordLocs RecordLocs::from_list(const std::vector<RecordLoc>& list) {
    RecordLocs locs;
    locs.expect(list.size());
    for (const RecordLoc& loc : list) locs.push_back(loc);
    return locs;
}

void RecordLocs::push_other(RecordLoc loc) {
    if (plain_) {
        list_.push_back(loc);
        return;
    }
    // A new run starts at record size_; if size_ is a multiple of kDirStep, say 64, this run holds
    // record 64 and gets its directory entry.
    if (loc.slot == 0 && size_ < kMaxRunRecords) {
        pages_.push_back(loc.page);
        first_.push_back(static_cast<std::uint32_t>(size_));
        run_page_ = loc.page;
        run_first_ = size_;
        if (size_ % kDirStep == 0) dir_.push_back(static_cast<std::uint32_t>(pages_.size() - 1));
        return;
    }
    make_plain();
    list_.push_back(loc);
}

void RecordLocs::make_plain() {
    std::vector<RecordLoc> list;
    support::reserve_prefaulted(list, std::max(expected_, size_ + 1));
    // Reads through operator[] before the runs are cleared below, since operator[] depends on
    // them.
    for (std::size_t i = 0; i < size_; ++i) list.push_back((*this)[i]);
    plain_ = true;
    list_ = std::move(list);
    pages_ = {};
    first_ = {};
    dir_ = {};
}

std::vector<RecordLoc> RecordLocs::list() const {
    if (plain_) return list_;
    std::vector<RecordLoc> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
    return out;
}

}  // namespace kelvra::store
