// The environment switches of the join engine's entry, read by the runtime
// that makes the offers; parsed once and kept until the environment changes
// (support::env_cached).
#pragma once

namespace kelvra::runtime::ltj {

struct EntrySettings {
    bool index_fold = true;     // KELVRA_DISABLE_INDEX_FOLD not set
    bool node_sets = true;      // KELVRA_DISABLE_NODE_SETS not set
    bool debug_indexes = false; // KELVRA_DEBUG_INDEXES set
    bool debug_veo = false;     // KELVRA_DEBUG_VEO set
    bool adaptive = true;       // KELVRA_VEO not "simple"
    bool anydir_disabled = false;  // KELVRA_DISABLE_ANYDIR_LTJ set
    // KELVRA_DISABLE_IMPLIED_COMPARISONS not set: a count of the rows without
    // an edge leaves out a node comparison that the missing edge implies.
    bool implied_comparisons = true;
    // KELVRA_DISABLE_BUNDLE_SWEEP not set: a count by elimination reads two
    // edge patterns on one pair of variables in one pass over the index
    // instead of pair by pair.
    bool bundle_sweeps = true;
    static EntrySettings from_env();
};

}  // namespace kelvra::runtime::ltj
