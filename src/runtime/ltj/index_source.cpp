#include "runtime/ltj/index_source.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>

#include "support/env.hpp"
#include "support/format.hpp"
#include "support/text_form.hpp"

namespace kelvra::runtime::ltj {

namespace {

void trace_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

IndexSourceSettings IndexSourceSettings::from_env() {
    IndexSourceSettings s;
    const std::optional<std::string_view> source = support::env_text("KELVRA_LTJ_SOURCE");
    s.build_only = source && *source == "build";
    const std::optional<std::string_view> persist = support::env_text("KELVRA_LTJ_PERSIST");
    s.persist = !(persist && *persist == "0");
    s.trace = support::env_switch_set("KELVRA_TRACE_OPEN");
    return s;
}

namespace detail {

std::optional<TripleIndex> load_stored(const model::IndexSidecarKey& key,
                                       std::optional<std::span<const std::uint8_t>> image, bool want_compact,
                                       bool trace) {
    if (image) {
        auto decoded = persist::decode(*image, key, want_compact);
        if (decoded) return std::move(*decoded);
        if (trace) trace_line(support::format("  LTJ sidecar bytes not used: {}", decoded.error().to_string()));
    }
    auto read = persist::read_for(key, want_compact);
    if (read) return std::move(*read);
    if (trace && read.error().kind != persist::Reject::Kind::NoSidecar)
        trace_line(support::format("  LTJ sidecar not used: {}", read.error().to_string()));
    return std::nullopt;
}

void persist_built(const TripleIndex& index, const model::IndexSidecarKey& key, bool trace) {
    // A failed write changes nothing but the trace.
    const support::IoResult<void> written = persist::write_for(index, key);
    if (!trace) return;
    if (written) {
        trace_line(support::format("  LTJ sidecar written: {}", persist::path_for(key.path)));
    } else {
        trace_line(support::format("  LTJ sidecar not written: {}", written.error().message));
    }
}

void drop_damaged(const DamagedIndexFile& damaged, bool trace) {
    if (trace) trace_line(support::format("  LTJ sidecar not used: {}", damaged.what()));
    if (!damaged.path().empty()) (void)::unlink(damaged.path().c_str());
}

void trace_succ_tables(std::uint64_t nanos_before) {
    std::string line = "  LTJ succ0 tables: ";
    support::append_float_text(line, static_cast<double>(succ_table_nanos() - nanos_before) / 1e6);
    line += " ms";
    trace_line(line);
}

}  // namespace detail

bool write_after_save(const TripleIndex* held, bool same_edges, const model::IndexSidecarKey& key, bool replace) {
    if (held == nullptr || !same_edges || held->any_direction || held->delta.in_effect() ||
        !held->base_removed.empty())
        return false;
    std::error_code ec;
    if (!replace && std::filesystem::exists(persist::path_for(key.path), ec)) return false;
    const IndexSourceSettings settings = IndexSourceSettings::from_env();
    if (!settings.persist) return false;
    support::IoResult<void> written;
    try {
        written = persist::write_for(*held, key);
    } catch (const DamagedIndexFile& damaged) {
        if (settings.trace) trace_line(support::format("  LTJ sidecar not written after save: {}", damaged.what()));
        return false;
    }
    if (settings.trace) {
        trace_line(written ? support::format("  LTJ sidecar written after save: {}", persist::path_for(key.path))
                           : support::format("  LTJ sidecar not written after save: {}", written.error().message));
    }
    return written.has_value();
}

}  // namespace kelvra::runtime::ltj
