// RecordLocs: where the record of each stored node or edge lies, by id.
//
// A file's writer stores records one after another, each page's slots filled
// from 0, so the locations mostly come in runs: record i lies on the page of
// its run at slot i - (the run's first record). Such a list is kept as its
// runs, a few bytes per page instead of eight per record, with a directory
// that finds the run of any record in a few steps. A list that breaks the
// pattern anywhere is kept whole.
//
// Invariants, as runs: first_ ascends strictly from 0; run p covers the
// records first_[p] .. first_[p + 1] - 1 (the last run up to size_ - 1),
// all on pages_[p], slots from 0 up; dir_[j] is the run holding record
// j * kDirStep. As a plain list: runs are empty and list_ holds every
// location.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/record.hpp"

namespace kelvra::store {

class RecordLocs {
public:
    RecordLocs() = default;

    // The locations of `list`, in its order.
    static RecordLocs from_list(const std::vector<RecordLoc>& list);

    // Room for `count` locations of a plain list, reserved only once the
    // list turns out not to be runs.
    void expect(std::size_t count) noexcept { expected_ = count; }

    // Appends the location of the next record.
    void push_back(RecordLoc loc) {
        if (!plain_ && loc.page == run_page_ && loc.slot == size_ - run_first_ && loc.slot != 0 &&
            size_ < kMaxRunRecords) {
            // The next slot of the current run.
            if (size_ % kDirStep == 0) dir_.push_back(static_cast<std::uint32_t>(pages_.size() - 1));
        } else {
            push_other(loc);
        }
        ++size_;
    }

    // Appends loc_at(0) .. loc_at(n - 1), as push_back would one by one. A
    // stretch that goes on the current run is taken whole: each location of
    // it is compared with the run's page and next slot, and nothing else.
    template <class LocAt>
    void append(std::size_t n, LocAt loc_at) {
        std::size_t k = 0;
        while (k < n) {
            if (!plain_ && size_ < kMaxRunRecords) {
                const std::size_t end = std::min(n, k + (kMaxRunRecords - size_));
                // Location j goes on the run when its slot is size_ + (j - k)
                // - run_first_ (and not 0, which starts a run).
                const std::size_t slot_base = size_ - run_first_ - k;
                std::size_t j = k;
                for (; j < end; ++j) {
                    const RecordLoc loc = loc_at(j);
                    if (loc.page != run_page_ || loc.slot != slot_base + j || loc.slot == 0) break;
                }
                if (j > k) {
                    add_dir_entries(size_, size_ + (j - k));
                    size_ += j - k;
                    k = j;
                    continue;
                }
            }
            push_back(loc_at(k));
            ++k;
        }
    }

    // The location of record i (i < size()).
    RecordLoc operator[](std::size_t i) const noexcept { return run_of(i)[i]; }

    // Records first .. end - 1, which lie on one page at consecutive slots:
    // record i at slot `slot + (i - first)`.
    struct Run {
        std::uint32_t page = 0;
        std::uint16_t slot = 0;
        std::size_t first = 0;
        std::size_t end = 0;
        RecordLoc operator[](std::size_t i) const noexcept {
            return RecordLoc{page, static_cast<std::uint16_t>(slot + (i - first))};
        }
    };
    // A run that holds record i (i < size()): the stored run, so that a
    // reader of records in ascending order looks up a location once per
    // run; for a plain list the record alone.
    Run run_of(std::size_t i) const noexcept {
        if (plain_) return Run{list_[i].page, list_[i].slot, i, i + 1};
        const std::size_t j = i / kDirStep;
        std::size_t lo = dir_[j];
        std::size_t hi = j + 1 < dir_.size() ? dir_[j + 1] : first_.size() - 1;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo + 1) / 2;
            if (first_[mid] <= i) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        return Run{pages_[lo], 0, first_[lo], lo + 1 < first_.size() ? std::size_t{first_[lo + 1]} : size_};
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Whether the locations are kept as runs.
    bool as_runs() const noexcept { return !plain_; }

    // Every location, in order.
    std::vector<RecordLoc> list() const;

private:
    // Records per directory entry.
    static constexpr std::size_t kDirStep = 32;
    // Past this many records a list is kept whole, so that run starts fit
    // in 32 bits.
    static constexpr std::size_t kMaxRunRecords = 0xfffffffe;

    // A location that does not take the next slot of the current run: it
    // starts a run at slot 0, else it turns the list plain.
    void push_other(RecordLoc loc);
    void make_plain();
    // The directory entries of records first .. last - 1, all on the current
    // run.
    void add_dir_entries(std::size_t first, std::size_t last) {
        const auto run = static_cast<std::uint32_t>(pages_.size() - 1);
        for (std::size_t r = (first + kDirStep - 1) / kDirStep * kDirStep; r < last; r += kDirStep) dir_.push_back(run);
    }

    bool plain_ = false;
    std::size_t size_ = 0;
    std::size_t expected_ = 0;
    // The page and first record of the current run.
    std::uint32_t run_page_ = 0;
    std::size_t run_first_ = 0;
    std::vector<std::uint32_t> pages_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> dir_;
    std::vector<RecordLoc> list_;
};

}  // namespace kelvra::store
