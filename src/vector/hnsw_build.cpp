// The HNSW graph builder.
#include "vector/hnsw_build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/error.hpp"
#include "vector/hnsw_cursor.hpp"

namespace kelvra::vector {

namespace {

using Links = std::vector<std::uint32_t>;

// build inserts rows in order and insert relies on it: row 0 starts the graph, and each later row
// searches only links made by rows before it.
class Builder {
public:
    // A trailing partial row is ignored and dim 0 gives no rows; ef_ is raised to m so the search
    // width is never below what selection may keep.
    Builder(std::span<const float> vectors, std::size_t dim, Metric metric, const HnswBuildParams& params)
        : vectors_(vectors),
          dim_(dim),
          metric_(metric),
          rows_(dim == 0 ? 0 : vectors.size() / dim),
          m_(params.m),
          m0_(2 * params.m),
          ef_(std::max(params.ef_construction, params.m)),
          visited_(rows_, 0) {
        if (metric_ == Metric::Cosine) {
            norms_.resize(rows_);
            for (std::size_t r = 0; r < rows_; ++r) norms_[r] = norm(row(r));
        }
    }

    Hnsw build(std::uint32_t seed, const std::function<void(std::size_t)>& progress) {
        std::mt19937_64 rng(seed);
        // With m = 16, ml is about 0.361: u = 0.5 gives floor(0.25) = level 0, u = 0.01 gives
        // floor(1.66) = level 1. An m of at least 2 keeps the log positive.
        const double ml = 1.0 / std::log(static_cast<double>(m_));
        levels_.resize(rows_);
        for (std::size_t r = 0; r < rows_; ++r) {
            // A uniform draw in (0, 1] from the top 53 bits.
            const double u = static_cast<double>((rng() >> 11) + 1) * 0x1.0p-53;
            // All levels are drawn before any insertion, so they depend only on the seed and the
            // row count.
            levels_[r] = static_cast<std::uint32_t>(std::floor(-std::log(u) * ml));
        }
        links_.resize(rows_);
        for (std::size_t r = 0; r < rows_; ++r) {
            insert(static_cast<std::uint32_t>(r));
            if (progress && (r + 1) % 256 == 0) progress(r + 1);
        }
        if (progress) progress(rows_);
        // The stored width is ef_, already raised to m.
        return Hnsw::from_lists(links_, {m_, ef_, seed}, entry_);
    }

private:
    std::span<const float> row(std::size_t r) const noexcept { return vectors_.subspan(r * dim_, dim_); }
    float distance(std::uint32_t a, std::uint32_t b) const noexcept {
        return norms_.empty() ? dist(metric_, row(a), row(b), 0.0f, 0.0f)
                              : dist(metric_, row(a), row(b), norms_[a], norms_[b]);
    }

    // Row 0 only becomes the entry and sets the top layer. A later row descends greedily through
    // the layers above its own, then searches, selects and links on each layer it shares with the
    // graph.
    void insert(std::uint32_t q) {
        const std::uint32_t level = levels_[q];
        links_[q].resize(level + 1);
        if (q == 0) {
            entry_ = 0;
            top_ = level;
            return;
        }
        std::uint32_t current = entry_;
        float best = distance(q, current);
        // Each pass walks current's list on layer l and moves to any neighbour Cand orders first;
        // passes repeat until one moves nowhere.
        for (std::uint32_t l = top_; l > level; --l) {
            for (bool moved = true; moved;) {
                moved = false;
                for (const std::uint32_t nb : links_[current][l]) {
                    const float d = distance(q, nb);
                    if (Cand{d, nb} < Cand{best, current}) {
                        best = d;
                        current = nb;
                        moved = true;
                    }
                }
            }
        }
        entry_points_.assign(1, Cand{best, current});
        // Walks from min(level, top_) down to 0 inclusive. With level 3 and top_ 1, layers 1 and 0
        // are linked, q's lists on 2 and 3 stay empty until later rows link to them, and q becomes
        // the entry.
        for (std::uint32_t l = std::min(level, top_) + 1; l-- > 0;) {
            search_layer(q, l);
            // q keeps at most m on every layer, layer 0 included; its list grows toward m0_ only
            // through later link_back calls.
            select(found_, m_, chosen_);
            Links& mine = links_[q][l];
            mine.clear();
            for (const Cand& c : chosen_) mine.push_back(c.row);
            for (const Cand& c : chosen_) link_back(c.row, q, c.distance, l);
            // All rows found here, not just the chosen, seed the search one layer down.
            entry_points_ = found_;
        }
        if (level > top_) {
            top_ = level;
            entry_ = q;
        }
    }

    // The ef nearest rows to q found on layer l from entry_points_, into
    // found_ in ascending order.
    void search_layer(std::uint32_t q, std::uint32_t l) {
        // Each search marks with a new epoch value, so visited_ needs no clearing between
        // searches; when the counter wraps to 0, the unvisited value, the marks are cleared once
        // and counting restarts at 1.
        if (++epoch_ == 0) {
            std::fill(visited_.begin(), visited_.end(), 0);
            epoch_ = 1;
        }
        candidates_.clear();
        results_.clear();
        const auto min_first = [](const Cand& a, const Cand& b) { return b < a; };
        // Candidates pop nearest first, results farthest first.
        const auto push = [&](const Cand& c) {
            candidates_.push_back(c);
            std::push_heap(candidates_.begin(), candidates_.end(), min_first);
            results_.push_back(c);
            std::push_heap(results_.begin(), results_.end());
        };
        const auto drop_farthest = [&] {
            std::pop_heap(results_.begin(), results_.end());
            results_.pop_back();
        };
        for (const Cand& c : entry_points_) {
            if (visited_[c.row] == epoch_) continue;
            visited_[c.row] = epoch_;
            push(c);
        }
        while (results_.size() > ef_) drop_farthest();
        while (!candidates_.empty()) {
            const Cand c = candidates_.front();
            // Once results are full and the nearest candidate lies beyond the farthest result, no
            // remaining expansion can improve them.
            if (results_.size() >= ef_ && results_.front() < c) break;
            std::pop_heap(candidates_.begin(), candidates_.end(), min_first);
            candidates_.pop_back();
            for (const std::uint32_t nb : links_[c.row][l]) {
                if (visited_[nb] == epoch_) continue;
                visited_[nb] = epoch_;
                const Cand e{distance(q, nb), nb};
                // A rejected neighbour stays marked, so it is not measured again in this search.
                if (results_.size() < ef_ || e < results_.front()) {
                    push(e);
                    if (results_.size() > ef_) drop_farthest();
                }
            }
        }
        found_.assign(results_.begin(), results_.end());
        std::sort(found_.begin(), found_.end());
    }

    // The neighbour-selection heuristic: walks `cands` nearest first and
    // keeps a candidate unless it lies nearer to an already kept one than to
    // the base row; stops at `limit` kept.
    void select(const std::vector<Cand>& cands, std::size_t limit, std::vector<Cand>& out) const {
        out.clear();
        for (const Cand& c : cands) {
            if (out.size() >= limit) break;
            bool keep = true;
            for (const Cand& k : out) {
                // Ties keep the candidate. The first candidate is always kept, and dropped ones
                // are not revisited, so out may hold fewer than limit.
                if (total_less(distance(c.row, k.row), c.distance)) {
                    keep = false;
                    break;
                }
            }
            if (keep) out.push_back(c);
        }
    }

    // With room, q is simply appended. Otherwise q and the current neighbours are scored against
    // n, sorted and reselected with the heuristic, which may drop q itself or leave the list
    // shorter than limit.
    void link_back(std::uint32_t n, std::uint32_t q, float d, std::uint32_t l) {
        Links& list = links_[n][l];
        const std::size_t limit = l == 0 ? m0_ : m_;
        if (list.size() < limit) {
            list.push_back(q);
            return;
        }
        prune_.clear();
        prune_.push_back(Cand{d, q});
        for (const std::uint32_t o : list) prune_.push_back(Cand{distance(n, o), o});
        std::sort(prune_.begin(), prune_.end());
        select(prune_, limit, pruned_);
        list.clear();
        for (const Cand& c : pruned_) list.push_back(c.row);
    }

    std::span<const float> vectors_;
    std::size_t dim_;
    Metric metric_;
    std::size_t rows_;
    std::uint32_t m_;
    std::uint32_t m0_;
    std::uint32_t ef_;
    std::vector<float> norms_;
    std::vector<std::uint32_t> levels_;
    std::vector<std::vector<Links>> links_;
    std::uint32_t entry_ = 0;
    std::uint32_t top_ = 0;
    // Scratch, reused by every insertion.
    std::vector<std::uint32_t> visited_;
    std::uint32_t epoch_ = 0;
    std::vector<Cand> entry_points_, candidates_, results_, found_, chosen_, prune_, pruned_;
};

}  // namespace

Hnsw build_hnsw_graph(std::span<const float> vectors, std::size_t dim, Metric metric, const HnswBuildParams& params,
                      const std::function<void(std::size_t)>& progress) {
    // An m of 2 or more keeps 1 / ln m finite and positive; the row check guards the casts of row
    // indexes to 32 bits.
    KELVRA_CHECK(params.m >= 2, "HNSW build needs M of at least 2");
    const std::size_t rows = dim == 0 ? 0 : vectors.size() / dim;
    KELVRA_CHECK(rows <= std::numeric_limits<std::uint32_t>::max(), "HNSW build over more rows than fit 32 bits");
    Builder builder(vectors, dim, metric, params);
    return builder.build(params.seed, progress);
}

}  // namespace kelvra::vector
