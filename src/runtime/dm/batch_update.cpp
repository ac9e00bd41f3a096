// SET and REMOVE over many nodes applied an item at a time, when every row
// of the MATCH part binds one variable to a different node and every item's
// value is a column program over that node's properties that reads no
// property an earlier item writes. A plan is refused for an item on another
// variable, a SET of all properties, a value no program runs, or one reading
// a property an earlier item writes.
//
// The outcome equals applying the items row by row, each node counted
// modified once. Whatever the batch cannot reproduce exactly it hands back
// to the row-by-row path with nothing of the statement changed: a value that
// fails to evaluate (the row path names the first failing row and its
// message), and a record that would no longer fit in a page. `apply` takes
// the store's changes since its savepoint back in that case, which is why it
// must come first in its statement. The `reads` handed to it hold, for each
// property reads() names, its value of each node as a stored Int, and the
// sizes of the nodes' stored records, read with the selection.
//
// The values are
// computed over columns read before anything changes, and the items are
// applied a batch of nodes at a time: a property item as one batch of the
// overlay, a label item node after node. An item's value sees the node as it
// was before the statement, which is what the row order gives it when no
// earlier item writes what it reads.
#include "runtime/dm/column_match.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "pager/slotted_page.hpp"
#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/property_column.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::dm {

namespace {

using syntax::Expr;

// Whether `expr` (an expression a program compiles) reads a property named
// in `written`; a kind of expression not known here counts as reading one.
bool reads_any(const Expr& expr, const std::vector<std::string_view>& written) {
    switch (expr.kind()) {
        case Expr::Kind::Const: return false;
        case Expr::Kind::AttrLookup: {
            const std::string& attr = expr.as<Expr::AttrLookup>().attr;
            return std::find(written.begin(), written.end(), attr) != written.end();
        }
        case Expr::Kind::Binop: {
            const auto& b = expr.as<Expr::Binop>();
            return reads_any(*b.left, written) || reads_any(*b.right, written);
        }
        case Expr::Kind::Unop: return reads_any(*expr.as<Expr::Unop>().operand, written);
        case Expr::Kind::IsNull: return reads_any(*expr.as<Expr::IsNull>().operand, written);
        default: return true;
    }
}

enum class Kind : std::uint8_t { SetProp, RemoveProp, AddLabel, RemoveLabel };

struct Item {
    Kind kind;
    std::string_view name;
    // SetProp: the program node of the value.
    std::size_t value = 0;
};

}  // namespace

// The program of the items' values and the items.
struct BatchUpdate::Impl {
    explicit Impl(std::string_view var) : program_(std::string(var)) {}

    columns::Program program_;
    std::vector<Item> items_;
};

BatchUpdate::BatchUpdate(std::string_view var) : impl_(std::make_unique<Impl>(var)) {}
BatchUpdate::~BatchUpdate() = default;
BatchUpdate::BatchUpdate(BatchUpdate&& other) noexcept = default;
BatchUpdate& BatchUpdate::operator=(BatchUpdate&& other) noexcept = default;

const std::vector<std::string>& BatchUpdate::reads() const noexcept { return impl_->program_.attrs(); }

std::optional<BatchUpdate> BatchUpdate::plan(const syntax::DmOp& op, std::string_view var) {
    BatchUpdate batch(var);
    // The properties earlier items write or remove.
    std::vector<std::string_view> written;
    if (const auto* set = std::get_if<syntax::DmOp::Set>(&op.node)) {
        for (const syntax::SetItem& item : set->items) {
            if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.node)) {
                if (p->var != var || !columns::compiles(p->value, var) || reads_any(p->value, written))
                    return std::nullopt;
                batch.impl_->items_.push_back({Kind::SetProp, p->prop, batch.impl_->program_.add(p->value)});
                written.push_back(p->prop);
            } else if (const auto* l = std::get_if<syntax::SetItem::Label>(&item.node)) {
                if (l->var != var) return std::nullopt;
                batch.impl_->items_.push_back({Kind::AddLabel, l->label, 0});
            } else {
                return std::nullopt;
            }
        }
        return batch;
    }
    if (const auto* remove = std::get_if<syntax::DmOp::Remove>(&op.node)) {
        for (const syntax::RemoveItem& item : remove->items) {
            if (const auto* p = std::get_if<syntax::RemoveItem::Property>(&item.node)) {
                if (p->var != var) return std::nullopt;
                batch.impl_->items_.push_back({Kind::RemoveProp, p->prop, 0});
            } else {
                const auto& l = std::get<syntax::RemoveItem::Label>(item.node);
                if (l.var != var) return std::nullopt;
                batch.impl_->items_.push_back({Kind::RemoveLabel, l.label, 0});
            }
        }
        return batch;
    }
    return std::nullopt;
}

bool BatchUpdate::apply(store::LazyGraphStore& store, std::span<const std::uint32_t> nodes, NodeReads reads) {
    // The columns hold every value as it was before the statement: what
    // each item reads, since no earlier item writes it.
    std::vector<std::shared_ptr<const columns::PropertyColumn>> cols;
    cols.reserve(impl_->program_.attrs().size());
    const bool given = reads.values.size() == impl_->program_.attrs().size() && !reads.values.empty();
    for (std::size_t a = 0; a < impl_->program_.attrs().size(); ++a) {
        if (given) {
            KELVRA_CHECK(reads.values[a].size() == nodes.size(), "property values read for other nodes");
            cols.push_back(std::make_shared<const columns::PropertyColumn>(
                columns::PropertyColumn::of_ints(std::move(reads.values[a]))));
        } else {
            cols.push_back(node_column(store, nodes, impl_->program_.attrs()[a]));
        }
    }
    columns::BatchRun run(impl_->program_, std::move(cols));
    // The records' sizes, when read with the selection, spare reading the
    // records again for their bounds.
    const bool sized = !reads.record_sizes.empty();
    KELVRA_CHECK(!sized || reads.record_sizes.size() == nodes.size(), "record sizes read for other nodes");
    const bool props = std::any_of(impl_->items_.begin(), impl_->items_.end(), [](const Item& item) {
        return item.kind == Kind::SetProp || item.kind == Kind::RemoveProp;
    });
    if (props) store.reserve_prop_edits(nodes.size());
    // Nothing of the statement stands before the first change; after it a
    // hand-back takes the changes back first.
    bool changed = false;
    auto hand_back = [&] {
        if (changed) store.rollback_session();
        return false;
    };
    std::vector<model::Value> values(std::min(columns::kBatch, nodes.size()));
    std::vector<std::size_t> bounds(values.size());
    // A batch of rows at a time, every item over it in item order: each node
    // takes its items in order, as the row path gives them.
    for (std::size_t begin = 0; begin < nodes.size(); begin += columns::kBatch) {
        support::poll_interrupt();
        const std::size_t n = std::min(columns::kBatch, nodes.size() - begin);
        run.run(begin, n);
        for (const Item& item : impl_->items_) {
            if (item.kind != Kind::SetProp) continue;
            const columns::Vec& vec = run.vec(item.value);
            for (std::size_t i = 0; i < n; ++i) {
                if (vec.state_at(i) == columns::kError) return hand_back();
            }
        }
        const std::span<const std::uint32_t> ids = nodes.subspan(begin, n);
        const std::span<std::size_t> fits(bounds.data(), n);
        const std::span<const std::uint32_t> sizes =
            sized ? std::span<const std::uint32_t>(reads.record_sizes).subspan(begin, n) : std::span<const std::uint32_t>();
        for (const Item& item : impl_->items_) {
            changed = true;
            switch (item.kind) {
                case Kind::SetProp: {
                    const columns::Vec& vec = run.vec(item.value);
                    for (std::size_t i = 0; i < n; ++i) values[i] = vec.value(i);
                    store.edit_node_prop_batch(item.name, ids, std::span<model::Value>(values.data(), n), fits, sizes);
                    break;
                }
                case Kind::RemoveProp: store.edit_node_prop_batch(item.name, ids, {}); break;
                case Kind::AddLabel:
                    for (const std::uint32_t id : ids) store.add_node_label(id, item.name);
                    store.stored_node_record_bounds(ids, fits, sizes);
                    break;
                case Kind::RemoveLabel:
                    for (const std::uint32_t id : ids) store.remove_node_label(id, item.name);
                    break;
            }
            // A node's record after this item is the one the row path checks
            // after it: each node's state depends on its own items only.
            if (item.kind != Kind::SetProp && item.kind != Kind::AddLabel) continue;
            for (std::size_t i = 0; i < n; ++i) {
                if (fits[i] > pager::kMaxCellSize && !record_fits_page(store, false, ids[i])) return hand_back();
            }
        }
    }
    return true;
}

}  // namespace kelvra::runtime::dm
