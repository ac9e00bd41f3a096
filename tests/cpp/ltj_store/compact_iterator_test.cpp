// The trie iterator over compact tries answers like the one over sorted
// arrays: every pattern shape and binding order of a random index is walked
// with both, a delta on top included. Sizes differ by design (the compact
// form counts distinct key triples), so they are checked against a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "runtime/ltj/ltj_algorithm.hpp"

namespace kelvra::test {
namespace {

using namespace runtime::ltj;
using U32s = std::vector<std::uint32_t>;
using enum SpoPos;

constexpr std::uint32_t kMissing = 1000;

struct Walk {
    const std::vector<EdgeTuple>& tuples;  // (s, p, o, e)
    bool check_sizes;
    // A constant that is not in the index stops the compact form's descent,
    // so the later constants do not count as bound there.
    bool check_levels;
    std::vector<Binding> bound;

    bool matches(const EdgeTuple& t) const {
        for (const Binding& b : bound)
            if (t.v[static_cast<std::size_t>(b.pos)] != b.value) return false;
        return true;
    }
    // Distinct values at q under the bindings (two or more bound), or distinct
    // key triples (one bound).
    std::size_t expected_size(SpoPos q) const {
        std::set<std::array<std::uint32_t, 3>> seen;
        for (const EdgeTuple& t : tuples) {
            if (!matches(t)) continue;
            if (bound.size() >= 2)
                seen.insert({t.v[static_cast<std::size_t>(q)], 0, 0});
            else
                seen.insert({t.v[0], t.v[1], t.v[2]});
        }
        return seen.size();
    }

    void run(LtjIterator& a, LtjIterator& c) {
        if (check_levels) {
            ASSERT_EQ(a.in_last_level(), c.in_last_level()) << trace();
        }
        if (bound.size() == 3) {
            U32s ea;
            U32s ec;
            a.current_eids_all(ea);
            c.current_eids_all(ec);
            ASSERT_EQ(ea, ec) << trace();
            return;
        }
        for (const SpoPos q : {S, P, O}) {
            if (std::any_of(bound.begin(), bound.end(), [&](const Binding& b) { return b.pos == q; })) continue;
            U32s va;
            U32s vc{42};
            a.seek_all(q, va);
            c.seek_all(q, vc);
            ASSERT_EQ(va, vc) << trace() << " seek_all " << spo_text(q);
            for (std::uint32_t target : {0u, 1u, 5u, 11u, kMissing})
                ASSERT_EQ(a.leap(q, target), c.leap(q, target)) << trace() << " leap " << target;
            if (check_sizes && !bound.empty()) {
                ASSERT_EQ(c.subtree_size(q), expected_size(q)) << trace();
            }
            if (check_sizes && bound.empty()) {
                ASSERT_EQ(c.subtree_size(q), kNoEstimate);
            }
            va.push_back(kMissing);  // a value off the trie: the path is dead below it
            for (const std::uint32_t v : va) {
                a.down(q, v);
                c.down(q, v);
                bound.push_back(Binding{q, v});
                run(a, c);
                bound.pop_back();
                a.up();
                c.up();
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }

    std::string trace() const {
        std::string s;
        for (const Binding& b : bound) s += std::string(spo_text(b.pos)) + "=" + std::to_string(b.value) + " ";
        return s;
    }
};

class CompactIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(5);
        for (std::uint32_t e = 0; e < 120; ++e)
            tuples_.push_back(EdgeTuple{{static_cast<std::uint32_t>(rng() % 9), static_cast<std::uint32_t>(rng() % 3),
                                         static_cast<std::uint32_t>(rng() % 9), e}});
        tuples_.push_back(EdgeTuple{{2, 1, 2, 120}});
        tuples_.push_back(EdgeTuple{{2, 1, 2, 121}});  // parallel edges
        const std::vector<std::string> labels{"A", "B", "C"};
        array_ = TripleIndex::from_parts(labels, IndexRepr(ArrayRepr{make_ordering_lists(tuples_)}));
        compact_ = TripleIndex::from_parts(labels, IndexRepr(CompactTripleIndex::from_raw(tuples_)));
    }

    void walk_every_pattern(const TripleIndex& a, const TripleIndex& c, bool check_sizes,
                            const std::vector<EdgeTuple>& visible) {
        // Constants: none, or a value present in the index, or one that is not.
        const std::vector<std::optional<std::uint32_t>> choices{std::nullopt, 2u, 0u, kMissing};
        for (const auto& s : choices)
            for (const auto& p : choices)
                for (const auto& o : choices) {
                    TriplePattern pat{{s ? Term::constant(*s) : Term::var(0), p ? Term::constant(*p) : Term::var(1),
                                       o ? Term::constant(*o) : Term::var(2)}};
                    LtjIterator ia(pat, a);
                    LtjIterator ic(pat, c);
                    Walk w{visible, check_sizes, s != kMissing && p != kMissing && o != kMissing, {}};
                    for (const SpoPos q : {S, P, O})
                        if (!pat.at(q).is_var) w.bound.push_back(Binding{q, pat.at(q).value});
                    w.run(ia, ic);
                    ASSERT_FALSE(HasFatalFailure()) << (s ? *s : 99) << "," << (p ? *p : 99) << "," << (o ? *o : 99);
                }
    }

    std::vector<EdgeTuple> tuples_;
    TripleIndex array_;
    TripleIndex compact_;
};

TEST_F(CompactIteratorTest, AnswersLikeTheArrayFormForEveryPatternAndBindingOrder) {
    walk_every_pattern(array_, compact_, true, tuples_);
}

TEST_F(CompactIteratorTest, AnswersLikeTheArrayFormWithADeltaOnTop) {
    TripleDelta delta;
    const std::vector<EdgeTuple> added{EdgeTuple{{0, 0, 0, 500}}, EdgeTuple{{2, 1, 2, 501}},
                                       EdgeTuple{{8, 2, 3, 502}}};
    delta.added = make_ordering_lists(added);
    delta.removed.insert(120);
    delta.removed.insert(7);
    const TripleIndex a = array_.rebased(delta, array_.label_ids, array_.labels);
    const TripleIndex c = compact_.rebased(delta, compact_.label_ids, compact_.labels);
    walk_every_pattern(a, c, false, tuples_);
}

TEST(CompactIterator, EmptyIndexHasNoEstimateUntilSomethingIsBound) {
    const TripleIndex empty = TripleIndex::from_parts({}, IndexRepr(CompactTripleIndex::from_raw({})));
    LtjIterator it(TriplePattern{{Term::var(0), Term::var(1), Term::var(2)}}, empty);
    EXPECT_EQ(it.subtree_size(S), kNoEstimate);
    EXPECT_EQ(it.leap(S, 0), std::nullopt);
    it.down(S, 0);
    EXPECT_EQ(it.subtree_size(O), 0u);
    LtjIterator fixed(TriplePattern{{Term::constant(1), Term::var(1), Term::var(2)}}, empty);
    EXPECT_EQ(fixed.subtree_size(O), kNoEstimate);  // the constant was never descended
}

}  // namespace
}  // namespace kelvra::test
