/*
 * Holds the uncommitted changes to the stored graph in memory. Ids below base(kind) name stored
 * elements, whose property and label edits sit in per-id maps. Ids from the base up index the
 * inserted nodes and edges directly, and each inserted edge is also listed under its endpoints in
 * the added adjacency lists. While logging(), changes append undo entries. mark_savepoint records
 * the list sizes, and rollback replays the log newest first and cuts the lists back to the mark,
 * or clears everything when there is no mark.
 */
#include "store/mutation_overlay.hpp"

#include <algorithm>

#include "support/error.hpp"

namespace kelvra::store {

using model::PropertyMap;
using model::Value;
using types::LabelType;

// Removals are applied before additions, and an added name that is already present is not
// repeated. A null mods leaves the list unchanged.
void apply_label_mods(std::vector<std::string>& labels, const LabelMods* mods) {
    if (mods == nullptr) return;
    if (!mods->removed.empty()) {
        std::erase_if(labels, [&](const std::string& l) { return mods->removed.contains(l); });
    }
    for (const std::string& name : mods->added) {
        if (std::find(labels.begin(), labels.end(), name) == labels.end()) labels.push_back(name);
    }
}

LabelType label_type_with_added(const LabelType& labels, std::string_view name) {
    std::vector<std::string_view> names = LabelType::required_labels(labels);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return LabelType::from_list(std::span<const std::string_view>(names));
}

// Removing the last required label gives star() rather than a type built from an empty list.
LabelType label_type_with_removed(const LabelType& labels, std::string_view name) {
    std::vector<std::string_view> names = LabelType::required_labels(labels);
    std::erase(names, name);
    if (names.empty()) return LabelType::star();
    return LabelType::from_list(std::span<const std::string_view>(names));
}

// The index into new_nodes_ is the id less the base. With base 100, id 102 is new_nodes_[2] when
// at least three nodes are inserted. Stored ids and ids past the inserted ones give null.
const OverlayNode* MutationOverlay::inserted_node(std::uint32_t id) const {
    if (id < base_node_id_) return nullptr;
    const std::size_t k = id - base_node_id_;
    return k < new_nodes_.size() ? &new_nodes_[k] : nullptr;
}

const OverlayEdge* MutationOverlay::inserted_edge(std::uint32_t id) const {
    if (id < base_edge_id_) return nullptr;
    const std::size_t k = id - base_edge_id_;
    return k < new_edges_.size() ? &new_edges_[k] : nullptr;
}

// The added adjacency lists are not tested: insert_edge fills them only together with new_edges_,
// and truncate_inserts and clear empty them together too.
bool MutationOverlay::is_empty() const {
    return new_nodes_.empty() && new_edges_.empty() && deleted_nodes_.empty() && deleted_edges_.empty() &&
           node_prop_mods_.empty() && edge_prop_mods_.empty() && node_label_mods_.empty() &&
           edge_label_mods_.empty() && dirty_nodes_.empty();
}

LabelType* MutationOverlay::inserted_labels(ElementKind kind, std::uint32_t id) {
    if (kind == ElementKind::Node) {
        // Reuses the const lookup. The element belongs to this overlay, which is reached here
        // through a non-const this, so writing through the cast pointer is allowed.
        auto* n = const_cast<OverlayNode*>(inserted_node(id));
        return n ? &n->labels : nullptr;
    }
    auto* e = const_cast<OverlayEdge*>(inserted_edge(id));
    return e ? &e->labels : nullptr;
}

PropertyMap* MutationOverlay::inserted_props(ElementKind kind, std::uint32_t id) {
    if (kind == ElementKind::Node) {
        auto* n = const_cast<OverlayNode*>(inserted_node(id));
        return n ? &n->props : nullptr;
    }
    auto* e = const_cast<OverlayEdge*>(inserted_edge(id));
    return e ? &e->props : nullptr;
}

std::uint32_t MutationOverlay::insert_node(LabelType labels, PropertyMap props) {
    // The check keeps UINT32_MAX from ever being handed out as an id.
    KELVRA_CHECK(node_bound() != UINT32_MAX, "node id space exhausted");
    const std::uint32_t id = node_bound();
    // A null value stands for an absent property, so nulls are dropped. Inserts log no undo entry,
    // because rollback drops the inserts past the mark by count.
    props.erase_nulls();
    new_nodes_.push_back(OverlayNode{std::move(labels), std::move(props)});
    dirty_nodes_.push_back(id);
    return id;
}

std::uint32_t MutationOverlay::insert_edge(std::uint32_t src, std::uint32_t tgt, bool directed, LabelType labels,
                                           PropertyMap props) {
    KELVRA_CHECK(edge_bound() != UINT32_MAX, "edge id space exhausted");
    const std::uint32_t id = edge_bound();
    props.erase_nulls();
    new_edges_.push_back(OverlayEdge{std::move(labels), std::move(props), src, tgt, directed});
    // Ids grow with each insert, so every added list stays in id order with the newest id at its
    // back, which truncate_inserts relies on. An undirected self-loop is listed once under its
    // node.
    if (directed) {
        added_out_[src].push_back(id);
        added_in_[tgt].push_back(id);
    } else {
        added_undirected_[src].push_back(id);
        if (tgt != src) added_undirected_[tgt].push_back(id);
    }
    return id;
}

void MutationOverlay::delete_edge(std::uint32_t id) {
    // An entry is logged only when the id was not already deleted, so undoing a repeated delete
    // cannot bring back an element deleted before the mark.
    if (deleted_edges_.insert(id).second && logging()) undo_log_.emplace_back(UndoDeleted{ElementKind::Edge, id});
}

void MutationOverlay::delete_node(std::uint32_t id) {
    if (deleted_nodes_.insert(id).second && logging()) undo_log_.emplace_back(UndoDeleted{ElementKind::Node, id});
    dirty_nodes_.push_back(id);
}

// Sets one key's edit on a stored element, where an empty value records a removal. The key becomes
// its number in the kind's key table. A newly created entry has no edits, so the search for the
// key is skipped.
void MutationOverlay::record_stored_prop(ElementKind kind, std::uint32_t id, std::string_view key,
                                         std::optional<Value> value) {
    PropModsMap& mods = prop_mods(kind);
    const std::uint32_t number = mods.key(key);
    auto [entry, created] = mods.try_emplace(id);
    PropEdits& sets = entry->second.sets;
    std::optional<Value>* edit = created ? nullptr : sets.find_key(number);
    // An entry made under the current mark needs no per-key undo, because rollback drops the
    // entries past the mark's count. For an older entry, the key's previous edit is logged; when
    // the key had no edit, before stays empty and undo erases the key's edit.
    if (logging()) {
        if (created) {
            entry->second.made_under = marks_;
        } else if (entry->second.made_under != marks_) {
            UndoStoredProp undo{kind, id, number, std::nullopt};
            if (edit != nullptr) undo.before = *edit;
            undo_log_.emplace_back(std::move(undo));
        }
    }
    if (edit != nullptr)
        *edit = std::move(value);
    else
        sets.add_absent(number, std::move(value));
}

void MutationOverlay::set_prop(ElementKind kind, std::uint32_t id, std::string_view key, Value value) {
    if (value.is_null()) {
        remove_prop(kind, id, key);
        return;
    }
    log_dirty(kind, id);
    if (id < base(kind)) {
        record_stored_prop(kind, id, key, std::move(value));
        return;
    }
    PropertyMap* props = inserted_props(kind, id);
    if (props == nullptr) return;
    auto it = props->find(key);
    // Edits to inserted elements are logged every time, with the old value or with none, so undo
    // can restore the key or erase it.
    if (logging()) {
        UndoInsertedProp undo{kind, id, std::string(key), std::nullopt};
        if (it != props->end()) undo.before = it->second;
        undo_log_.emplace_back(std::move(undo));
    }
    if (it != props->end())
        it->second = std::move(value);
    else
        props->emplace(std::string(key), std::move(value));
}

void MutationOverlay::remove_prop(ElementKind kind, std::uint32_t id, std::string_view key) {
    log_dirty(kind, id);
    if (id < base(kind)) {
        record_stored_prop(kind, id, key, std::nullopt);
        return;
    }
    PropertyMap* props = inserted_props(kind, id);
    if (props == nullptr) return;
    auto it = props->find(key);
    if (it == props->end()) return;
    if (logging()) undo_log_.emplace_back(UndoInsertedProp{kind, id, std::string(key), std::move(it->second)});
    props->erase(it);
}

void MutationOverlay::replace_props(ElementKind kind, std::uint32_t id, PropertyMap props) {
    log_dirty(kind, id);
    props.erase_nulls();
    if (id < base(kind)) {
        auto& mods = prop_mods(kind);
        // The new edit set replaces all earlier edits of the element. When not logging, made_under
        // is 0, which no later mark matches, since mark_savepoint never leaves marks_ at 0.
        PropMods fresh{mods.fresh_edits(), true, logging() ? marks_ : 0};
        // A property map holds each key once.
        for (auto& [k, v] : props) fresh.sets.add_absent(mods.key(k), std::move(v));
        auto it = mods.find(id);
        if (it == mods.end()) {
            // With no earlier entry, undo erases the new one. With an earlier entry, its edits
            // move into the log whole, and without logging they are simply overwritten.
            if (logging()) undo_log_.emplace_back(UndoStoredReplace{kind, id, std::nullopt});
            mods.assign(id, std::move(fresh));
        } else if (logging()) {
            // The replaced edits keep their cells for the undo.
            undo_log_.emplace_back(UndoStoredReplace{kind, id, std::move(it->second)});
            it->second = std::move(fresh);
        } else {
            mods.assign(id, std::move(fresh));
        }
        return;
    }
    PropertyMap* current = inserted_props(kind, id);
    if (current == nullptr) return;
    if (logging()) undo_log_.emplace_back(UndoInsertedReplace{kind, id, std::move(*current)});
    *current = std::move(props);
}

// Sets or removes one key across many ids in one pass. Empty values removes the key from every id;
// otherwise each id takes its own value, and a null value removes the key. All changes share one
// undo entry, which is logged only when it holds something.
void MutationOverlay::edit_prop_batch(ElementKind kind, std::string_view key, std::span<const std::uint32_t> ids,
                                      std::span<Value> values, std::span<std::size_t> rooms, RoomOf room_of) {
    const bool removing = values.empty();
    KELVRA_CHECK(removing || values.size() == ids.size(), "a property batch with a value count unlike its ids");
    const bool measuring = !rooms.empty();
    KELVRA_CHECK(!measuring || (rooms.size() == ids.size() && room_of != nullptr), "property batch rooms unlike its ids");
    // The rooms of an Int, a Float and a Bool, asked once.
    std::optional<std::size_t> scalar_rooms[3];
    auto room_one = [&](const Value& v) -> std::optional<std::size_t> {
        const int scalar = v.is_int() ? 0 : v.is_float() ? 1 : v.is_bool() ? 2 : -1;
        if (scalar < 0) return room_of(v);
        std::optional<std::size_t>& known = scalar_rooms[scalar];
        if (!known) known = room_of(v).value_or(SIZE_MAX);
        return *known == SIZE_MAX ? std::nullopt : known;
    };
    // The room of a stored element's edits, read while its entry is at hand.
    auto measure = [&](std::size_t i, const PropEdits& sets) {
        std::size_t room = 0;
        const bool sized = sets.each_edit([&](const std::optional<Value>& v) {
            if (!v) return true;
            const std::optional<std::size_t> one = room_one(*v);
            if (!one) return false;
            room += *one;
            return true;
        });
        rooms[i] = sized ? room : SIZE_MAX;
    };
    // The count checks run before this return, so an empty id list paired with non-empty values
    // still fails.
    if (ids.empty()) return;
    // Room grown geometrically: batches follow one another.
    if (kind == ElementKind::Node && dirty_nodes_.capacity() - dirty_nodes_.size() < ids.size())
        dirty_nodes_.reserve(std::max(dirty_nodes_.size() + ids.size(), 2 * dirty_nodes_.capacity()));
    PropModsMap& mods = prop_mods(kind);
    mods.reserve(ids.size());
    const std::uint32_t number = mods.key(key);
    UndoPropBatch undo{kind, number, {}};
    const std::uint32_t stored = base(kind);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t id = ids[i];
        std::optional<Value> value;
        if (!removing && !values[i].is_null()) value.emplace(std::move(values[i]));
        log_dirty(kind, id);
        if (id < stored) {
            auto [entry, created] = mods.try_emplace(id);
            PropEdits& sets = entry->second.sets;
            std::optional<Value>* edit = created ? nullptr : sets.find_key(number);
            // The same made_under rule as in record_stored_prop decides what is logged. `had`
            // tells undo whether to put the old edit back or erase the key's edit.
            if (logging()) {
                if (created) {
                    entry->second.made_under = marks_;
                } else if (entry->second.made_under != marks_) {
                    const bool had = edit != nullptr;
                    undo.before.push_back({id, had, had ? *edit : std::nullopt});
                }
            }
            if (edit != nullptr)
                *edit = std::move(value);
            else
                sets.add_absent(number, std::move(value));
            if (measuring) measure(i, sets);
            continue;
        }
        // Inserted elements are not measured, so their room is SIZE_MAX.
        if (measuring) rooms[i] = SIZE_MAX;
        PropertyMap* props = inserted_props(kind, id);
        if (props == nullptr) continue;
        const auto it = props->find(key);
        if (!value) {
            if (it == props->end()) continue;
            if (logging()) undo.before.push_back({id, true, std::move(it->second)});
            props->erase(it);
            continue;
        }
        if (it != props->end()) {
            if (logging()) undo.before.push_back({id, true, std::move(it->second)});
            it->second = std::move(*value);
        } else {
            // A key that is new to the element is logged with had false, so undo erases it.
            if (logging()) undo.before.push_back({id, false, std::nullopt});
            props->emplace(std::string(key), std::move(*value));
        }
    }
    if (logging() && !undo.before.empty()) undo_log_.emplace_back(std::move(undo));
}

void MutationOverlay::add_label(ElementKind kind, std::uint32_t id, std::string_view name) {
    edit_label(kind, id, name, true);
}

void MutationOverlay::remove_label(ElementKind kind, std::uint32_t id, std::string_view name) {
    edit_label(kind, id, name, false);
}

// For a stored element, moves the name between its added and removed sets; for an inserted
// element, rebuilds its label type.
void MutationOverlay::edit_label(ElementKind kind, std::uint32_t id, std::string_view name, bool add) {
    log_dirty(kind, id);
    if (id < base(kind)) {
        auto [entry, created] = label_mods(kind).try_emplace(id);
        LabelMods& m = entry->second;
        // The name leaves one set and enters the other, so they stay disjoint.
        auto& from = add ? m.removed : m.added;
        auto& to = add ? m.added : m.removed;
        auto in_from = from.find(name);
        const bool was_in_from = in_from != from.end();
        if (was_in_from) from.erase(in_from);
        const bool was_in_to = !to.emplace(name).second;
        // The log keeps whether the entry was new and which sets held the name before. Adding A
        // while removed holds A moves A from removed into added and logs was_added false,
        // was_removed true, so undo puts A back into removed only.
        if (logging()) {
            const bool was_added = add ? was_in_to : was_in_from;
            const bool was_removed = add ? was_in_from : was_in_to;
            undo_log_.emplace_back(UndoStoredLabel{kind, id, created, std::string(name), was_added, was_removed});
        }
        return;
    }
    LabelType* labels = inserted_labels(kind, id);
    if (labels == nullptr) return;
    LabelType next = add ? label_type_with_added(*labels, name) : label_type_with_removed(*labels, name);
    if (logging()) undo_log_.emplace_back(UndoInsertedLabels{kind, id, std::move(*labels)});
    *labels = std::move(next);
}

void MutationOverlay::clear(std::uint32_t base_node_id, std::uint32_t base_edge_id) {
    base_node_id_ = base_node_id;
    base_edge_id_ = base_edge_id;
    new_nodes_.clear();
    new_edges_.clear();
    dirty_nodes_.clear();
    deleted_nodes_.clear();
    deleted_edges_.clear();
    node_prop_mods_.clear(base_node_id);
    edge_prop_mods_.clear(base_edge_id);
    node_label_mods_.clear();
    edge_label_mods_.clear();
    added_out_.clear();
    added_in_.clear();
    added_undirected_.clear();
    // The cells the log's PropMods held went with the pools.
    undo_log_.clear();
    // A mark that is held stays set but drops to zero counts, so a later rollback still cuts back
    // to this empty state.
    if (mark_) mark_ = Mark{};
    ++generation_;
}

void MutationOverlay::drop_undo_log() {
    // Releases the edits that replace entries still hold, then clears the log.
    for (Undo& entry : undo_log_) {
        if (auto* replaced = std::get_if<UndoStoredReplace>(&entry); replaced != nullptr && replaced->before)
            replaced->before->sets.release();
    }
    undo_log_.clear();
}

void MutationOverlay::mark_savepoint() {
    // When the count wraps round, no entry may keep a number the count will
    // reach again: an edit under that later mark would go unrecorded.
    if (++marks_ == 0) {
        for (auto* mods : {&node_prop_mods_, &edge_prop_mods_})
            for (auto& entry : *mods) entry.second.made_under = 0;
        marks_ = 1;
    }
    // Once a new mark is taken, the undo entries of the previous savepoint are no longer needed.
    drop_undo_log();
    mark_ = Mark{new_nodes_.size(), new_edges_.size(), dirty_nodes_.size(), node_prop_mods_.size(),
                 edge_prop_mods_.size()};
}

void MutationOverlay::release_savepoint() {
    // The log's entries are let go by the next mark, not here: releasing
    // ends a statement whose changes are final, and must be quick.
    mark_.reset();
    node_prop_mods_.forget_reserve();
    edge_prop_mods_.forget_reserve();
}

void MutationOverlay::rollback() {
    if (!mark_) {
        clear(base_node_id_, base_edge_id_);
        return;
    }
    // Undo runs newest first and before any truncation, because entries for elements inserted
    // after the mark need those elements to still be present.
    for (auto it = undo_log_.rbegin(); it != undo_log_.rend(); ++it) undo(*it);
    undo_log_.clear();
    // The property edit entries made since the mark, past its counts.
    node_prop_mods_.truncate(mark_->node_prop_entries);
    edge_prop_mods_.truncate(mark_->edge_prop_entries);
    node_prop_mods_.forget_reserve();
    edge_prop_mods_.forget_reserve();
    truncate_inserts(*mark_);
    // min leaves a list that is already shorter than the mark's count as it is.
    dirty_nodes_.resize(std::min(dirty_nodes_.size(), mark_->dirty));
    // The mark stays set, so a later rollback returns to this same point.
    ++generation_;
}

void MutationOverlay::truncate_inserts(const Mark& mark) {
    new_nodes_.resize(std::min(new_nodes_.size(), mark.nodes));
    // Inserted edges stand at the ends of their adjacency lists, in id order,
    // so the edges past the mark come off the backs, newest first.
    auto pop = [](IdLists& lists, std::uint32_t node, std::uint32_t id) {
        auto it = lists.find(node);
        // The check stops on a list that no longer ends with the id being removed. A list left
        // empty is erased, so the maps hold only non-empty lists.
        KELVRA_CHECK(it != lists.end() && !it->second.empty() && it->second.back() == id,
                     "inserted edge missing from the end of its adjacency list");
        it->second.pop_back();
        if (it->second.empty()) lists.erase(it);
    };
    // With base 50, three inserted edges and a mark of one, this loop pops ids 52 and then 51.
    while (new_edges_.size() > mark.edges) {
        const OverlayEdge& e = new_edges_.back();
        const std::uint32_t id = base_edge_id_ + static_cast<std::uint32_t>(new_edges_.size() - 1);
        if (e.directed) {
            pop(added_out_, e.src, id);
            pop(added_in_, e.tgt, id);
        } else {
            if (e.tgt != e.src) pop(added_undirected_, e.tgt, id);
            pop(added_undirected_, e.src, id);
        }
        new_edges_.pop_back();
    }
}

// Reverses one log entry.
void MutationOverlay::undo(Undo& entry) {
    std::visit(
        [this](auto& u) {
            using U = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<U, UndoDeleted>) {
                deleted(u.kind).erase(u.id);
            } else if constexpr (std::is_same_v<U, UndoStoredProp>) {
                // The entry exists here, because stored-property undo is logged only for entries
                // made before the current mark.
                auto& sets = prop_mods(u.kind).at(u.id).sets;
                if (u.before)
                    sets.insert_or_assign(std::move(u.key), std::move(*u.before));
                else
                    sets.erase(u.key);
            } else if constexpr (std::is_same_v<U, UndoStoredReplace>) {
                auto& mods = prop_mods(u.kind);
                if (u.before) {
                    mods.assign(u.id, std::move(*u.before));
                    // After the reset, the log entry no longer holds the edits that are now back
                    // in the map.
                    u.before.reset();
                } else {
                    mods.erase(u.id);
                }
            } else if constexpr (std::is_same_v<U, UndoStoredLabel>) {
                auto& mods = label_mods(u.kind);
                // When the undone edit created the entry, the whole entry goes; otherwise the name
                // is put back into exactly the sets that held it.
                if (u.created) {
                    mods.erase(u.id);
                    return;
                }
                LabelMods& m = mods.at(u.id);
                m.added.erase(u.name);
                m.removed.erase(u.name);
                if (u.was_added) m.added.insert(u.name);
                if (u.was_removed) m.removed.insert(std::move(u.name));
            } else if constexpr (std::is_same_v<U, UndoInsertedProp>) {
                PropertyMap* props = inserted_props(u.kind, u.id);
                KELVRA_CHECK(props != nullptr, "undo of a property change of a missing inserted element");
                if (u.before)
                    props->insert_or_assign(std::move(u.key), std::move(*u.before));
                else
                    props->erase(u.key);
            } else if constexpr (std::is_same_v<U, UndoPropBatch>) {
                // Walked in reverse, so an id that appears twice in the batch ends with its
                // earliest value.
                for (auto b = u.before.rbegin(); b != u.before.rend(); ++b) {
                    if (b->id < base(u.kind)) {
                        PropEdits& sets = prop_mods(u.kind).at(b->id).sets;
                        if (b->had)
                            sets.insert_or_assign(u.key, std::move(b->value));
                        else
                            sets.erase(u.key);
                        continue;
                    }
                    PropertyMap* props = inserted_props(u.kind, b->id);
                    KELVRA_CHECK(props != nullptr, "undo of a property change of a missing inserted element");
                    // Inserted elements key their properties by name, so the key number is turned
                    // back into its name.
                    const std::string& key = prop_mods(u.kind).key_name(u.key);
                    if (b->had && b->value)
                        props->insert_or_assign(key, std::move(*b->value));
                    else
                        props->erase(key);
                }
            } else if constexpr (std::is_same_v<U, UndoInsertedReplace>) {
                PropertyMap* props = inserted_props(u.kind, u.id);
                KELVRA_CHECK(props != nullptr, "undo of a property change of a missing inserted element");
                *props = std::move(u.before);
            } else {
                // The remaining kind, UndoInsertedLabels, restores the old label type.
                LabelType* labels = inserted_labels(u.kind, u.id);
                KELVRA_CHECK(labels != nullptr, "undo of a label change of a missing inserted element");
                *labels = std::move(u.before);
            }
        },
        entry);
}

}  // namespace kelvra::store
