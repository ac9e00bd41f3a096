// Trie iterators over the array form, the delta layer, and the dispatch over
// the three forms.
#include "runtime/ltj/trie_iterator.hpp"

#include <algorithm>
#include <string>

#include "support/format.hpp"

namespace kelvra::runtime::ltj {

namespace {

// The ordering that starts with (first, second).
std::uint8_t pair_order(SpoPos first, SpoPos second) {
    using enum SpoPos;
    if (first == S && second == P) return 0;
    if (first == S && second == O) return 1;
    if (first == P && second == O) return 2;
    if (first == P && second == S) return 3;
    if (first == O && second == S) return 4;
    return 5;  // (O, P); equal pairs are refused by the callers
}

std::string positions_text(std::span<const SpoPos> ps) {
    std::string out = "[";
    for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i > 0) out += ", ";
        out += spo_text(ps[i]);
    }
    return out + "]";
}

}  // namespace

std::uint8_t choose_order(std::span<const SpoPos> fixed, SpoPos querying) {
    if (fixed.empty()) return static_cast<std::uint8_t>(2 * static_cast<unsigned>(querying));
    if (fixed.size() == 1) {
        if (fixed[0] == querying) {
            support::internal_error(support::format("entered unreachable code: fixed={} querying={}",
                                                    positions_text(fixed), spo_text(querying)));
        }
        return pair_order(fixed[0], querying);
    }
    if (fixed[0] == fixed[1]) {
        support::internal_error(
            support::format("entered unreachable code: f0={} f1={}", spo_text(fixed[0]), spo_text(fixed[1])));
    }
    return pair_order(fixed[0], fixed[1]);
}

// ---- array form ----

ArrayLtjIterator::ArrayLtjIterator(const TriplePattern& pattern, const OrderingLists& arrays, bool distinct)
    : arrays_(&arrays), distinct_(distinct) {
    for (const SpoPos p : {SpoPos::S, SpoPos::P, SpoPos::O}) {
        const Term& t = pattern.at(p);
        if (!t.is_var) fixed_.push(Binding{p, t.value});
    }
}

std::pair<std::size_t, std::size_t> ArrayLtjIterator::narrowed(std::uint8_t n, std::size_t depth) {
    const std::vector<EdgeTuple>& list = (*arrays_)[n];
    const auto bit = static_cast<std::uint8_t>(1u << n);
    std::size_t d = depth;
    while (d > 0 && (known_[d] & bit) == 0) --d;
    std::pair<std::size_t, std::size_t> r = d == 0 ? std::pair<std::size_t, std::size_t>{0, list.size()} : ranges_[d][n];
    for (; d < depth; ++d) {
        const Binding& b = d < fixed_.size() ? fixed_[d] : stack_[d - fixed_.size()];
        r = range_for_key(list, r.first, r.second, level_in(n, b.pos), b.value);
        ranges_[d + 1][n] = r;
        known_[d + 1] |= bit;
    }
    return r;
}

ArrayLtjIterator::Range ArrayLtjIterator::compute_range(SpoPos pos) {
    std::array<SpoPos, kMaxDepth> positions{};
    std::size_t count = 0;
    for (const Binding& b : fixed_.items()) positions[count++] = b.pos;
    for (const Binding& b : stack_.items()) positions[count++] = b.pos;
    const std::uint8_t n = choose_order(std::span<const SpoPos>(positions.data(), count), pos);
    const auto [lo, hi] = narrowed(n, count);
    return Range{&(*arrays_)[n], lo, hi, level_in(n, pos)};
}

std::optional<std::uint32_t> ArrayLtjIterator::leap(SpoPos pos, std::uint32_t target) {
    const Range r = compute_range(pos);
    const auto first = r.list->begin() + static_cast<std::ptrdiff_t>(r.start);
    const auto last = r.list->begin() + static_cast<std::ptrdiff_t>(r.end);
    const auto it = std::partition_point(first, last, [&](const EdgeTuple& t) { return t.v[r.level] < target; });
    if (it == last) return std::nullopt;
    return it->v[r.level];
}

void ArrayLtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) {
    out.clear();
    const Range r = compute_range(pos);
    all_values(*r.list, r.start, r.end, r.level, out);
}

std::size_t ArrayLtjIterator::subtree_size(SpoPos pos) {
    if (fixed_.empty() && stack_.empty()) return kNoEstimate;
    const Range r = compute_range(pos);
    return r.end - r.start;
}

void ArrayLtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    out.clear();
    std::array<std::optional<std::uint32_t>, 3> slots;
    for (const Binding& b : fixed_.items()) slots[static_cast<std::size_t>(b.pos)] = b.value;
    for (const Binding& b : stack_.items()) slots[static_cast<std::size_t>(b.pos)] = b.value;
    if (!slots[0] || !slots[1] || !slots[2]) return;
    const std::size_t count = fixed_.size() + stack_.size();
    if (count == 3) {
        // Three distinct positions: any ordering whose first levels they are
        // holds the triple's tuples together, in edge-id order; take the one
        // the search's questions have already narrowed.
        std::array<SpoPos, 2> first{};
        for (std::size_t i = 0; i < 2; ++i) first[i] = i < fixed_.size() ? fixed_[i].pos : stack_[i - fixed_.size()].pos;
        const std::uint8_t n = choose_order(first, SpoPos::S);
        const std::vector<EdgeTuple>& list = (*arrays_)[n];
        const auto [lo, hi] = narrowed(n, 3);
        for (std::size_t i = lo; i < hi; ++i) out.push_back(list[i].v[3]);
        return;
    }
    const std::vector<EdgeTuple>& list = (*arrays_)[0];
    std::pair<std::size_t, std::size_t> r{0, list.size()};
    for (std::size_t c = 0; c < 3; ++c) r = range_for_key(list, r.first, r.second, c, *slots[c]);
    for (std::size_t i = r.first; i < r.second; ++i) out.push_back(list[i].v[3]);
}

std::size_t ArrayLtjIterator::count_matches() {
    std::array<SpoPos, kMaxDepth> positions{};
    std::size_t count = 0;
    for (const Binding& b : fixed_.items()) positions[count++] = b.pos;
    for (const Binding& b : stack_.items()) positions[count++] = b.pos;
    if (count == 0) return (*arrays_)[0].size();
    // An ordering whose first levels are the bound positions in binding order.
    const SpoPos other = positions[0] == SpoPos::S ? SpoPos::P : SpoPos::S;
    const std::uint8_t n = count == 1 ? choose_order(std::span<const SpoPos>(positions.data(), 1), other)
                                      : choose_order(std::span<const SpoPos>(positions.data(), 2), other);
    const auto [lo, hi] = narrowed(n, std::min<std::size_t>(count, 3));
    return hi - lo;
}

std::size_t ArrayLtjIterator::values_bound(SpoPos pos) {
    const Range r = compute_range(pos);
    return r.end - r.start;
}

// ---- delta form ----

namespace {

template <class F>
decltype(auto) on_base(DeltaLtjIterator::Base& base, F&& f) {
    return std::visit(std::forward<F>(f), base);
}

}  // namespace

std::optional<std::uint32_t> DeltaLtjIterator::leap(SpoPos pos, std::uint32_t target) {
    const std::optional<std::uint32_t> a = on_base(base_, [&](auto& it) { return it.leap(pos, target); });
    const std::optional<std::uint32_t> b = delta_.leap(pos, target);
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

void DeltaLtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) {
    on_base(base_, [&](auto& it) { it.seek_all(pos, out); });
    delta_.seek_all(pos, scratch_);
    if (scratch_.empty()) return;
    out.insert(out.end(), scratch_.begin(), scratch_.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void DeltaLtjIterator::down(SpoPos pos, std::uint32_t value) {
    on_base(base_, [&](auto& it) { it.down(pos, value); });
    delta_.down(pos, value);
}

void DeltaLtjIterator::up() {
    on_base(base_, [](auto& it) { it.up(); });
    delta_.up();
}

std::size_t DeltaLtjIterator::subtree_size(SpoPos pos) {
    const std::size_t base = on_base(base_, [&](auto& it) { return it.subtree_size(pos); });
    if (base == kNoEstimate) return kNoEstimate;
    const std::size_t delta = delta_.subtree_size(pos);
    if (delta == kNoEstimate || base > kNoEstimate - delta) return kNoEstimate;
    const std::size_t sum = base + delta;
    return sum;
}

bool DeltaLtjIterator::in_last_level() const {
    return std::visit([](const auto& it) { return it.in_last_level(); }, base_);
}

void DeltaLtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    on_base(base_, [&](auto& it) { it.current_eids_all(out); });
    delta_.current_eids_all(scratch_);
    out.insert(out.end(), scratch_.begin(), scratch_.end());
    if (!removed_->empty()) std::erase_if(out, [&](std::uint32_t e) { return removed_->contains(e); });
}

std::size_t DeltaLtjIterator::count_matches() {
    return on_base(base_, [](auto& it) { return it.count_matches(); }) + delta_.count_matches();
}

std::size_t DeltaLtjIterator::values_bound(SpoPos pos) {
    return on_base(base_, [&](auto& it) { return it.values_bound(pos); }) + delta_.values_bound(pos);
}

// ---- dispatch ----

namespace {

DeltaLtjIterator::Base base_iterator(const TriplePattern& pattern, const TripleIndex& index) {
    if (const ArrayRepr* a = index.array()) {
        return DeltaLtjIterator::Base(ArrayLtjIterator(pattern, a->lists, a->distinct_triples));
    }
    KELVRA_CHECK(index.compact() != nullptr, "a triple index without a body");
    return DeltaLtjIterator::Base(std::in_place_type<CompactLtjIterator>, pattern, *index.compact());
}

}  // namespace

LtjIterator::Form LtjIterator::make_form(const TriplePattern& pattern, const TripleIndex& index) {
    DeltaLtjIterator::Base base = base_iterator(pattern, index);
    if (index.delta.in_effect()) {
        return std::make_unique<DeltaLtjIterator>(std::move(base), ArrayLtjIterator(pattern, index.delta.added),
                                                  index.delta.removed);
    }
    if (ArrayLtjIterator* a = std::get_if<ArrayLtjIterator>(&base)) return Form(std::move(*a));
    return Form(std::move(std::get<CompactLtjIterator>(base)));
}

LtjIterator::LtjIterator(const TriplePattern& pattern, const TripleIndex& index) : form_(make_form(pattern, index)) {}

namespace {

template <class Form, class F>
decltype(auto) dispatch(Form& form, F&& f) {
    return std::visit(
        [&](auto& it) -> decltype(auto) {
            if constexpr (requires { *it; }) {
                return f(*it);
            } else {
                return f(it);
            }
        },
        form);
}

}  // namespace

std::optional<std::uint32_t> LtjIterator::leap(SpoPos pos, std::uint32_t target) {
    return dispatch(form_, [&](auto& it) { return it.leap(pos, target); });
}
void LtjIterator::seek_all(SpoPos pos, std::vector<std::uint32_t>& out) {
    dispatch(form_, [&](auto& it) { it.seek_all(pos, out); });
}
void LtjIterator::seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out) {
    if (auto* c = std::get_if<CompactLtjIterator>(&form_)) {
        c->seek_all_from(pos, from, out);
        return;
    }
    seek_all(pos, out);
    if (from == 0) return;
    out.erase(out.begin(), std::lower_bound(out.begin(), out.end(), from));
}
void LtjIterator::seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out) {
    if (auto* c = std::get_if<CompactLtjIterator>(&form_)) {
        c->seek_all_below(pos, to, out);
        return;
    }
    seek_all(pos, out);
    out.erase(std::lower_bound(out.begin(), out.end(), to), out.end());
}
void LtjIterator::prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const {
    if (const auto* c = std::get_if<CompactLtjIterator>(&form_)) c->prefetch(bound, value, query, values);
}
void LtjIterator::down(SpoPos pos, std::uint32_t value) {
    dispatch(form_, [&](auto& it) { it.down(pos, value); });
}
void LtjIterator::up() {
    dispatch(form_, [](auto& it) { it.up(); });
}
std::size_t LtjIterator::subtree_size(SpoPos pos) {
    return dispatch(form_, [&](auto& it) { return it.subtree_size(pos); });
}
bool LtjIterator::in_last_level() const {
    return dispatch(form_, [](const auto& it) { return it.in_last_level(); });
}
void LtjIterator::current_eids_all(std::vector<std::uint32_t>& out) {
    dispatch(form_, [&](auto& it) { it.current_eids_all(out); });
}
std::span<const std::uint32_t> LtjIterator::current_eids(std::vector<std::uint32_t>& scratch) {
    if (auto* compact = std::get_if<CompactLtjIterator>(&form_)) return compact->current_eids();
    current_eids_all(scratch);
    return scratch;
}
std::size_t LtjIterator::count_matches() {
    return dispatch(form_, [](auto& it) { return it.count_matches(); });
}
std::size_t LtjIterator::values_bound(SpoPos pos) {
    return dispatch(form_, [&](auto& it) { return it.values_bound(pos); });
}
bool LtjIterator::counts_exactly() const noexcept {
    const auto* delta = std::get_if<std::unique_ptr<DeltaLtjIterator>>(&form_);
    return delta == nullptr || (*delta)->counts_exactly();
}
bool LtjIterator::distinct_triples() const noexcept {
    if (const auto* a = std::get_if<ArrayLtjIterator>(&form_)) return a->distinct_triples();
    if (const auto* c = std::get_if<CompactLtjIterator>(&form_)) return c->distinct_triples();
    return false;
}

}  // namespace kelvra::runtime::ltj
