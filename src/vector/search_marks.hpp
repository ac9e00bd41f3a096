// SearchMarks: the per-row flags of one HNSW search (discovered, expanded),
// cleared in constant time. Each search takes the next generation of an
// array of marks and a row counts as marked only when it holds one of that
// generation's two values, so no search pays for clearing the rows of the
// last one. A vector set keeps a pool of such arrays (`MarkPool`) so that
// consecutive searches reuse one; a search returns its array when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvra::vector {

class SearchMarks {
public:
    explicit SearchMarks(std::size_t rows) : marks_(rows, 0) {}

    // Starts a new search: every row unmarked.
    void next_generation() noexcept;

    std::size_t size() const noexcept { return marks_.size(); }
    bool discovered(std::size_t row) const noexcept { return marks_[row] >= base_; }
    bool expanded(std::size_t row) const noexcept { return marks_[row] == base_ + 1; }
    void discover(std::size_t row) noexcept { marks_[row] = base_; }
    void expand(std::size_t row) noexcept { marks_[row] = static_cast<std::uint8_t>(base_ + 1); }

private:
    // A byte per row keeps the array of a large set small enough to stay in
    // cache between searches; its values run out every 127 searches.
    std::vector<std::uint8_t> marks_;
    std::uint8_t base_ = 0;
};

class MarkPool {
public:
    explicit MarkPool(std::size_t rows) noexcept : rows_(rows) {}

    // The marks of one search, returned to the pool when the lease ends.
    class Lease {
    public:
        Lease(std::shared_ptr<MarkPool> pool, std::unique_ptr<SearchMarks> marks) noexcept
            : pool_(std::move(pool)), marks_(std::move(marks)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        SearchMarks& operator*() const noexcept { return *marks_; }
        SearchMarks* operator->() const noexcept { return marks_.get(); }

    private:
        std::shared_ptr<MarkPool> pool_;
        std::unique_ptr<SearchMarks> marks_;
    };

    // A free array (or a new one) at its next generation.
    static Lease acquire(const std::shared_ptr<MarkPool>& pool);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<SearchMarks>> free_;
    std::size_t rows_;
};

}  // namespace kelvra::vector
