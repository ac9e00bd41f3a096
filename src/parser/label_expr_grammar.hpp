// The label expression grammar shared by element patterns and graph-type
// bodies ("|" over "&" over "!", names, the wildcard and parentheses), and the
// nesting bound that every grammar of a statement applies to outside input.
#pragma once

#include <cstddef>
#include <string>

#include "parser/parser.hpp"
#include "types/label_type.hpp"

namespace kelvra::parser {

// The deepest tree a statement may build, in levels. A level is one node of a
// built tree or one pair of grouping parentheses; chains built by loops
// (A|B|C, INT|FLOAT|...) are as deep as they are long.
inline constexpr std::size_t kMaxNestingLevels = 1000;

// "statement nested too deeply (limit 1000 levels)".
std::string nesting_too_deep_message();

// A subtree being built and its height in levels. Grammar rules that track
// nesting take `above`, the levels known to lie above the subtree (the
// caller's levels and enclosing nodes already certain to be built). `above +
// levels` never exceeds the final tree's height, so refusing when it passes
// the limit refuses exactly the trees that are too deep, and recursion, which
// raises `above` at every step, stays bounded by the limit.
template <class T>
struct Levelled {
    T value;
    std::size_t levels = 1;
};

// True when a subtree of `levels` under `above` levels passes the limit.
constexpr bool too_deep(std::size_t above, std::size_t levels) noexcept {
    return above + levels > kMaxNestingLevels;
}

// Parses one label expression at the cursor:
//   pattern := term ("|" term)*        -> Or(left, right), nested to the left
//   term    := factor ("&" factor)*    -> And(left, right), nested to the left
//   factor  := "!" primary | primary   -> Neg(x)
//   primary := Name | "*" | ANY | "(" pattern ")"
// A token that cannot start a primary fails with "expected label, got {}"
// without being consumed. `outer_levels` is the number of levels above the
// expression in the caller's tree; the expression fails with the nesting
// message when those and its own levels exceed kMaxNestingLevels.
ParseResult<types::LabelType> parse_label_expression(Parser& p, std::size_t outer_levels = 0);

}  // namespace kelvra::parser
