// Where a batch of rows reads the properties of its node variables
// (`BatchPlaces`): per variable, the batch's nodes turned into positions in
// the property columns the variable reads. A variable that binds a node of
// its label on every row reads the label's columns kept on the connection.
// A variable without a label (or one that may bind nothing) reads, batch by
// batch, the columns of a label every node of the batch carries (one of the
// labelled variables' labels or of the pattern's other labels), else
// columns built over the batch's own nodes. A stream of one batch reads every variable over its own nodes, so
// that a few rows never build a whole label's column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/exec/host.hpp"

namespace kelvra::runtime::exec {

class BatchPlaces {
public:
    // The node of a row whose variable binds none: its properties are null.
    // No label holds it, and it sorts after every node.
    static constexpr std::uint32_t kAbsentNode = std::numeric_limits<std::uint32_t>::max();

    // Over the variables whose labels are `labels` (empty: none); absent
    // when the host reads no columns of some label. `every_row`: each
    // labelled variable binds a node of its label on every row (else a row
    // may bind kAbsentNode). A batch of a variable without a label may also
    // read the columns of the labels `also` (those of the pattern's other
    // nodes) when every node of the batch carries one.
    static std::optional<BatchPlaces> open(Host& host, std::span<const std::string> labels, bool every_row,
                                           std::span<const std::string> also = {});

    // Settles which variables read their label's columns on every batch;
    // with `one_batch` none does, every batch is read over its own nodes.
    void start(bool one_batch);
    bool started() const noexcept { return started_; }

    // Places the batch of n rows (<= kBatch) whose variable v binds ids[v][i]
    // on row i; whether some column read differs from the last batch
    // placed (always on the first).
    bool place(std::span<const std::uint32_t* const> ids, std::size_t n);
    // Per variable, the placed batch's rows as positions in its columns.
    std::span<const std::uint32_t* const> at() const noexcept { return at_ptrs_; }

    // Whether variable v reads its label's columns on every batch; their
    // column of `attr` is known before any batch is placed.
    bool fixed(std::size_t v) const noexcept { return nodes_[v] != nullptr; }
    // Variable v's column of `attr` for the batch placed last. `fresh` is
    // set when it is a label's column handed out for the first time.
    std::shared_ptr<const columns::PropertyColumn> column(std::size_t v, std::string_view attr,
                                                          bool* fresh = nullptr);

private:
    explicit BatchPlaces(Host& host) : host_(&host) {}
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

}  // namespace kelvra::runtime::exec
