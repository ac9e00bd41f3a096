// Database files for the store's tests: small graphs written by the storage
// writer into a scratch directory, opened as LazyGraphStore, and helpers that
// damage a written file at a header root.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../pager/temp_dir.hpp"
#include "model/graph.hpp"
#include "model/graph_save.hpp"
#include "pager/bytes.hpp"
#include "pager/pager.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing {

using model::PropertyMap;
using model::Value;
using types::LabelType;

inline LabelType label_set(std::initializer_list<std::string> names) {
    if (names.size() == 0) return LabelType::star();
    std::vector<std::string> v(names);
    return LabelType::from_list(std::span<const std::string>(v));
}

inline std::vector<std::uint32_t> ids(std::initializer_list<std::uint32_t> list) { return list; }

// Collects the columns of a graph, then writes it as a database file.
class GraphBuilder {
public:
    std::uint32_t node(std::string name, LabelType labels, PropertyMap props = {}) {
        node_names_.push_back(std::move(name));
        node_labels_.push_back(std::move(labels));
        node_props_.push_back(std::move(props));
        return static_cast<std::uint32_t>(node_names_.size() - 1);
    }
    std::uint32_t edge(std::string name, std::uint32_t src, std::uint32_t tgt, bool directed, LabelType labels,
                       PropertyMap props = {}) {
        edge_names_.push_back(std::move(name));
        edge_labels_.push_back(std::move(labels));
        edge_props_.push_back(std::move(props));
        src_.push_back(src);
        tgt_.push_back(tgt);
        directed_.push_back(directed);
        return static_cast<std::uint32_t>(edge_names_.size() - 1);
    }

    void write(const std::string& path) const {
        auto graph = model::MemoryGraphStore::from_raw(node_names_, node_labels_, node_props_, edge_names_,
                                                       edge_labels_, edge_props_, src_, tgt_, directed_);
        ASSERT_TRUE(graph.has_value()) << graph.error().to_string();
        auto saved = store::io::save_graph(*graph, path);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
    }

private:
    std::vector<std::string> node_names_;
    std::vector<LabelType> node_labels_;
    std::vector<PropertyMap> node_props_;
    std::vector<std::string> edge_names_;
    std::vector<LabelType> edge_labels_;
    std::vector<PropertyMap> edge_props_;
    std::vector<std::uint32_t> src_;
    std::vector<std::uint32_t> tgt_;
    std::vector<bool> directed_;
};

// The shared small graph:
//   nodes  0 a :Person {name: "Ann", age: 30}   1 b :Person:Admin {name: "Bob"}
//          2 c :City                            3 d (no labels)
//          4 e :Person
//   edges  0 e0 a->b :KNOWS {since: 2020}       1 e1 b~c :NEAR
//          2 e2 c~c :LOOP (undirected loop)     3 e3 d->d :SELF (directed loop)
//          4 e4 a->c :LIVES                     5 e5 a~e :KNOWS
inline GraphBuilder small_graph() {
    GraphBuilder g;
    g.node("a", label_set({"Person"}), PropertyMap{{"name", Value("Ann")}, {"age", Value(30)}});
    g.node("b", label_set({"Person", "Admin"}), PropertyMap{{"name", Value("Bob")}});
    g.node("c", label_set({"City"}));
    g.node("d", label_set({}));
    g.node("e", label_set({"Person"}));
    g.edge("e0", 0, 1, true, label_set({"KNOWS"}), PropertyMap{{"since", Value(2020)}});
    g.edge("e1", 1, 2, false, label_set({"NEAR"}));
    g.edge("e2", 2, 2, false, label_set({"LOOP"}));
    g.edge("e3", 3, 3, true, label_set({"SELF"}));
    g.edge("e4", 0, 2, true, label_set({"LIVES"}));
    g.edge("e5", 0, 4, false, label_set({"KNOWS"}));
    return g;
}

// Sets an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class LazyStoreTest : public ::testing::Test {
protected:
    std::string path(const std::string& name = "db") const { return dir_.file(name); }

    store::LazyGraphStore open_ok(const std::string& p) {
        auto opened = store::LazyGraphStore::open(p);
        if (!opened) throw std::runtime_error("open failed: " + opened.error().message);
        return std::move(*opened);
    }

    // Opens a copy of a file, taken now: how a test reads what a file holds
    // while a store holds the file itself.
    store::LazyGraphStore open_copy(const std::string& p) {
        const std::string copy = p + "-copy" + std::to_string(copies_++);
        std::filesystem::copy_file(p, copy, std::filesystem::copy_options::overwrite_existing);
        return open_ok(copy);
    }

    // Writes the small graph and opens it.
    store::LazyGraphStore open_small() {
        small_graph().write(path());
        return open_ok(path());
    }

    // The header of a file, read through a pager of its own.
    pager::FileHeader header_of(const std::string& p) {
        auto pager = pager::Pager::open_with_cache(p, 4);
        EXPECT_TRUE(pager.has_value());
        return pager->header();
    }

    // Overwrites a u32 or u8 at (page, offset) of a closed file.
    void patch_u32(const std::string& p, std::uint32_t page, std::size_t offset, std::uint32_t value) {
        auto bytes = read_bytes(p);
        ASSERT_LE(std::size_t{page} * pager::kPageSize + offset + 4, bytes.size());
        pager::store_u32(bytes.data() + std::size_t{page} * pager::kPageSize + offset, value);
        write_bytes(p, bytes);
    }
    std::uint32_t read_u32_at(const std::string& p, std::uint32_t page, std::size_t offset) {
        auto bytes = read_bytes(p);
        return pager::load_u32(bytes.data() + std::size_t{page} * pager::kPageSize + offset);
    }

private:
    int copies_ = 0;
    TempDir dir_;
};

}  // namespace kelvra::testing
