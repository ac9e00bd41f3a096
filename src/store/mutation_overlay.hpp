// MutationOverlay: the unsaved changes of an opened database (inserted and
// deleted elements, property and label edits of stored elements, the adjacency
// of inserted edges, the log of changed nodes), and the savepoint that lets a
// failing statement undo its own changes and nothing older.
//
// Ids: stored elements are below the bases; the k-th inserted node is
// base_node_id + k and the k-th inserted edge base_edge_id + k. Deleting only
// adds to the deleted sets; nothing is removed from the inserted lists, so ids
// stay put until a rollback truncates them.
//
// Invariants:
// - the four edit maps hold stored ids only; inserted elements are edited in
//   place;
// - LabelMods::added and LabelMods::removed are disjoint;
// - an inserted directed edge stands in added_out[src] and added_in[tgt]; an
//   inserted undirected one in added_undirected[src] and, when tgt differs,
//   in added_undirected[tgt]; each list ascends (insertion order);
// - no property map or set holds a Null value: a null property is an absent
//   one, so inserting or replacing drops null entries and setting a property
//   to null removes it;
// - dirty_nodes only grows between two rollbacks; edge changes never log;
// - while a savepoint is marked, the undo log holds, in order, the inverse of
//   every change made since the mark other than inserts and the property
//   edits of stored elements that had none before it (which the mark's
//   counts undo); without a mark it holds what the last released mark left,
//   which nothing reads and the next mark or clear drops.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/property_map.hpp"
#include "model/value.hpp"
#include "store/prop_edits.hpp"
#include "support/hash_map.hpp"
#include "types/label_type.hpp"

namespace kelvra::store {

struct OverlayNode {
    types::LabelType labels;
    model::PropertyMap props;
};

struct OverlayEdge {
    types::LabelType labels;
    model::PropertyMap props;
    std::uint32_t src = 0;
    std::uint32_t tgt = 0;
    bool directed = true;
};

// Label edits of one stored element; the two sets are disjoint.
struct LabelMods {
    support::HashSet<std::string> added;
    support::HashSet<std::string> removed;
};

using IdLists = support::HashMap<std::uint32_t, std::vector<std::uint32_t>>;

// Applies the label edits of a stored element to its stored label names:
// removed names are dropped (the rest keep their order), then added names the
// list lacks are appended. A null `mods` leaves the list alone.
void apply_label_mods(std::vector<std::string>& labels, const LabelMods* mods);

// The label set of an inserted element after adding or removing one label:
// its names flattened (a Label gives its name, an And both operands' names in
// order, anything else none), the name appended when missing or every copy of
// it removed, and the result rebuilt with LabelType::from_list (Star when
// nothing is left).
types::LabelType label_type_with_added(const types::LabelType& labels, std::string_view name);
types::LabelType label_type_with_removed(const types::LabelType& labels, std::string_view name);

enum class ElementKind : std::uint8_t { Node, Edge };

class MutationOverlay {
public:
    // Empty, both bases 0.
    MutationOverlay() = default;
    // Empty, with the given bases (the stored counts of the file as opened).
    MutationOverlay(std::uint32_t base_node_id, std::uint32_t base_edge_id)
        : node_prop_mods_(base_node_id),
          edge_prop_mods_(base_edge_id),
          base_node_id_(base_node_id),
          base_edge_id_(base_edge_id) {}

    // --- reading ---------------------------------------------------------
    const std::vector<OverlayNode>& new_nodes() const { return new_nodes_; }
    const std::vector<OverlayEdge>& new_edges() const { return new_edges_; }
    const support::HashSet<std::uint32_t>& deleted_nodes() const { return deleted_nodes_; }
    const support::HashSet<std::uint32_t>& deleted_edges() const { return deleted_edges_; }
    const PropModsMap& node_prop_mods() const { return node_prop_mods_; }
    const PropModsMap& edge_prop_mods() const { return edge_prop_mods_; }
    const support::HashMap<std::uint32_t, LabelMods>& node_label_mods() const { return node_label_mods_; }
    const support::HashMap<std::uint32_t, LabelMods>& edge_label_mods() const { return edge_label_mods_; }
    const IdLists& added_out() const { return added_out_; }
    const IdLists& added_in() const { return added_in_; }
    const IdLists& added_undirected() const { return added_undirected_; }
    const std::vector<std::uint32_t>& dirty_nodes() const { return dirty_nodes_; }
    std::uint32_t base_node_id() const { return base_node_id_; }
    std::uint32_t base_edge_id() const { return base_edge_id_; }
    // Rises with every rollback or clear, so a reader following dirty_nodes
    // knows that entries it has seen may have been taken back.
    std::uint64_t generation() const { return generation_; }

    // The inserted node or edge with that id; null for a stored id or an id
    // past the inserted ones.
    const OverlayNode* inserted_node(std::uint32_t id) const;
    const OverlayEdge* inserted_edge(std::uint32_t id) const;
    // One past the last id handed out.
    std::uint32_t node_bound() const { return base_node_id_ + static_cast<std::uint32_t>(new_nodes_.size()); }
    std::uint32_t edge_bound() const { return base_edge_id_ + static_cast<std::uint32_t>(new_edges_.size()); }

    bool is_empty() const;
    // Inserted or deleted nodes, or label edits of stored nodes.
    bool has_node_changes() const {
        return !new_nodes_.empty() || !deleted_nodes_.empty() || !node_label_mods_.empty();
    }
    bool has_edge_changes() const {
        return !new_edges_.empty() || !deleted_edges_.empty() || !edge_label_mods_.empty();
    }

    // --- changing --------------------------------------------------------
    // Appends a node without its null properties; logs its id. Answers its id.
    std::uint32_t insert_node(types::LabelType labels, model::PropertyMap props);
    // Appends an edge without its null properties and lists it in the
    // adjacency of its endpoints (an undirected self-loop once). The
    // endpoints are not checked.
    std::uint32_t insert_edge(std::uint32_t src, std::uint32_t tgt, bool directed, types::LabelType labels,
                              model::PropertyMap props);
    // Adds the id to the deleted set (and, for a node, logs it).
    void delete_edge(std::uint32_t id);
    void delete_node(std::uint32_t id);

    // Property and label edits. A stored id (below the base) is recorded in
    // the edit maps without a check; an inserted id is edited in place; an id
    // past the inserted ones changes nothing. Node edits log the id first,
    // whatever it names. Setting a property to null removes it.
    void set_prop(ElementKind kind, std::uint32_t id, std::string_view key, model::Value value);
    void remove_prop(ElementKind kind, std::uint32_t id, std::string_view key);
    void replace_props(ElementKind kind, std::uint32_t id, model::PropertyMap props);
    // One key edited on many elements of one kind, as set_prop(kind, ids[i],
    // key, values[i]) would in order (values are moved from; a null one
    // removes the key), or with `values` empty as remove_prop(kind, ids[i],
    // key): the key is copied once for the batch, and the batch leaves at
    // most one undo record, which holds what the edits replaced. A stored
    // element's edit costs an entry and a pooled cell, nothing of its own.
    // With `rooms` (as long as `ids`), rooms[i] is afterwards the sum of
    // room_of over the values of the stored element's property edits, or
    // SIZE_MAX when room_of answers none for one or ids[i] is not stored;
    // room_of must answer alike for every Int, every Float and every Bool.
    using RoomOf = std::optional<std::size_t> (*)(const model::Value&);
    void edit_prop_batch(ElementKind kind, std::string_view key, std::span<const std::uint32_t> ids,
                         std::span<model::Value> values, std::span<std::size_t> rooms = {},
                         RoomOf room_of = nullptr);
    void add_label(ElementKind kind, std::uint32_t id, std::string_view name);
    void remove_label(ElementKind kind, std::uint32_t id, std::string_view name);

    // Room in both property edit maps for `count` more stored elements, so
    // that a statement editing many of them does not rehash as it goes.
    // The room is taken only by a map that is written before the savepoint
    // is released or rolled back to.
    void reserve_prop_mods(std::size_t count) {
        node_prop_mods_.reserve(count);
        edge_prop_mods_.reserve(count);
    }

    // Discards every change and sets the bases.
    void clear(std::uint32_t base_node_id, std::uint32_t base_edge_id);

    // --- savepoints ------------------------------------------------------
    // Marks the present state; later changes can be taken back to it. A new
    // mark replaces the old one.
    void mark_savepoint();
    // Forgets the mark (the changes made since it stay). Constant time: the
    // undo log's entries are freed by the next mark.
    void release_savepoint();
    bool has_savepoint() const { return mark_.has_value(); }
    // Takes back every change made since the mark, which stays in place; ids
    // of undone inserts are handed out again. Without a mark, discards every
    // change (the bases stay).
    void rollback();

private:
    struct Mark {
        std::size_t nodes = 0;
        std::size_t edges = 0;
        std::size_t dirty = 0;
        // The entries of the property edit maps: those made since the mark
        // stand past these counts, as nothing but a rollback erases an
        // entry, and an undo erases only one made since the mark, whose
        // place the last entry, also made since, takes.
        std::size_t node_prop_entries = 0;
        std::size_t edge_prop_entries = 0;
    };
    // The inverse of one change, applied when rolling back.
    struct UndoDeleted {
        ElementKind kind;
        std::uint32_t id;
    };
    // One key of a stored element's sets that had PropMods before; an
    // entry made since the mark is erased whole instead (Mark).
    struct UndoStoredProp {
        ElementKind kind;
        std::uint32_t id;
        std::uint32_t key;  // the number of the prop_mods(kind) pool
        std::optional<std::optional<model::Value>> before;  // absent: key not in sets
    };
    // The PropMods replaced keeps its cells until the entry is undone or
    // the log is dropped (drop_undo_log).
    struct UndoStoredReplace {
        ElementKind kind;
        std::uint32_t id;
        std::optional<PropMods> before;  // absent: no PropMods before
    };
    struct UndoStoredLabel {
        ElementKind kind;
        std::uint32_t id;
        bool created;
        std::string name;
        bool was_added;
        bool was_removed;
    };
    struct UndoInsertedProp {
        ElementKind kind;
        std::uint32_t id;
        std::string key;
        std::optional<model::Value> before;  // absent: key not present
    };
    struct UndoInsertedReplace {
        ElementKind kind;
        std::uint32_t id;
        model::PropertyMap before;
    };
    struct UndoInsertedLabels {
        ElementKind kind;
        std::uint32_t id;
        types::LabelType before;
    };
    // The edits of one key that a batch replaced, in batch order: for a
    // stored id the key's entry in the sets of PropMods that existed before
    // the mark (`had`: the key was in them), for an inserted id the key's
    // value (`had`: the key was present). Ids whose PropMods the batch made
    // are erased whole instead (Mark).
    struct UndoPropBatch {
        struct Before {
            std::uint32_t id;
            bool had;
            std::optional<model::Value> value;
        };
        ElementKind kind;
        std::uint32_t key;  // the number of the prop_mods(kind) pool
        std::vector<Before> before;
    };
    using Undo = std::variant<UndoDeleted, UndoStoredProp, UndoStoredReplace, UndoStoredLabel, UndoInsertedProp,
                              UndoInsertedReplace, UndoInsertedLabels, UndoPropBatch>;

    bool logging() const { return mark_.has_value(); }
    void undo(Undo& entry);
    // Sets (a value) or removes (none) one key in a stored element's PropMods.
    void record_stored_prop(ElementKind kind, std::uint32_t id, std::string_view key,
                            std::optional<model::Value> value);
    // Drops the undo log, letting go the cells of the PropMods it kept.
    void drop_undo_log();
    void edit_label(ElementKind kind, std::uint32_t id, std::string_view name, bool add);
    void truncate_inserts(const Mark& mark);

    std::uint32_t base(ElementKind kind) const { return kind == ElementKind::Node ? base_node_id_ : base_edge_id_; }
    support::HashSet<std::uint32_t>& deleted(ElementKind kind) {
        return kind == ElementKind::Node ? deleted_nodes_ : deleted_edges_;
    }
    PropModsMap& prop_mods(ElementKind kind) {
        return kind == ElementKind::Node ? node_prop_mods_ : edge_prop_mods_;
    }
    support::HashMap<std::uint32_t, LabelMods>& label_mods(ElementKind kind) {
        return kind == ElementKind::Node ? node_label_mods_ : edge_label_mods_;
    }
    // The labels and properties of an inserted element; null for other ids.
    types::LabelType* inserted_labels(ElementKind kind, std::uint32_t id);
    model::PropertyMap* inserted_props(ElementKind kind, std::uint32_t id);
    void log_dirty(ElementKind kind, std::uint32_t id) {
        if (kind == ElementKind::Node) dirty_nodes_.push_back(id);
    }

    std::vector<OverlayNode> new_nodes_;
    std::vector<OverlayEdge> new_edges_;
    support::HashSet<std::uint32_t> deleted_nodes_;
    support::HashSet<std::uint32_t> deleted_edges_;
    PropModsMap node_prop_mods_;
    PropModsMap edge_prop_mods_;
    support::HashMap<std::uint32_t, LabelMods> node_label_mods_;
    support::HashMap<std::uint32_t, LabelMods> edge_label_mods_;
    IdLists added_out_;
    IdLists added_in_;
    IdLists added_undirected_;
    std::vector<std::uint32_t> dirty_nodes_;
    std::uint32_t base_node_id_ = 0;
    std::uint32_t base_edge_id_ = 0;
    std::uint64_t generation_ = 0;

    std::optional<Mark> mark_;
    // Rises with every mark, from 1; see PropMods::made_under.
    std::uint32_t marks_ = 0;
    std::vector<Undo> undo_log_;
};

}  // namespace kelvra::store
