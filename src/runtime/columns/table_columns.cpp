#include "runtime/columns/column_scan.hpp"

#include <utility>

#include "support/error.hpp"

// The rows of batch vectors kept as the typed columns of a table
// (`TableColumns`): per column, the selected rows of each batch appended to
// a lane of the vector's kind beside a null mask, strings as ids into the
// dictionary of the property column they were read from, which the table
// then shares. A column whose batches change kind, whose strings come from
// no property column, or whose rows are `Value`s keeps `Value`s from then
// on. A failed row is null, as `Vec::value` reads it.

namespace kelvra::runtime::columns {

namespace {

using Kind = engine::TableColumn::Kind;

// The payload of `col` resized to `n` rows (zeros where new).
void resize_lane(engine::TableColumn& col, std::size_t n) {
    switch (col.kind) {
        case Kind::Int: col.ints.resize(n); break;
        case Kind::Float: col.floats.resize(n); break;
        case Kind::Bool: col.bools.resize(n); break;
        case Kind::Str: col.ids.resize(n); break;
        case Kind::Values: break;
    }
}

}  // namespace

// The columns being built and the property columns their strings may come from.
struct TableColumns::Impl {
    struct Column {
        engine::TableColumn out;
        // Every row so far is null: the column may still take any kind.
        bool only_nulls = true;
        const std::vector<std::string>* dict = nullptr;
    };

    Impl(std::size_t width, std::vector<std::shared_ptr<const PropertyColumn>> sources);
    // Sets the kind of `col` for a batch of `kind`; false when the column
    // must keep values instead.
    bool fit(Column& col, Kind kind, const std::vector<std::string>* dict);
    std::shared_ptr<const std::vector<std::string>> owner_of(const std::vector<std::string>* dict) const;
    void append(std::size_t c, const Vec& v, const std::uint32_t* sel, std::size_t m);
    engine::Table take();

    std::vector<Column> columns_;
    std::vector<std::shared_ptr<const PropertyColumn>> sources_;
    std::size_t rows_ = 0;
};

TableColumns::Impl::Impl(std::size_t width, std::vector<std::shared_ptr<const PropertyColumn>> sources)
    : columns_(width), sources_(std::move(sources)) {
    // A column starts as ints of no row: a batch of another kind re-kinds it
    // while it holds only nulls.
    for (Column& c : columns_) c.out.kind = Kind::Int;
}

std::shared_ptr<const std::vector<std::string>> TableColumns::Impl::owner_of(
    const std::vector<std::string>* dict) const {
    for (const std::shared_ptr<const PropertyColumn>& s : sources_) {
        if (s != nullptr && &s->dict() == dict) return std::shared_ptr<const std::vector<std::string>>(s, &s->dict());
    }
    return nullptr;
}

bool TableColumns::Impl::fit(Column& col, Kind kind, const std::vector<std::string>* dict) {
    engine::TableColumn& out = col.out;
    if (out.kind == Kind::Values) return false;
    if (out.kind == kind && (kind != Kind::Str || col.dict == dict)) return true;
    if (!col.only_nulls) return false;
    const std::size_t n = out.nulls.size();
    if (kind == Kind::Str) {
        out.dict = owner_of(dict);
        if (out.dict == nullptr) return false;
    } else {
        out.dict = nullptr;
    }
    out.ints.clear();
    out.floats.clear();
    out.bools.clear();
    out.ids.clear();
    out.kind = kind;
    col.dict = dict;
    resize_lane(out, n);
    return true;
}

void TableColumns::Impl::append(std::size_t c, const Vec& v, const std::uint32_t* sel, std::size_t m) {
    KELVRA_CHECK(c < columns_.size(), "a typed column outside its table");
    Column& col = columns_[c];
    engine::TableColumn& out = col.out;
    const auto row = [&](std::size_t j) { return sel != nullptr ? sel[j] : static_cast<std::uint32_t>(j); };
    if (v.lane == Lane::Null) {
        if (out.kind != Kind::Values) {
            out.nulls.resize(out.nulls.size() + m, 1);
            resize_lane(out, out.nulls.size());
            return;
        }
    } else {
        Kind kind = Kind::Values;
        switch (v.lane) {
            case Lane::Int: kind = Kind::Int; break;
            case Lane::Float: kind = Kind::Float; break;
            case Lane::Bool: kind = Kind::Bool; break;
            case Lane::Str: kind = Kind::Str; break;
            default: break;
        }
        if (kind != Kind::Values && fit(col, kind, v.dict)) {
            const std::size_t at = out.nulls.size();
            out.nulls.resize(at + m);
            resize_lane(out, at + m);
            std::uint8_t* __restrict nulls = out.nulls.data() + at;
            // One loop per lane: a present row's value is copied, a null or
            // failed row's slot keeps its zero.
            bool any = false;
            const auto copy = [&](auto* __restrict to, const auto* from) {
                for (std::size_t j = 0; j < m; ++j) {
                    const std::size_t r = v.at(row(j));
                    const bool value = v.state[r] == kValue;
                    nulls[j] = value ? 0 : 1;
                    any |= value;
                    if (value) to[j] = from[r];
                }
            };
            switch (kind) {
                case Kind::Int: copy(out.ints.data() + at, v.i); break;
                case Kind::Float: copy(out.floats.data() + at, v.f); break;
                case Kind::Bool: copy(out.bools.data() + at, v.b); break;
                case Kind::Str: copy(out.ids.data() + at, v.s); break;
                case Kind::Values: break;
            }
            col.only_nulls = col.only_nulls && !any;
            return;
        }
        out.to_values();
    }
    col.only_nulls = false;
    out.values.reserve(out.values.size() + m);
    for (std::size_t j = 0; j < m; ++j) out.values.push_back(v.value(row(j)));
}

engine::Table TableColumns::Impl::take() {
    std::vector<engine::TableColumn> out;
    out.reserve(columns_.size());
    for (Column& c : columns_) out.push_back(std::move(c.out));
    columns_.clear();
    const std::size_t rows = rows_;
    rows_ = 0;
    return engine::Table::of_columns(rows, std::move(out));
}

TableColumns::TableColumns(std::size_t width, std::vector<std::shared_ptr<const PropertyColumn>> sources)
    : impl_(std::make_unique<Impl>(width, std::move(sources))) {}
TableColumns::~TableColumns() = default;
TableColumns::TableColumns(TableColumns&&) noexcept = default;

void TableColumns::add_source(std::shared_ptr<const PropertyColumn> source) {
    impl_->sources_.push_back(std::move(source));
}
void TableColumns::append(std::size_t c, const Vec& v, const std::uint32_t* sel, std::size_t m) {
    impl_->append(c, v, sel, m);
}
std::size_t TableColumns::rows() const noexcept { return impl_->rows_; }
void TableColumns::add_rows(std::size_t m) noexcept { impl_->rows_ += m; }
engine::Table TableColumns::take() { return impl_->take(); }

}  // namespace kelvra::runtime::columns
