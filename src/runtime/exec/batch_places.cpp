#include "runtime/exec/typed_routes.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::exec {

// Where a batch of rows reads the properties of its node variables: per
// variable, the batch's nodes turned into positions in the property columns
// the variable reads. A variable that binds a node of its label on every
// row reads the label's columns kept on the connection. A variable without
// a label (or one that may bind nothing) reads, batch by batch, the columns
// of a label every node of the batch carries (one of the labelled
// variables' labels or of the pattern's other labels), else columns built
// over the batch's own nodes. A stream of one batch reads every variable
// over its own nodes, so that a few rows never build a whole label's
// column.
struct BatchPlaces::Impl {
    explicit Impl(Host& host) : host_(&host) {}
    static std::optional<Impl> open(Host& host, std::span<const std::string> labels, bool every_row,
                                    std::span<const std::string> also);
    void start(bool one_batch);
    bool place(std::span<const std::uint32_t* const> ids, std::size_t n);
    std::shared_ptr<const columns::PropertyColumn> column(std::size_t v, std::string_view attr, bool* fresh);
    // The label (its index into lists_) every node of `batch` (n rows)
    // carries; absent when there is none.
    std::optional<std::size_t> label_of(const std::uint32_t* batch, std::size_t n) const;

    // A batch's variable read over the batch's own nodes.
    static constexpr std::size_t kOwnNodes = std::numeric_limits<std::size_t>::max();

    Host* host_;
    bool every_row_ = true;
    bool started_ = false;
    bool placed_ = false;
    // Per variable, then per label of `also` taken: its label (empty for a
    // variable without one), its column source (null without a label) and,
    // once started, its node list.
    std::vector<std::string> labels_;
    std::vector<std::unique_ptr<columns::ColumnSource>> sources_;
    std::vector<std::shared_ptr<const columns::LabelNodes>> lists_;
    // Per variable: its label's node list when it binds a node of the label
    // on every row, else null.
    std::vector<std::shared_ptr<const columns::LabelNodes>> nodes_;
    // The labels (as indexes into lists_) of distinct names whose columns a
    // batch of a variable without a label may read.
    std::vector<std::size_t> candidates_;
    // Per variable, the index into lists_ of the label whose columns the
    // placed batch reads (kOwnNodes: the batch's own nodes, in `distinct_`).
    std::vector<std::size_t> chosen_;
    std::vector<std::vector<std::uint32_t>> distinct_;
    std::vector<std::vector<std::uint32_t>> at_;
    std::vector<const std::uint32_t*> at_ptrs_;
    // The labels' columns handed out, by the index of the source that gave
    // them; the columns over the placed batch's own nodes, by variable.
    struct Held {
        std::size_t var;
        std::string attr;
        std::shared_ptr<const columns::PropertyColumn> column;
    };
    std::vector<Held> held_;
    std::vector<Held> own_;
};

std::optional<BatchPlaces::Impl> BatchPlaces::Impl::open(Host& host, std::span<const std::string> labels,
                                                         bool every_row, std::span<const std::string> also) {
    Impl out(host);
    out.every_row_ = every_row;
    const std::size_t nv = labels.size();
    out.labels_.assign(labels.begin(), labels.end());
    out.sources_.resize(nv);
    for (std::size_t v = 0; v < nv; ++v) {
        if (labels[v].empty()) continue;
        out.sources_[v] = host.label_columns(labels[v]);
        if (out.sources_[v] == nullptr) return std::nullopt;
    }
    // The other labels go after the variables, where the host reads their
    // columns.
    for (const std::string& label : also) {
        if (label.empty() || std::find(out.labels_.begin(), out.labels_.end(), label) != out.labels_.end()) continue;
        std::unique_ptr<columns::ColumnSource> source = host.label_columns(label);
        if (source == nullptr) continue;
        out.labels_.push_back(label);
        out.sources_.push_back(std::move(source));
    }
    out.nodes_.resize(nv);
    out.lists_.resize(out.sources_.size());
    out.chosen_.assign(nv, kOwnNodes);
    out.distinct_.resize(nv);
    out.at_.assign(nv, std::vector<std::uint32_t>(columns::kBatch));
    for (const std::vector<std::uint32_t>& a : out.at_) out.at_ptrs_.push_back(a.data());
    return out;
}

void BatchPlaces::Impl::start(bool one_batch) {
    started_ = true;
    if (one_batch) return;
    const std::size_t nv = nodes_.size();
    const auto take = [&](std::size_t u) {
        lists_[u] = sources_[u]->label_nodes();
        KELVRA_CHECK(lists_[u] != nullptr, "a column source without its node list");
        const bool same = std::any_of(candidates_.begin(), candidates_.end(),
                                      [&](std::size_t w) { return labels_[w] == labels_[u]; });
        if (!same) candidates_.push_back(u);
    };
    for (std::size_t v = 0; v < nv; ++v) {
        if (sources_[v] == nullptr) continue;
        take(v);
        if (every_row_) nodes_[v] = lists_[v];
    }
    // The other labels only for a variable that may read them.
    if (std::all_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n != nullptr; })) return;
    for (std::size_t u = nv; u < sources_.size(); ++u) take(u);
}

std::optional<std::size_t> BatchPlaces::Impl::label_of(const std::uint32_t* batch, std::size_t n) const {
    for (const std::size_t u : candidates_) {
        const columns::LabelNodes& list = *lists_[u];
        bool all = true;
        for (std::size_t i = 0; i < n && all; ++i) all = list.at(batch[i]) != columns::LabelNodes::kNone;
        if (all) return u;
    }
    return std::nullopt;
}

bool BatchPlaces::Impl::place(std::span<const std::uint32_t* const> ids, std::size_t n) {
    KELVRA_CHECK(started_ && ids.size() == at_.size() && n <= columns::kBatch,
                 "a batch placed without its variables");
    bool changed = !placed_;
    placed_ = true;
    own_.clear();
    for (std::size_t v = 0; v < at_.size(); ++v) {
        const std::uint32_t* batch = ids[v];
        std::uint32_t* to = at_[v].data();
        std::size_t chosen = v;
        if (nodes_[v] == nullptr) chosen = label_of(batch, n).value_or(kOwnNodes);
        changed = changed || chosen == kOwnNodes || chosen != chosen_[v];
        chosen_[v] = chosen;
        if (chosen != kOwnNodes) {
            const columns::LabelNodes& list = *lists_[chosen];
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t r = list.at(batch[i]);
                KELVRA_CHECK(r != columns::LabelNodes::kNone, "a row's node outside its variable's label");
                to[i] = r;
            }
            continue;
        }
        std::vector<std::uint32_t>& d = distinct_[v];
        d.assign(batch, batch + n);
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = static_cast<std::uint32_t>(std::lower_bound(d.begin(), d.end(), batch[i]) - d.begin());
        }
    }
    return changed;
}

std::shared_ptr<const columns::PropertyColumn> BatchPlaces::Impl::column(std::size_t v, std::string_view attr,
                                                                        bool* fresh) {
    if (fresh != nullptr) *fresh = false;
    const std::size_t u = nodes_[v] != nullptr ? v : chosen_[v];
    if (u == kOwnNodes) {
        KELVRA_CHECK(placed_, "a batch's own column read before the batch");
        for (const Held& h : own_) {
            if (h.var == v && h.attr == attr) return h.column;
        }
        auto col = std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
            distinct_[v], [&](std::span<const std::uint32_t> chunk, std::span<model::Value> cells) {
                // The absent node comes last and stays null.
                std::size_t k = chunk.size();
                while (k != 0 && chunk[k - 1] == kAbsentNode) --k;
                // Node by node: the nodes of a batch lie scattered over the
                // store, where the store's own cache of records serves them
                // better than a read of a column of them.
                for (std::size_t i = 0; i < k; ++i) cells[i] = host_->node_property(chunk[i], attr);
            }));
        own_.push_back(Held{v, std::string(attr), col});
        return col;
    }
    for (const Held& h : held_) {
        if (h.var == u && h.attr == attr) return h.column;
    }
    std::shared_ptr<const columns::PropertyColumn> col = sources_[u]->column(attr);
    KELVRA_CHECK(col != nullptr && col->size() == lists_[u]->ids.size(),
                 "a property column of another length than its label");
    held_.push_back(Held{u, std::string(attr), col});
    if (fresh != nullptr) *fresh = true;
    return col;
}

BatchPlaces::BatchPlaces(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BatchPlaces::~BatchPlaces() = default;
BatchPlaces::BatchPlaces(BatchPlaces&&) noexcept = default;

// `every_row`: each labelled variable binds a node of its label on every row
// (else a row may bind kAbsentNode). A variable without a label may read the
// columns of the labels `also` when every node of the batch carries one.
std::optional<BatchPlaces> BatchPlaces::open(Host& host, std::span<const std::string> labels, bool every_row,
                                             std::span<const std::string> also) {
    std::optional<Impl> impl = Impl::open(host, labels, every_row, also);
    if (!impl) return std::nullopt;
    return BatchPlaces(std::make_unique<Impl>(std::move(*impl)));
}

void BatchPlaces::start(bool one_batch) { impl_->start(one_batch); }
bool BatchPlaces::started() const noexcept { return impl_->started_; }
bool BatchPlaces::place(std::span<const std::uint32_t* const> ids, std::size_t n) { return impl_->place(ids, n); }
std::span<const std::uint32_t* const> BatchPlaces::at() const noexcept { return impl_->at_ptrs_; }
bool BatchPlaces::fixed(std::size_t v) const noexcept { return impl_->nodes_[v] != nullptr; }

std::shared_ptr<const columns::PropertyColumn> BatchPlaces::column(std::size_t v, std::string_view attr, bool* fresh) {
    return impl_->column(v, attr, fresh);
}

}  // namespace kelvra::runtime::exec
