// The compile pipeline of queries (namespace kelvra, at the root of the
// sources): query text and the active graph type in, the optimized query with
// its warnings and the statically-empty verdict out, or a CompileError (the
// parser's message, or every type error of the check). Holds no state between
// calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/query.hpp"
#include "types/variable_type.hpp"

namespace kelvra {

class CompileError {
public:
    enum class Kind : std::uint8_t { Parse, Type };

    static CompileError parse(std::string message) { return CompileError(std::move(message)); }
    static CompileError type(std::vector<std::string> errors) { return CompileError(std::move(errors)); }

    Kind kind() const noexcept { return static_cast<Kind>(error_.index()); }
    // The parser's message; the internal error on a Type error.
    const std::string& parse_message() const;
    // The type errors in the order the checker recorded them; the internal
    // error on a Parse error.
    const std::vector<std::string>& type_errors() const;

    // "Parse error: " and the parser's message, or "Type error: " and the
    // type errors joined by "; ".
    std::string message() const;

    friend bool operator==(const CompileError&, const CompileError&) = default;

private:
    explicit CompileError(std::string message) : error_(std::move(message)) {}
    explicit CompileError(std::vector<std::string> errors) : error_(std::move(errors)) {}

    std::variant<std::string, std::vector<std::string>> error_;
};

struct CompiledQuery {
    // The optimized query, also when it is statically empty.
    syntax::Query query;
    // The checker's warnings, each text once, in order of first occurrence.
    std::vector<std::string> warnings;
    // The query produces no row under the graph type, so the caller answers
    // an empty result without running it. Never set for a query that always
    // answers one row (aggregates only, no GROUP BY), whatever its pattern.
    bool statically_empty = false;
};

using CompileResult = std::expected<CompiledQuery, CompileError>;

// Parses `text`, elaborates the query, type-checks it against `schema` and
// optimizes it.
CompileResult compile_query_with_diagnostics_with(std::string_view text, const types::Schema& schema);
// The same pipeline from an already parsed query (every step after parsing).
CompileResult compile_parsed_query(syntax::Query query, const types::Schema& schema);
// The rewrites after type checking. A query without OPTIONAL MATCH and
// without path prefixes is collapsed into one plain MATCH of the statements'
// joined patterns; otherwise each statement is rewritten in place. Requires
// at least one MATCH statement.
syntax::Query optimize_query(syntax::Query query, const types::Schema& schema);

}  // namespace kelvra
