// The expression tree of the statement language: `Expr` with its seventeen
// variants, the operators `BinOp` and `UnOp`, and the aggregate payload
// `Aggregator`; their structural equality, deep copy, text and debug forms;
// the operators' typing rules, the type-membership test of constants and the
// read-only analyses (aggregates, subqueries, variables read, aggregate walk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/value.hpp"
#include "syntax/box.hpp"
#include "types/simple_type.hpp"

namespace kelvra::syntax {

class Query;
struct Aggregator;

// Binary operators in their fixed order. The codes 5 to 10 are the
// comparison operators; property predicates and the join engine's filters
// rely on these codes.
enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Mod, Lt, Gt, Le, Ge, Eq, Ne, And, Or, Is, As, In };
inline constexpr std::size_t kBinOpCount = 16;

enum class UnOp : std::uint8_t { Neg, Not };
inline constexpr std::size_t kUnOpCount = 2;

// The comparison that compares (b, a) as `op` compares (a, b): < and >
// swap, as do <= and >=; any other operator is its own mirror.
constexpr BinOp mirrored(BinOp op) noexcept {
    switch (op) {
        case BinOp::Lt: return BinOp::Gt;
        case BinOp::Gt: return BinOp::Lt;
        case BinOp::Le: return BinOp::Ge;
        case BinOp::Ge: return BinOp::Le;
        default: return op;
    }
}

// The text form printed between operands ("+", "MOD", "!=", "and", "TYPED").
std::string_view op_text(BinOp op) noexcept;
// The variant name ("Add", "Ne", "In"), used by debug forms and messages.
std::string_view op_name(BinOp op) noexcept;
// "-" and "not".
std::string_view op_text(UnOp op) noexcept;
// "Neg" and "Not".
std::string_view op_name(UnOp op) noexcept;
// Lt, Gt, Le, Ge, Eq or Ne.
constexpr bool is_comparison(BinOp op) noexcept { return op >= BinOp::Lt && op <= BinOp::Ne; }

// The typing rule of a binary operator: the types its operands must meet and
// its result type; a `Zero` result means the operator is undefined there.
struct BinOpRule {
    types::SimpleType left;
    types::SimpleType right;
    types::SimpleType result;
};

// The typing rule of a unary operator: the operand's type and the result type.
struct UnOpRule {
    types::SimpleType operand;
    types::SimpleType result;
};

// The rule of `op` for operands of the given static types. Nullable shapes
// are built as union(T, Null) and never simplified.
BinOpRule delta(BinOp op, const types::SimpleType& left, const types::SimpleType& right);
// delta(op, Star, Star), computed once per process; the evaluator's form.
const BinOpRule& delta_any(BinOp op);
// Whether values of type `t` can be ordered.
bool orderable(const types::SimpleType& t);
// The rule of a unary operator; it does not depend on the operand type.
const UnOpRule& delta(UnOp op);

// The identity of one subquery node, for caches keyed by subquery. Every
// subquery node built or cloned takes an identity no other node of the
// process has had; moving a node keeps its identity. Identities play no part
// in equality.
struct SubqueryId {
    std::uint64_t value = 0;

    static SubqueryId fresh() noexcept;
    friend auto operator<=>(const SubqueryId&, const SubqueryId&) = default;
};

// Calls a visitor with each aggregate of an expression; a non-owning
// reference to any callable taking `const Aggregator&`.
class AggVisitor {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, AggVisitor>)
    AggVisitor(F& f) noexcept
        : obj_(std::addressof(f)), call_([](const void* obj, const Aggregator& agg) {
              (*static_cast<F*>(const_cast<void*>(obj)))(agg);
          }) {}

    void operator()(const Aggregator& agg) const { call_(obj_, agg); }

private:
    const void* obj_;
    void (*call_)(const void*, const Aggregator&);
};

class Expr {
public:
    // The variants, in their fixed order (the order is the variant index).
    enum class Kind : std::uint8_t {
        Const,
        Var,
        AttrLookup,
        FieldAccess,
        Binop,
        Unop,
        IsNull,
        Coalesce,
        Call,
        Record,
        ValueSubquery,
        Case,
        ListComprehension,
        Type,
        Exists,
        NotExists,
        Agg,
    };
    static constexpr std::size_t kind_count = 17;

    struct Const {
        model::Value value;
        bool operator==(const Const&) const = default;
    };
    struct Var {
        std::string name;
        bool operator==(const Var&) const = default;
    };
    // v.attr: property `attr` of variable `var`.
    struct AttrLookup {
        std::string var;
        std::string attr;
        bool operator==(const AttrLookup&) const = default;
    };
    // A field of a record-valued expression (each ".name" after the first).
    struct FieldAccess {
        Box<Expr> base;
        std::string field;
        bool operator==(const FieldAccess&) const = default;
    };
    struct Binop {
        BinOp op;
        Box<Expr> left;
        Box<Expr> right;
        bool operator==(const Binop&) const = default;
    };
    struct Unop {
        UnOp op;
        Box<Expr> operand;
        bool operator==(const Unop&) const = default;
    };
    // IS NULL, or IS NOT NULL when `negated`.
    struct IsNull {
        Box<Expr> operand;
        bool negated = false;
        bool operator==(const IsNull&) const = default;
    };
    struct Coalesce {
        std::vector<Expr> args;
        bool operator==(const Coalesce&) const = default;
    };
    // A built-in call under its canonical upper-case name.
    struct Call {
        std::string name;
        std::vector<Expr> args;
        bool operator==(const Call&) const = default;
    };
    // A record constructor: field names and value expressions, as written.
    struct Record {
        std::vector<std::pair<std::string, Expr>> fields;
        bool operator==(const Record&) const = default;
    };
    // What the three subquery variants share: the owned body and the node's
    // identity. Equal when the bodies are equal.
    struct Subquery {
        Box<Query> body;
        SubqueryId id = SubqueryId::fresh();
        friend bool operator==(const Subquery& a, const Subquery& b);
    };
    // VALUE { ... }
    struct ValueSubquery : Subquery {};
    // CASE WHEN c THEN r ... [ELSE e] END; each branch is (condition, result).
    struct Case {
        std::vector<std::pair<Expr, Expr>> branches;
        std::optional<Box<Expr>> else_expr;
        bool operator==(const Case&) const = default;
    };
    // [var IN source WHERE filter | body]
    struct ListComprehension {
        std::string var;
        Box<Expr> source;
        std::optional<Box<Expr>> filter;
        Box<Expr> body;
        bool operator==(const ListComprehension&) const = default;
    };
    // A type as an operand (right side of IS and AS, the target of CAST).
    struct Type {
        types::SimpleType type;
        bool operator==(const Type&) const = default;
    };
    // EXISTS { ... }
    struct Exists : Subquery {};
    // NOT EXISTS { ... }
    struct NotExists : Subquery {};
    struct Agg {
        Box<Aggregator> agg;
        bool operator==(const Agg&) const = default;
    };

    using Node = std::variant<Const, Var, AttrLookup, FieldAccess, Binop, Unop, IsNull, Coalesce, Call, Record,
                              ValueSubquery, Case, ListComprehension, Type, Exists, NotExists, Agg>;

    // Const(Null).
    Expr();
    // From any one variant's payload.
    template <AlternativeOf<Node> T>
    Expr(T&& node) : node_(std::forward<T>(node)) {}
    explicit Expr(Node node) noexcept;

    Expr(Expr&& other) noexcept;
    Expr& operator=(Expr&& other) noexcept;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    ~Expr();

    // Builders of each variant.
    static Expr constant(model::Value value);
    static Expr var(std::string name);
    static Expr attr(std::string var, std::string attr);
    static Expr field(Expr base, std::string field);
    static Expr binop(BinOp op, Expr left, Expr right);
    static Expr unop(UnOp op, Expr operand);
    static Expr is_null(Expr operand, bool negated);
    static Expr coalesce(std::vector<Expr> args);
    static Expr call(std::string name, std::vector<Expr> args);
    static Expr record(std::vector<std::pair<std::string, Expr>> fields);
    static Expr value_subquery(Query body);
    static Expr case_(std::vector<std::pair<Expr, Expr>> branches, std::optional<Expr> else_expr);
    static Expr list_comprehension(std::string var, Expr source, std::optional<Expr> filter, Expr body);
    static Expr type(types::SimpleType type);
    static Expr exists(Query body);
    static Expr not_exists(Query body);
    static Expr agg(Aggregator agg);

    Kind kind() const noexcept { return static_cast<Kind>(node_.index()); }
    const Node& node() const noexcept { return node_; }
    Node& node() noexcept { return node_; }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&node_); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&node_); }
    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(node_); }
    // Checked access: another variant throws the internal error.
    template <class T>
    const T& as() const {
        return checked_alternative<T>(node_, [this] { bad_access(); });
    }
    template <class T>
    T& as() {
        return checked_alternative<T>(node_, [this] { bad_access(); });
    }
    // The body of a subquery variant, or null for every other variant.
    const Subquery* subquery() const noexcept;

    // A deep copy sharing nothing with this tree; subquery nodes of the copy
    // take fresh identities.
    Expr clone() const;

    // Structural equality: same variant, equal fields, recursively; constants
    // by value equality (Int 1 and Float 1.0 differ).
    friend bool operator==(const Expr& a, const Expr& b);

    // Text form, as type errors and warnings print it: "((a.x + 1) > 2)",
    // "MOD(n, 3)", "not x", "EXISTS { MATCH (a: *) }".
    void fmt(std::string& out) const;
    std::string to_string() const;
    // Debug form: "Binop { op: Add, left: Var(\"a\"), right: Const(Int(1)) }".
    void debug(std::string& out) const;
    std::string debug_string() const;

    // Whether an `Agg` node occurs, not looking into subqueries.
    bool contains_agg() const noexcept;
    // Whether a subquery node occurs, not looking into aggregate arguments.
    bool contains_subquery() const noexcept;
    // Adds to `out` every variable the expression reads: `Var` names and the
    // variables of property lookups. A comprehension's variable is left out
    // where it is bound (filter and body). Aggregate arguments are not
    // entered. A subquery adds every variable its body mentions: element and
    // path variables of its patterns and the variables read by any of its
    // expressions (aggregate arguments and nested subqueries included); which
    // of them are outer is for the caller to decide.
    void referenced_vars(std::set<std::string>& out) const;
    // Calls `visit(const Aggregator&)` with each aggregate in walk order,
    // entering neither subqueries nor aggregate arguments.
    template <class F>
    void walk_aggs(F&& visit) const {
        walk_aggs_with(AggVisitor(visit));
    }
    void walk_aggs_with(AggVisitor visit) const;

    // Whether the constant `value` belongs to the type `t`.
    static bool value_is_type(const model::Value& value, const types::SimpleType& t);

    // The variant's name as the debug form writes it ("Binop", "Agg").
    static std::string_view kind_name(Kind kind) noexcept;

private:
    [[noreturn]] void bad_access() const;

    Node node_;
};

// Writes the debug form; used by test frameworks to print trees.
std::ostream& operator<<(std::ostream& os, const Expr& e);

enum class GeneralSetKind : std::uint8_t { Count, Sum, Avg, Min, Max, CollectList };
enum class SetQuantifier : std::uint8_t { All, Distinct };

// "COUNT", "SUM", "AVG", "MIN", "MAX", "COLLECT_LIST".
std::string_view kind_text(GeneralSetKind kind) noexcept;
// "Count", ..., "CollectList".
std::string_view kind_name(GeneralSetKind kind) noexcept;

// An aggregate function: COUNT(*) or a set function over one argument.
struct Aggregator {
    struct CountStar {
        bool operator==(const CountStar&) const = default;
    };
    struct GeneralSet {
        GeneralSetKind kind = GeneralSetKind::Count;
        SetQuantifier quantifier = SetQuantifier::All;
        Expr expr;
        bool operator==(const GeneralSet&) const = default;
    };

    std::variant<CountStar, GeneralSet> node;

    static Aggregator count_star() { return Aggregator{CountStar{}}; }
    static Aggregator general_set(GeneralSetKind kind, SetQuantifier quantifier, Expr expr);

    bool is_count_star() const noexcept { return node.index() == 0; }
    const GeneralSet* general() const noexcept { return std::get_if<GeneralSet>(&node); }

    Aggregator clone() const;
    bool operator==(const Aggregator&) const = default;

    // "COUNT(*)", "SUM(a.x)", "COUNT(DISTINCT a.x)" (ALL is never written).
    void fmt(std::string& out) const;
    std::string to_string() const;
    // "CountStar", "GeneralSet { kind: Count, quantifier: All, expr: Var(\"a\") }".
    void debug(std::string& out) const;
    std::string debug_string() const;
};

// Copies a list of expressions deeply.
std::vector<Expr> clone_all(const std::vector<Expr>& exprs);

}  // namespace kelvra::syntax
