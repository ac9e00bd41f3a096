// The data-manipulation executor: the binding rows of the MATCH part, the
// one operation (INSERT, SET, REMOVE, DETACH or NODETACH DELETE) applied row
// by row through the store's write interface, each inserted or changed
// element validated against the graph type given, and the counts of what
// changed. A SET or REMOVE whose rows bind one node each goes as batches over
// the nodes instead when the runtime allows it (`BatchUpdate`), with the same
// outcome; its rows are then never built, so `DmExecution::bindings` is
// empty. Otherwise the matched rows themselves are handed over whole as the
// bindings (for INSERT with the variables of the created elements): none is
// built for the purpose.
//
// Atomicity: a statement's changes stand or fall together. The executor
// marks a savepoint before the first change; on the first error, or when the
// store throws, it rolls the store back to that mark, so changes of earlier
// statements stay; on success it releases the mark.
//
// Counting: each element is counted once however many rows or items reach
// it: an inserted node or edge when it is created, a changed element when the
// first SET or REMOVE item is applied to it, a deleted element when it stops
// being live (a directed self-loop of a DETACH-deleted node is one edge; a
// node matched in several rows is deleted once).
//
// Evaluation: an evaluation error in a value of INSERT or SET fails the
// statement with the error's message; a DELETE target that fails to evaluate
// deletes nothing, as a null does.
//
// Without MATCH the operation runs once, on an empty row. A LIMIT without
// RETURN bounds the rows the operation is applied to; RETURN, with its
// DISTINCT and LIMIT, has no effect. Interrupts: the host's check
// (support/interrupt.hpp) is asked while rows are applied and once more after
// `before_commit`, last before the changes become final; support::Interrupted
// leaves with the changes taken back. After that last check nothing polls.
//
// The runtime's hooks: `begin_statement` is called before the statement's
// rows are asked for, with its MATCH part and its operation, and
// `end_statement` after the last row; what the runtime prepares once for the
// statement lives between the two. `match_nodes` answers the nodes of a
// MATCH part of one node pattern (column_match.hpp) when the runtime selects
// them without making rows. `note_batch` is told, once per statement with a
// SET or REMOVE, whether its shape and the switches let it go as a batch
// (`planned`, else `why` not) and what ran: the batch over `nodes` nodes, or
// the rows one by one (`why`: what in the data declined the batch).
#include "runtime/dm/dm_execution.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "model/path_value.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "runtime/dm/column_match.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "typing/validate.hpp"

namespace kelvra::runtime::dm {

namespace {

using model::PathValue;
using model::PropertyMap;
using model::Value;
using store::LazyGraphStore;
using syntax::DmOp;
using syntax::Expr;
using types::LabelType;

using Status = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Holds the statement's savepoint: released when the statement commits,
// rolled back to otherwise (an error result or an exception on the way out).
class StatementScope {
public:
    explicit StatementScope(LazyGraphStore& store) : store_(store) { store_.mark_savepoint(); }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;
    ~StatementScope() {
        if (!committed_) store_.rollback_session();
        store_.release_savepoint();
    }
    void commit() noexcept { committed_ = true; }

private:
    LazyGraphStore& store_;
    bool committed_ = false;
};

// Holds the runtime's per-statement preparation, ended on the way out.
class RuntimeStatement {
public:
    RuntimeStatement(DmRuntime& runtime, const syntax::Query* match, const DmOp& op) : runtime_(runtime) {
        runtime_.begin_statement(match, op);
    }
    RuntimeStatement(const RuntimeStatement&) = delete;
    RuntimeStatement& operator=(const RuntimeStatement&) = delete;
    ~RuntimeStatement() { runtime_.end_statement(); }

private:
    DmRuntime& runtime_;
};

// Element ids, each marked once: a hash set while few are marked, then a
// bitmap over the ids seen so far, so that a statement changing many
// elements pays a bit per element instead of a hash-set node.
class IdMarks {
public:
    // Marks the id; true when it was not marked before.
    bool insert(std::uint32_t id) {
        if (bits_.empty()) {
            if (few_.size() < kFew) return few_.insert(id).second;
            for (const std::uint32_t marked : few_) set_bit(marked);
            few_ = {};
        }
        return set_bit(id);
    }

private:
    static constexpr std::size_t kFew = 256;

    bool set_bit(std::uint32_t id) {
        const std::size_t word = id / 64;
        if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        const bool fresh = (bits_[word] & bit) == 0;
        bits_[word] |= bit;
        return fresh;
    }

    support::HashSet<std::uint32_t> few_;
    std::vector<std::uint64_t> bits_;
};

// One INSERT pattern, flattened once per statement; the label set of each
// element (or its refusal) is worked out with it and reported where the
// element is reached.
struct InsertPlan {
    std::vector<FlatEl> elements;
    std::vector<std::expected<LabelType, std::string>> labels;
};

class Executor {
public:
    Executor(LazyGraphStore& store, const types::Schema* schema, DmRuntime& runtime, DmExecution& out)
        : store_(store), schema_(schema), rt_(runtime), out_(out) {}

    // The per-statement preparation of the operation; called once, before
    // the first row.
    Status prepare(const DmOp& op) {
        const auto* insert = std::get_if<DmOp::Insert>(&op.node);
        if (insert == nullptr) return {};
        plans_.reserve(insert->patterns.size());
        for (const syntax::PathPattern& pattern : insert->patterns) {
            auto elements = flatten_insert_pattern(pattern);
            if (!elements) return fail(std::move(elements.error()));
            InsertPlan plan{std::move(*elements), {}};
            plan.labels.reserve(plan.elements.size());
            for (const FlatEl& el : plan.elements) {
                plan.labels.push_back(el.desc != nullptr ? labels_from_dtype(el.desc->dtype.label)
                                                         : std::expected<LabelType, std::string>(LabelType::star()));
            }
            plans_.push_back(std::move(plan));
        }
        return {};
    }

    Status apply(const DmOp& op, Assignment& row) {
        return std::visit([&](const auto& node) { return apply_op(node, row); }, op.node);
    }

private:
    // --- INSERT ------------------------------------------------------------
    Status apply_op(const DmOp::Insert&, Assignment& row) {
        for (const InsertPlan& plan : plans_) {
            if (auto ok = insert_nodes(plan, row); !ok) return ok;
            if (auto ok = insert_edges(plan, row); !ok) return ok;
        }
        return {};
    }

    // Gives every node element an id, in element order, into node_ids_.
    Status insert_nodes(const InsertPlan& plan, Assignment& row) {
        node_ids_.clear();
        for (std::size_t i = 0; i < plan.elements.size(); ++i) {
            const FlatEl& el = plan.elements[i];
            if (!el.is_node()) continue;
            const syntax::Descriptor* desc = el.desc;
            const std::string* var = desc != nullptr && desc->var ? &*desc->var : nullptr;
            if (var != nullptr) {
                if (const PathValue* bound = binding(*var, row)) {
                    if (!desc->dtype.label.is(LabelType::Kind::Star) || !desc->value_filters.empty()) {
                        return fail(support::format(
                            "INSERT: variable {} is already bound; bound IEPs cannot carry labels or property sets "
                            "(§16.5 GR10 a.iii)",
                            *var));
                    }
                    if (!bound->is_node()) return fail(support::format("INSERT: variable {} is not a node reference", *var));
                    node_ids_.push_back(bound->id());
                    continue;
                }
            }
            if (!plan.labels[i]) return fail(plan.labels[i].error());
            auto props = element_props(desc, row);
            if (!props) return fail(std::move(props.error()));
            if (schema_ != nullptr) {
                if (auto ok = typing::validate_node_against_schema(*plan.labels[i], *props, *schema_); !ok) return ok;
            }
            const std::uint32_t id = store_.insert_node(*plan.labels[i], std::move(*props));
            ++out_.nodes_inserted;
            if (auto ok = fits_in_page(false, id); !ok) return ok;
            node_ids_.push_back(id);
            if (var != nullptr) bind(*var, PathValue::node(id), row);
        }
        return {};
    }

    Status insert_edges(const InsertPlan& plan, Assignment& row) {
        std::size_t nodes_before = 0;
        for (std::size_t i = 0; i < plan.elements.size(); ++i) {
            const FlatEl& el = plan.elements[i];
            if (el.is_node()) {
                ++nodes_before;
                continue;
            }
            const syntax::Descriptor* desc = el.desc;
            const std::string* var = desc != nullptr && desc->var ? &*desc->var : nullptr;
            if (var != nullptr && binding(*var, row) != nullptr) {
                return fail(support::format(
                    "INSERT: edge variable {} is already bound; insert edge patterns are always defining "
                    "(§16.5 GR10 a.i)",
                    *var));
            }
            // A flattened pattern starts and ends with a node, so both exist.
            const std::uint32_t before = node_ids_[nodes_before - 1];
            const std::uint32_t after = node_ids_[nodes_before];
            for (const std::uint32_t end : {before, after}) {
                if (!store_.is_node_alive(end)) {
                    return fail(support::format(
                        "INSERT edge: endpoint node id {} is not in the current working graph (G1003)", end));
                }
            }
            if (!plan.labels[i]) return fail(plan.labels[i].error());
            auto props = element_props(desc, row);
            if (!props) return fail(std::move(props.error()));
            const bool directed = el.direction != FlatEl::kUndirected;
            const std::uint32_t src = el.direction == FlatEl::kLeft ? after : before;
            const std::uint32_t tgt = el.direction == FlatEl::kLeft ? before : after;
            const std::uint32_t id = store_.insert_edge(src, tgt, directed, *plan.labels[i], std::move(*props));
            ++out_.edges_inserted;
            if (auto ok = fits_in_page(true, id); !ok) return ok;
            if (schema_ != nullptr) {
                if (auto ok = typing::validate_edge_against_schema(store_, id, *schema_); !ok) return ok;
            }
            if (var != nullptr) bind(*var, directed ? PathValue::directed_edge(id) : PathValue::undirected_edge(id), row);
        }
        return {};
    }

    // --- SET and REMOVE ----------------------------------------------------
    Status apply_op(const DmOp::Set& op, Assignment& row) {
        for (const syntax::SetItem& item : op.items) {
            if (auto ok = std::visit([&](const auto& it) { return set_item(it, row); }, item.node); !ok) return ok;
        }
        return {};
    }

    Status set_item(const syntax::SetItem::Property& item, const Assignment& row) {
        const PathValue* target = binding(item.var, row);
        if (target == nullptr) return not_bound("SET", item.var);
        auto value = eval(item.value, row);
        if (!value) return fail(std::move(value.error()));
        return change("SET", item.var, *target, [&](bool edge, std::uint32_t id) {
            if (edge) store_.set_edge_prop(id, item.prop, std::move(*value));
            else store_.set_node_prop(id, item.prop, std::move(*value));
        }, Grows::Maybe);
    }

    Status set_item(const syntax::SetItem::AllProperties& item, const Assignment& row) {
        const PathValue* target = binding(item.var, row);
        if (target == nullptr) return not_bound("SET", item.var);
        auto props = eval_props(item.fields, row);
        if (!props) return fail(std::move(props.error()));
        return change("SET", item.var, *target, [&](bool edge, std::uint32_t id) {
            if (edge) store_.replace_edge_props(id, std::move(*props));
            else store_.replace_node_props(id, std::move(*props));
        }, Grows::Maybe);
    }

    Status set_item(const syntax::SetItem::Label& item, const Assignment& row) {
        return named_change("SET", item.var, item.label, &LazyGraphStore::add_node_label,
                            &LazyGraphStore::add_edge_label, row, Grows::Maybe);
    }

    Status apply_op(const DmOp::Remove& op, Assignment& row) {
        for (const syntax::RemoveItem& item : op.items) {
            if (auto ok = std::visit([&](const auto& it) { return remove_item(it, row); }, item.node); !ok) return ok;
        }
        return {};
    }

    Status remove_item(const syntax::RemoveItem::Property& item, const Assignment& row) {
        return named_change("REMOVE", item.var, item.prop, &LazyGraphStore::remove_node_prop,
                            &LazyGraphStore::remove_edge_prop, row, Grows::No);
    }

    Status remove_item(const syntax::RemoveItem::Label& item, const Assignment& row) {
        return named_change("REMOVE", item.var, item.label, &LazyGraphStore::remove_node_label,
                            &LazyGraphStore::remove_edge_label, row, Grows::No);
    }

    // An item that applies one store operation taking a name (a label or a
    // property key) to the element `var` names.
    using NamedOp = void (LazyGraphStore::*)(std::uint32_t, std::string_view);
    // Whether an item can make an element's record larger.
    enum class Grows : bool { No, Maybe };
    Status named_change(std::string_view what, std::string_view var, std::string_view name, NamedOp node_op,
                        NamedOp edge_op, const Assignment& row, Grows grows) {
        const PathValue* target = binding(var, row);
        if (target == nullptr) return not_bound(what, var);
        return change(
            what, var, *target, [&](bool edge, std::uint32_t id) { (store_.*(edge ? edge_op : node_op))(id, name); },
            grows);
    }

    static Status not_bound(std::string_view what, std::string_view var) {
        return fail(support::format("{}: variable {} is not bound — needs a preceding MATCH", what, var));
    }

    // Applies one item to the element `target` names, counts the element the
    // first time it changes and checks it afterwards: that its record still
    // fits in a page, unless the item can only shrink it, and that it
    // conforms to the graph type.
    template <class Apply>
    Status change(std::string_view what, std::string_view var, const PathValue& target, Apply&& apply, Grows grows) {
        if (!target.is_node() && !target.is_edge()) {
            return fail(support::format("{}: variable {} is not a node or edge reference", what, var));
        }
        const bool edge = target.is_edge();
        const std::uint32_t id = target.id();
        apply(edge, id);
        if (edge) {
            if (modified_edges_.insert(id)) ++out_.edges_modified;
        } else if (modified_nodes_.insert(id)) {
            ++out_.nodes_modified;
        }
        if (grows == Grows::Maybe) {
            if (auto ok = fits_in_page(edge, id); !ok) return ok;
        }
        if (schema_ == nullptr) return {};
        if (edge) return typing::validate_edge_against_schema(store_, id, *schema_);
        return typing::validate_node_against_schema(store_.node_labels(id), store_.node_props(id), *schema_);
    }

    // --- DELETE ------------------------------------------------------------
    Status apply_op(const DmOp::Delete& op, Assignment& row) {
        for (const Expr& target : op.targets) {
            engine::ExprResult value = rt_.eval(target, row);
            if (!value || value->is_null()) continue;
            switch (value->kind()) {
                case Value::Kind::Node:
                    if (auto ok = delete_node(value->as_node(), op.detach); !ok) return ok;
                    break;
                case Value::Kind::Edge: {
                    const std::uint32_t e = value->as_edge();
                    if (deleted_edges_.insert(e).second) {
                        store_.delete_edge(e);
                        ++out_.edges_deleted;
                    }
                    break;
                }
                default:
                    return fail(support::format(
                        "DELETE: target expression evaluated to {}, expected a node or edge reference",
                        value->debug_string()));
            }
        }
        return {};
    }

    Status delete_node(std::uint32_t node, bool detach) {
        // Deleted by an earlier row or target of this statement.
        if (!store_.is_node_alive(node)) return {};
        if (!detach) {
            auto deleted = store_.delete_node_no_detach(node);
            if (!deleted) {
                return fail(support::format(
                    "DELETE (NODETACH) on node id {}: G1001 dependent object error — {} edges still exist; use "
                    "DETACH DELETE",
                    node, deleted.error().edges.size()));
            }
            ++out_.nodes_deleted;
            return {};
        }
        // A directed self-loop is both outgoing and incoming: count it once.
        for (auto list : {&LazyGraphStore::outgoing_edges, &LazyGraphStore::incoming_edges,
                          &LazyGraphStore::undirected_edges_of}) {
            for (const std::uint32_t e : (store_.*list)(node)) {
                if (deleted_edges_.insert(e).second) ++out_.edges_deleted;
            }
        }
        store_.detach_delete_node(node);
        ++out_.nodes_deleted;
        return {};
    }

    // --- shared ------------------------------------------------------------
    // Refuses an element whose record no save could write, with the save's
    // message (column_match.hpp).
    Status fits_in_page(bool edge, std::uint32_t id) const { return record_fits_page(store_, edge, id); }

    // The element binding of `var` in the row, or null when it has none.
    const PathValue* binding(std::string_view var, const Assignment& row) {
        const std::optional<VarId> id = var_id(var);
        return id ? row.get(*id) : nullptr;
    }

    // The id of a variable name of the statement. Ids once found are kept
    // by the name's characters' address, which the statement's syntax holds
    // still while it runs; a name not yet interned is looked up again, since
    // an INSERT may intern it on a later row.
    std::optional<VarId> var_id(std::string_view var) {
        for (const auto& [name, id] : var_ids_)
            if (name.data() == var.data() && name.size() == var.size()) return id;
        const std::optional<VarId> id = rt_.vars().find(var);
        if (id && var_ids_.size() < kKeptVarIds) var_ids_.emplace_back(var, *id);
        return id;
    }

    void bind(std::string_view var, PathValue value, Assignment& row) {
        row.extend(rt_.vars().intern(var), std::move(value));
    }

    std::expected<Value, std::string> eval(const Expr& expr, const Assignment& row) {
        engine::ExprResult value = rt_.eval(expr, row);
        if (!value) return fail(std::move(value.error().message));
        return std::move(*value);
    }

    // The written (name, value) pairs evaluated in order into a new map; a
    // later pair replaces an earlier one of the same name; null values are
    // left out.
    std::expected<PropertyMap, std::string> eval_props(const std::vector<std::pair<std::string, Expr>>& fields,
                                                       const Assignment& row) {
        PropertyMap props;
        props.reserve(fields.size());
        for (const auto& [name, expr] : fields) {
            auto value = eval(expr, row);
            if (!value) return fail(std::move(value.error()));
            props.insert_or_assign(name, std::move(*value));
        }
        // A null property is an absent one: the element is created (and
        // validated) without it.
        props.erase_nulls();
        return props;
    }

    // The property map an INSERT element is created with; empty without a descriptor.
    std::expected<PropertyMap, std::string> element_props(const syntax::Descriptor* desc, const Assignment& row) {
        if (desc == nullptr) return PropertyMap();
        return eval_props(desc->value_filters, row);
    }

    LazyGraphStore& store_;
    const types::Schema* schema_;
    DmRuntime& rt_;
    DmExecution& out_;
    std::vector<InsertPlan> plans_;
    // Node ids of the current pattern's node elements; reused across rows.
    std::vector<std::uint32_t> node_ids_;
    IdMarks modified_nodes_;
    IdMarks modified_edges_;
    static constexpr std::size_t kKeptVarIds = 8;
    std::vector<std::pair<std::string_view, VarId>> var_ids_;
    support::HashSet<std::uint32_t> deleted_edges_;
};

// The binding rows the operation is applied to.
std::expected<IntermediateResult, std::string> binding_rows(const syntax::DmStatement& statement,
                                                                 const syntax::Query* match, DmRuntime& runtime) {
    // LIMIT bounds the rows only when there is no RETURN to apply it to.
    const std::optional<std::uint32_t> limit = statement.returns ? std::nullopt : statement.limit;
    if (limit == 0u) return IntermediateResult();
    IntermediateResult rows;
    if (match == nullptr) {
        rows.emplace_back();
    } else {
        auto matched = runtime.match_rows(*match, limit.value_or(0));
        if (!matched) return fail(std::move(matched.error()));
        rows = std::move(*matched);
    }
    if (limit && rows.size() > *limit) rows.resize(*limit);
    return rows;
}

// The rows binding `var` to each of `nodes` in order.
IntermediateResult node_rows(std::span<const std::uint32_t> nodes, std::string_view var, DmRuntime& runtime) {
    const VarId id = runtime.vars().intern(var);
    IntermediateResult rows;
    rows.reserve(nodes.size());
    for (const std::uint32_t node : nodes) {
        const PathValue value = PathValue::node(node);
        rows.emplace_back(model::Path{{value}}, Assignment::from_optional(id, value));
    }
    return rows;
}

// The nodes `rows` bind `var` to, in row order; absent unless each row
// binds it to a node and no node twice.
std::optional<model::IdList> bound_nodes(const IntermediateResult& rows, std::string_view var, DmRuntime& runtime) {
    const std::optional<VarId> id = runtime.vars().find(var);
    if (!id) return std::nullopt;
    model::IdList nodes;
    nodes.reserve(rows.size());
    IdMarks seen;
    for (const ResultRow& row : rows) {
        const PathValue* bound = row.assignment.get(*id);
        if (bound == nullptr || !bound->is_node() || !seen.insert(bound->id())) return std::nullopt;
        nodes.push_back(bound->id());
    }
    return nodes;
}

// A SET or REMOVE over the nodes of a one-node MATCH part applied as a batch
// (batch_update.hpp): true when it was, with `out` filled; false with the
// rows to apply one by one in `rows` (or none, for the caller to match) and
// nothing changed.
std::expected<bool, std::string> try_batch(LazyGraphStore& store, const syntax::DmStatement& statement,
                                           const syntax::Query* match, const types::Schema* schema,
                                           DmRuntime& runtime, DmExecution& out,
                                           std::optional<IntermediateResult>& rows) {
    const bool updates = std::holds_alternative<DmOp::Set>(statement.op.node) ||
                         std::holds_alternative<DmOp::Remove>(statement.op.node);
    // Whether the statement's shape and the switches allow a batch is
    // settled before any row is read; only the data may still decline it.
    const auto not_planned = [&](std::string_view why) {
        if (updates) runtime.note_batch(BatchNote{.why = why});
        return false;
    };
    const auto by_rows = [&](std::string_view why) {
        runtime.note_batch(BatchNote{.planned = true, .ran = BatchNote::Ran::Rows, .why = why});
        return false;
    };
    // Validation after each item of each row is left to the row path.
    if (match == nullptr) return not_planned("no MATCH part");
    if (schema != nullptr) return not_planned("a graph type validates each row");
    if (!runtime.batch_updates()) return not_planned("switched off");
    const std::optional<std::string_view> var = node_pattern_var(*match);
    if (!var) return not_planned("the MATCH part is not one node pattern");
    std::optional<BatchUpdate> batch = BatchUpdate::plan(statement.op, *var);
    if (!batch) return not_planned("the items do not batch");
    NodeReads reads;
    std::optional<model::IdList> nodes = runtime.match_nodes(*match, batch->reads(), reads);
    if (!nodes) {
        auto matched = binding_rows(statement, match, runtime);
        if (!matched) return fail(std::move(matched.error()));
        rows = std::move(*matched);
        nodes = bound_nodes(*rows, *var, runtime);
        if (!nodes) return by_rows("the rows bind no distinct nodes");
    }
    // LIMIT bounds the rows only when there is no RETURN to apply it to.
    if (!statement.returns && statement.limit && nodes->size() > *statement.limit) {
        nodes->resize(*statement.limit);
        for (std::vector<std::int64_t>& values : reads.values) values.resize(*statement.limit);
        if (!reads.record_sizes.empty()) reads.record_sizes.resize(*statement.limit);
    }
    if (nodes->empty() || batch->apply(store, *nodes, std::move(reads))) {
        out.nodes_modified = nodes->size();
        out.batch_rows = nodes->size();
        runtime.note_batch(BatchNote{.planned = true, .ran = BatchNote::Ran::Batch, .nodes = nodes->size(), .why = {}});
        return true;
    }
    if (!rows) rows = node_rows(*nodes, *var, runtime);
    return by_rows("the batch declined the nodes");
}

// Matches the statement's rows and applies its operation to each, into
// `out`; what it makes for the purpose is released when it returns.
Status apply_statement(LazyGraphStore& store, const syntax::DmStatement& statement, const syntax::Query* match,
                       const types::Schema* schema, DmRuntime& runtime, DmExecution& out) {
    const RuntimeStatement prepared(runtime, match, statement.op);
    std::optional<IntermediateResult> given;
    auto batched = try_batch(store, statement, match, schema, runtime, out, given);
    if (!batched) return fail(std::move(batched.error()));
    if (*batched) return {};
    auto matched = given ? std::expected<IntermediateResult, std::string>(std::move(*given))
                         : binding_rows(statement, match, runtime);
    if (!matched) return fail(std::move(matched.error()));
    IntermediateResult& rows = *matched;
    if (rows.empty()) return {};
    // Property items edit at most one element per row and item.
    if (const auto* set = std::get_if<DmOp::Set>(&statement.op.node)) {
        const bool props = std::any_of(set->items.begin(), set->items.end(), [](const syntax::SetItem& item) {
            return !std::holds_alternative<syntax::SetItem::Label>(item.node);
        });
        if (props) store.reserve_prop_edits(rows.size());
    }
    Executor executor(store, schema, runtime, out);
    if (auto ok = executor.prepare(statement.op); !ok) return ok;
    // Rows mostly reach elements in id order, and their records lie page
    // after page: they are read a run of pages at a time.
    const LazyGraphStore::SequentialReads reads(store);
    for (ResultRow& row : rows) {
        support::poll_interrupt();
        if (auto ok = executor.apply(statement.op, row.assignment); !ok) return ok;
    }
    // The rows were applied in place: they are the bindings after the
    // operation, handed over whole rather than row by row.
    out.bindings = std::move(rows);
    return {};
}

// Runs the statement with its prepared MATCH part (null without MATCH).
std::expected<DmExecution, std::string> run_prepared(LazyGraphStore& store, const syntax::DmStatement& statement,
                                                     const syntax::Query* match, const types::Schema* schema,
                                                     DmRuntime& runtime, const BeforeCommit& before_commit) {
    StatementScope scope(store);
    DmExecution out;
    if (auto ok = apply_statement(store, statement, match, schema, runtime, out); !ok)
        return fail(std::move(ok.error()));
    // What follows the commit is kept short and free of checks, so that a
    // signal arriving then finds the statement done: the rows and the
    // executor's state are gone already, and the caller's last work is done
    // before the last check.
    if (before_commit) before_commit(out);
    support::throw_if_interrupted();
    scope.commit();
    return out;
}

}  // namespace

std::expected<PreparedDm, std::string> prepare_dm(syntax::DmStatement statement) {
    PreparedDm out{std::move(statement), std::nullopt};
    if (!out.statement.matches.empty()) {
        auto prepared = prepare_match_query(out.statement);
        if (!prepared) return fail(std::move(prepared.error()));
        out.match = std::move(*prepared);
    }
    return out;
}

std::expected<DmExecution, std::string> run_dm(LazyGraphStore& store, const syntax::DmStatement& statement,
                                               const types::Schema* schema, DmRuntime& runtime,
                                               const BeforeCommit& before_commit) {
    std::optional<syntax::Query> match;
    if (!statement.matches.empty()) {
        auto prepared = prepare_match_query(statement);
        if (!prepared) return fail(std::move(prepared.error()));
        match = std::move(*prepared);
    }
    return run_prepared(store, statement, match ? &*match : nullptr, schema, runtime, before_commit);
}

std::expected<DmExecution, std::string> run_dm(LazyGraphStore& store, const PreparedDm& prepared,
                                               const types::Schema* schema, DmRuntime& runtime,
                                               const BeforeCommit& before_commit) {
    return run_prepared(store, prepared.statement, prepared.match ? &*prepared.match : nullptr, schema, runtime,
                        before_commit);
}

std::optional<model::IdList> DmRuntime::match_nodes(const syntax::Query&, std::span<const std::string>, NodeReads&) {
    return std::nullopt;
}

void DmRuntime::begin_statement(const syntax::Query*, const syntax::DmOp&) {}

void DmRuntime::note_batch(const BatchNote&) {}

}  // namespace kelvra::runtime::dm
