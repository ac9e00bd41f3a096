// The grammar of a graph-type body: the braces around a comma-separated list
// of node types and edge types written as node and edge patterns, with label
// expressions, closed property records and their value types. Produces the
// body's elements as TypeElement values (syntax/type_element.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser.hpp"
#include "syntax/type_element.hpp"
#include "types/descriptor_type.hpp"
#include "types/property_type.hpp"
#include "types/simple_type.hpp"
#include "types/variable_type.hpp"

namespace kelvra::parser {

using syntax::TypeElement;

// Each rule starts at the current token, leaves the cursor after the last
// token it used and returns its result or the message that ends the parse.
// Nested value types and label expressions deeper than kMaxNestingLevels
// (label_expr_grammar.hpp) fail with the nesting message.

// "{" [type_element ("," type_element)*] "}": the elements in written order.
ParseResult<std::vector<TypeElement>> type_body(Parser& p);
// A node type, optionally followed by "-[" filler "]->", "<-[" filler "]-" or
// "~[" filler "]~" and a second node type.
ParseResult<TypeElement> type_element(Parser& p);
// "(" [":" [label expression]] [record] ")"; no variable.
ParseResult<types::DescriptorType> type_node(Parser& p);
// [":" label expression] [record]: the inside of an edge type's brackets.
ParseResult<types::DescriptorType> type_edge_filler(Parser& p);
// "{" [name type ("," name type)*] "}": always a Closed record.
ParseResult<types::PropertyType> type_record_closed(Parser& p);
// Atoms separated by "|", as left-nested unions built without simplifying.
ParseResult<types::SimpleType> schema_simple_type(Parser& p);
// INT, FLOAT, BOOL, STRING, ANY, "*", LIST<T>, [T] or a record value type.
ParseResult<types::SimpleType> schema_simple_type_atom(Parser& p);

}  // namespace kelvra::parser
