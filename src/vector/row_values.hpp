// RowValues: the row-major values of a vector set, held in memory that the
// operating system is asked to back with large pages where it offers them, so
// that a search jumping between rows far apart does not pay for a page-table
// walk at nearly every row it reads.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace kelvra::vector {

class RowValues {
public:
    RowValues() = default;
    explicit RowValues(std::span<const float> values);
    RowValues(const RowValues& other) : RowValues(other.span()) {}
    RowValues& operator=(const RowValues& other) {
        if (this != &other) *this = RowValues(other.span());
        return *this;
    }
    RowValues(RowValues&&) noexcept = default;
    RowValues& operator=(RowValues&&) noexcept = default;

    std::span<const float> span() const noexcept { return {data_.get(), size_}; }
    const float* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(float* p) const noexcept;
    };
    std::unique_ptr<float[], Free> data_;
    std::size_t size_ = 0;
};

}  // namespace kelvra::vector
