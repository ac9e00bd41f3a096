#include "store/csv_database.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "store/catalog.hpp"
#include "store/graph_writer.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "typing/infer.hpp"

namespace kelvra::store {

namespace csv = model::csv_loader;
namespace inf = typing::inference;
using model::Value;

CsvGraphSource::CsvGraphSource(const csv::CsvGraphColumns& columns, std::function<void()> before_commit)
    : c_(columns), before_commit_(std::move(before_commit)) {
    labels_.reserve(c_.label_names.size());
    for (const std::string& name : c_.label_names) labels_.push_back(types::LabelType::label(name));
    std::size_t widest = 0;
    for (const csv::CsvRun& run : c_.node_runs) widest = std::max(widest, run.props.size());
    for (const csv::CsvEdgeRun& run : c_.edge_runs) widest = std::max(widest, run.props.size());
    scratch_.resize(widest);
    values_.resize(widest);
}

std::string_view CsvGraphSource::node_name(std::size_t i, std::string&) const { return c_.node_names[i]; }

namespace {

// The run of `runs` holding element `id`: the one at `last` or the next, else
// looked up by `lookup`; `last` is left at its index.
template <class Run, class Lookup>
const Run& remembered_run(const std::vector<Run>& runs, std::size_t& last, std::size_t id, Lookup&& lookup) {
    const auto at = static_cast<std::uint32_t>(id);
    if (last < runs.size() && runs[last].holds(at)) return runs[last];
    if (last + 1 < runs.size() && runs[last + 1].holds(at)) return runs[++last];
    const Run& run = lookup(at);
    last = static_cast<std::size_t>(&run - runs.data());
    return run;
}

}  // namespace

const csv::CsvRun& CsvGraphSource::node_run_of(std::size_t i) const {
    return remembered_run(c_.node_runs, node_run_, i, [&](std::uint32_t at) -> const csv::CsvRun& { return c_.node_run(at); });
}

const csv::CsvEdgeRun& CsvGraphSource::run_of(std::size_t e) const {
    return remembered_run(c_.edge_runs, run_, e, [&](std::uint32_t at) -> const csv::CsvEdgeRun& { return c_.edge_run(at); });
}

void CsvGraphSource::hand_over_props(const csv::CsvRun& run, std::size_t id, io::ElementParts& out) {
    const std::size_t k = id - run.first;
    for (std::size_t i = 0; i < run.props.size(); ++i) values_[i] = run.props[i].value(k, scratch_[i]);
    out.prop_names = run.prop_names;
    out.prop_values = std::span<const Value* const>(values_.data(), run.props.size());
}

std::string_view CsvGraphSource::edge_name(std::size_t e, std::string& buffer) const {
    return run_of(e).name(static_cast<std::uint32_t>(e), buffer);
}

std::optional<NameIds> CsvGraphSource::name_ids() const {
    if (std::ranges::any_of(c_.edge_runs, [](const model::csv_loader::CsvEdgeRun& r) { return r.named; })) {
        return std::nullopt;
    }
    // Edge e is named "e" and e in decimal without leading zeros.
    const std::size_t n = c_.node_names.size();
    const std::size_t m = c_.edge_count();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view name = c_.node_names[i];
        if (name.size() < 2 || name.size() > 11 || name[0] != 'e' || (name[1] == '0' && name.size() > 2)) continue;
        std::uint64_t e = 0;
        const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), e);
        if (ec != std::errc() || end != name.data() + name.size() || e >= m) continue;
        repeats.emplace_back(static_cast<std::uint32_t>(n + e), static_cast<std::uint32_t>(i));
    }
    std::ranges::sort(repeats);
    return NameIds::from_repeats(std::move(repeats));
}

void CsvGraphSource::node_parts(std::size_t i, io::ElementParts& out) {
    support::poll_interrupt();
    const csv::CsvRun& run = node_run_of(i);
    out = io::ElementParts{};
    hand_over_props(run, i, out);
    const types::LabelType& first = labels_[run.label];
    if (c_.node_extra_labels.empty()) {
        out.label_set = &first;
        return;
    }
    auto extra = c_.node_extra_labels.find(static_cast<std::uint32_t>(i));
    if (extra == c_.node_extra_labels.end()) {
        out.label_set = &first;
        return;
    }
    node_labels_ = first;
    for (std::uint32_t l : extra->second) node_labels_ = types::LabelType::and_(std::move(node_labels_), labels_[l]);
    out.label_set = &node_labels_;
}

void CsvGraphSource::edge_parts(std::size_t e, io::ElementParts& out) {
    support::poll_interrupt();
    const csv::CsvEdgeRun& run = run_of(e);
    out = io::ElementParts{};
    out.label_names = std::span<const std::string>(&c_.label_names[run.label], 1);
    hand_over_props(run, e, out);
}

void CsvGraphSource::before_commit() {
    support::throw_if_interrupted();
    if (before_commit_) before_commit_();
}

namespace {

// Bits of the scalar kinds a union has received: adding one again is a no-op,
// so it is skipped without building its type.
constexpr std::uint8_t scalar_bit(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Int: return 1;
        case Value::Kind::Float: return 2;
        case Value::Kind::Str: return 4;
        case Value::Kind::Bool: return 8;
        default: return 0;
    }
}

// What a group has seen of one property.
struct SeenProperty {
    std::string name;
    inf::PropertySeen seen;
    std::uint8_t scalars = 0;  // scalar_bit of the kinds added to seen.type

    void add(const Value& v) {
        ++seen.present;
        const std::uint8_t bit = scalar_bit(v.kind());
        if (bit != 0 && (scalars & bit) != 0) return;
        seen.type.add_value(v);
        scalars |= bit;
    }
};

// What a group has seen of its members: their number and the properties that
// any of them has, in order of first appearance.
struct GroupSeen {
    std::uint64_t count = 0;
    std::vector<SeenProperty> props;

    // The index of the entry of property `name`, looked for at `hint` first
    // and made when missing.
    std::size_t prop(std::string_view name, std::size_t hint) {
        if (hint < props.size() && props[hint].name == name) return hint;
        for (std::size_t i = 0; i < props.size(); ++i)
            if (props[i].name == name) return i;
        props.push_back(SeenProperty{std::string(name), {}, 0});
        return props.size() - 1;
    }

    inf::Group to_group() && {
        inf::Group g;
        g.count = count;
        for (SeenProperty& p : props) g.props.emplace(std::move(p.name), std::move(p.seen));
        return g;
    }
};

// Feeds the property columns of one run to the groups of its elements. Each
// group the run reaches has a slot here, with the group's entry of every
// column once one of its values was seen.
class RunFeeder {
public:
    RunFeeder(const csv::CsvRun& run, std::vector<GroupSeen>& groups) : run_(run), groups_(groups) {}

    // A new slot for group g; a group should get one slot per run.
    std::uint32_t add_slot(std::uint32_t g) {
        slots_.push_back({g, std::vector<std::uint32_t>(run_.props.size(), 0)});
        return static_cast<std::uint32_t>(slots_.size() - 1);
    }

    // Counts elements [begin, end) of the run (positions in it) in their
    // groups and adds their values; slot_of[k - begin] is element k's slot.
    void feed(std::size_t begin, std::size_t end, const std::uint32_t* slot_of) {
        const std::size_t n = end - begin;
        // Mostly every element of a chunk is in one group: its values are
        // then counted without looking up their group's entry one by one.
        const bool uniform = std::all_of(slot_of, slot_of + n, [&](std::uint32_t s) { return s == slot_of[0]; });
        if (uniform)
            groups_[slots_[slot_of[0]].group].count += n;
        else
            for (std::size_t k = begin; k < end; ++k) ++groups_[slots_[slot_of[k - begin]].group].count;
        Value scratch;
        for (std::size_t col = 0; col < run_.props.size(); ++col) {
            const csv::CsvPropertyColumn& column = run_.props[col];
            if (column.type == csv::CsvColumnType::Text) {
                for (std::size_t k = begin; k < end; ++k) {
                    const Value& v = column.texts[k];
                    if (!v.is_null()) entry(slot_of[k - begin], col).add(v);
                }
                continue;
            }
            // Every value of the column has the one scalar kind of its type.
            const std::uint8_t bit = column.type == csv::CsvColumnType::Int64   ? scalar_bit(Value::Kind::Int)
                                     : column.type == csv::CsvColumnType::Float ? scalar_bit(Value::Kind::Float)
                                                                                : scalar_bit(Value::Kind::Bool);
            const std::uint8_t* flags = column.flags.data();
            if (uniform) {
                std::size_t present = 0;
                for (std::size_t k = begin; k < end; ++k) present += flags[k] != 0 ? 1 : 0;
                if (present == 0) continue;
                SeenProperty& p = entry(slot_of[0], col);
                if ((p.scalars & bit) == 0) {
                    const std::uint8_t* first = std::find_if(flags + begin, flags + end, [](std::uint8_t f) { return f != 0; });
                    p.add(*column.value(static_cast<std::size_t>(first - flags), scratch));
                    --present;
                }
                p.seen.present += present;
                continue;
            }
            for (std::size_t k = begin; k < end; ++k) {
                if (flags[k] == 0) continue;
                SeenProperty& p = entry(slot_of[k - begin], col);
                if ((p.scalars & bit) != 0)
                    ++p.seen.present;
                else
                    p.add(*column.value(k, scratch));
            }
        }
    }

private:
    struct Slot {
        std::uint32_t group;
        std::vector<std::uint32_t> column_entry;  // index into the group's props + 1, or 0
    };

    SeenProperty& entry(std::uint32_t slot, std::size_t column) {
        std::uint32_t& e = slots_[slot].column_entry[column];
        GroupSeen& group = groups_[slots_[slot].group];
        // Made on the first value, as a group only lists properties that some
        // member has; an earlier run may have made it.
        if (e == 0) e = static_cast<std::uint32_t>(group.prop(run_.prop_names[column], group.props.size())) + 1;
        return group.props[e - 1];
    }

    const csv::CsvRun& run_;
    std::vector<GroupSeen>& groups_;
    std::vector<Slot> slots_;
};

// Elements are fed to their groups this many at a time.
constexpr std::size_t kChunk = 4096;

// The node groups, with the group of every node.
struct NodeGrouping {
    std::vector<std::vector<std::string>> keys;  // sorted label names per group
    std::vector<GroupSeen> groups;
    std::vector<std::uint32_t> group_of;  // per node
};

NodeGrouping group_nodes(const csv::CsvGraphColumns& c) {
    NodeGrouping out;
    std::map<std::vector<std::string>, std::uint32_t, inf::LabelNamesLess> index;
    auto group_for = [&](std::span<const std::string_view> names) {
        auto it = index.find(names);
        if (it == index.end()) {
            it = index.emplace(inf::detail::to_strings(names), static_cast<std::uint32_t>(out.keys.size())).first;
            out.keys.push_back(it->first);
            out.groups.emplace_back();
        }
        return it->second;
    };
    // The group of a node without extra labels, by its label.
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> by_label(c.label_names.size(), kNone);
    std::vector<std::string_view> names;
    std::vector<bool> has_extra(c.node_extra_labels.empty() ? 0 : c.node_count());
    for (const auto& entry : c.node_extra_labels) has_extra[entry.first] = true;
    out.group_of.resize(c.node_count());
    std::array<std::uint32_t, kChunk> chunk_slots{};
    for (const csv::CsvRun& run : c.node_runs) {
        RunFeeder feeder(run, out.groups);
        std::vector<std::uint32_t> slot_of_group;  // by group; kNone until the run reaches it
        auto slot_for = [&](std::uint32_t g) {
            if (g >= slot_of_group.size()) slot_of_group.resize(g + 1, kNone);
            if (slot_of_group[g] == kNone) slot_of_group[g] = feeder.add_slot(g);
            return slot_of_group[g];
        };
        for (std::size_t begin = 0; begin < run.count; begin += kChunk) {
            const std::size_t end = std::min<std::size_t>(run.count, begin + kChunk);
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t i = run.first + k;
                std::uint32_t g;
                if (has_extra.empty() || !has_extra[i]) {
                    if (by_label[run.label] == kNone) {
                        std::string_view name = c.label_names[run.label];
                        by_label[run.label] = group_for(std::span<const std::string_view>(&name, 1));
                    }
                    g = by_label[run.label];
                } else {
                    names.assign(1, c.label_names[run.label]);
                    for (std::uint32_t l : c.node_extra_labels.at(static_cast<std::uint32_t>(i)))
                        names.push_back(c.label_names[l]);
                    // A node listed twice in its file names that label twice.
                    std::sort(names.begin(), names.end());
                    names.erase(std::unique(names.begin(), names.end()), names.end());
                    g = group_for(names);
                }
                out.group_of[i] = g;
                chunk_slots[k - begin] = slot_for(g);
            }
            feeder.feed(begin, end, chunk_slots.data());
        }
    }
    return out;
}

// The edge groups: one per edge label and endpoint groups.
struct EdgeGrouping {
    struct Key {
        std::uint32_t label;
        std::uint32_t src;
        std::uint32_t tgt;
    };
    std::vector<Key> keys;
    std::vector<GroupSeen> groups;
    // Per edge label: group by src * (node groups) + tgt.
    std::vector<support::HashMap<std::uint64_t, std::uint32_t>> by_endpoints;
};

// Feeds the edges of one run, in id order, to their groups.
void group_run(const csv::CsvEdgeRun& run, const csv::CsvGraphColumns& c, const NodeGrouping& nodes,
               EdgeGrouping& out) {
    const std::uint64_t node_groups = nodes.groups.size();
    RunFeeder feeder(run, out.groups);
    // The run's slot by endpoint groups, through a table when it is small.
    constexpr std::uint64_t kTableLimit = 1 << 12;
    constexpr std::uint32_t kNone = UINT32_MAX;
    const bool tabled = node_groups * node_groups <= kTableLimit;
    std::vector<std::uint32_t> table(tabled ? node_groups * node_groups : 0, kNone);
    support::HashMap<std::uint64_t, std::uint32_t> untabled;
    auto slot_for = [&](std::uint32_t sg, std::uint32_t tg) -> std::uint32_t {
        const std::uint64_t pair = sg * node_groups + tg;
        std::uint32_t* at = nullptr;
        if (tabled) {
            at = &table[pair];
        } else {
            auto [it, fresh] = untabled.try_emplace(pair, kNone);
            at = &it->second;
        }
        if (*at != kNone) return *at;
        // The group may hold edges of an earlier run with the same label.
        auto [it, fresh] = out.by_endpoints[run.label].try_emplace(pair, static_cast<std::uint32_t>(out.groups.size()));
        if (fresh) {
            out.keys.push_back({run.label, sg, tg});
            out.groups.emplace_back();
        }
        *at = feeder.add_slot(it->second);
        return *at;
    };

    std::array<std::uint32_t, kChunk> chunk_slots{};
    const std::uint32_t* src = c.edge_src.data() + run.first;
    const std::uint32_t* tgt = c.edge_tgt.data() + run.first;
    for (std::size_t begin = 0; begin < run.count; begin += kChunk) {
        const std::size_t end = std::min<std::size_t>(run.count, begin + kChunk);
        if (node_groups == 1) {
            const std::uint32_t only = slot_for(0, 0);
            for (std::size_t k = begin; k < end; ++k) chunk_slots[k - begin] = only;
        } else {
            for (std::size_t k = begin; k < end; ++k)
                chunk_slots[k - begin] = slot_for(nodes.group_of[src[k]], nodes.group_of[tgt[k]]);
        }
        feeder.feed(begin, end, chunk_slots.data());
    }
}

}  // namespace

types::Schema infer_csv_schema(const csv::CsvGraphColumns& c) {
    NodeGrouping nodes = group_nodes(c);
    EdgeGrouping edges;
    edges.by_endpoints.resize(c.label_names.size());
    for (const csv::CsvEdgeRun& run : c.edge_runs) group_run(run, c, nodes, edges);

    inf::EdgeGroups edge_groups;
    for (std::size_t g = 0; g < edges.groups.size(); ++g) {
        const EdgeGrouping::Key& k = edges.keys[g];
        inf::EdgeKey key{{c.label_names[k.label]}, nodes.keys[k.src], nodes.keys[k.tgt], true};
        edge_groups.emplace(std::move(key), std::move(edges.groups[g]).to_group());
    }
    inf::NodeGroups node_groups;
    for (std::size_t g = 0; g < nodes.groups.size(); ++g)
        node_groups.emplace(std::move(nodes.keys[g]), std::move(nodes.groups[g]).to_group());
    return inf::schema_from_groups(node_groups, edge_groups);
}

std::vector<auto_index_cache::PairKeys> csv_consecutive_keys(const csv::CsvGraphColumns& c) {
    using auto_index_cache::PairKeys;
    std::vector<PairKeys> out;
    for (const csv::CsvRun& run : c.node_runs) {
        if (run.count == 0) continue;
        const std::string& label = c.label_names[run.label];
        // The label's nodes are the run's when no other node carries it:
        // no other run made under that name, and no node given it by a later
        // file that repeated its key.
        const auto same_label = [&](std::uint32_t l) { return c.label_names[l] == label; };
        const bool alone =
            std::ranges::count_if(c.node_runs, [&](const csv::CsvRun& r) { return same_label(r.label); }) == 1 &&
            std::ranges::none_of(c.node_extra_labels,
                                 [&](const auto& entry) { return std::ranges::any_of(entry.second, same_label); });
        if (!alone) continue;
        for (std::size_t j = 0; j < run.props.size(); ++j) {
            const csv::CsvPropertyColumn& column = run.props[j];
            if (column.type != csv::CsvColumnType::Int64 || column.ints.size() < run.count ||
                column.flags.size() < run.count)
                continue;
            // As the record build finds them: from + i, never passing the
            // largest signed key.
            const auto from = static_cast<std::uint64_t>(column.ints[0]);
            bool consecutive = true;
            for (std::uint32_t i = 0; i < run.count && consecutive; ++i) {
                consecutive = column.flags[i] != 0 && static_cast<std::uint64_t>(column.ints[i]) - from == i &&
                              column.ints[i] >= column.ints[0];
            }
            if (consecutive)
                out.push_back(PairKeys{label, run.prop_names[j], PairKeys::Shape::Consecutive, run.count, from, {}});
        }
    }
    return out;
}

std::expected<CsvDatabaseImport, CsvImportError> import_csv_database(const std::string& csv_dir,
                                                                     const std::filesystem::path& db_path,
                                                                     const CsvBeforeWrite& before_write,
                                                                     const CsvBeforeCommit& before_commit) {
    auto loaded = csv::load_csv_columns(csv_dir);
    if (!loaded) return std::unexpected(CsvImportError{CsvImportStep::Load, std::move(loaded.error())});
    CsvDatabaseImport result{std::move(loaded->report), false};
    if (before_write && !before_write(result.report)) return result;

    store::GraphTypeCatalog catalog;
    catalog.install_default(infer_csv_schema(loaded->columns));
    std::uint64_t graph_id = 0;  // set by the writer before the source's before_commit
    std::function<void()> commit_hook;
    if (before_commit) commit_hook = [&] { before_commit(loaded->columns, graph_id); };
    CsvGraphSource source(loaded->columns, std::move(commit_hook));
    if (auto saved = io::save_graph(source, db_path, &catalog, &graph_id); !saved)
        return std::unexpected(CsvImportError{CsvImportStep::Save, std::move(saved.error())});
    result.written = true;
    return result;
}

}  // namespace kelvra::store
