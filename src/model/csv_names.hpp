// A list of names held in one text arena, as a CSV import keeps its node keys
// and the names of its edges: two allocations for the whole list instead of
// one string per name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::model::csv_loader {

class CsvNames {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }

    // Name i (< size()); valid until the next push_back or reserve.
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_.data() + begin, ends_[i] - begin);
    }

    void push_back(std::string_view name) {
        text_.append(name);
        ends_.push_back(text_.size());
    }
    // Makes room for `names` more names of `bytes` more text in all.
    void reserve(std::size_t names, std::size_t bytes = 0) {
        ends_.reserve(ends_.size() + names);
        text_.reserve(text_.size() + bytes);
    }

    std::vector<std::string> to_strings() const {
        std::vector<std::string> out;
        out.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
        return out;
    }

private:
    std::string text_;               // the names one after another
    std::vector<std::size_t> ends_;  // end of name i in text_
};

}  // namespace kelvra::model::csv_loader
