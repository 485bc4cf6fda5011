#pragma once
// The words of a failed parse (internal to the parser library): what the
// grammar needed where it got furthest, the token before that place and the
// one found there, e.g.
//
//   expected an expression after ">", found ";"
//   expected ";" or an operator after "O", found "Sell"
//   a string that starts here is never closed
//
// Tokens are cut short, so a phrase never quotes more than 40 bytes of the
// script whatever the script holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zir::parser_detail {

// How many bytes of one token a phrase quotes at most.
inline constexpr std::size_t kMaxQuotedTokenBytes = 20;

// `expected` is a set of the grammar's Expected flags (grammar.h); `pos` a
// byte offset into the parsed text.
std::string describe_parse_failure(std::string_view text, std::size_t pos, std::uint32_t expected);

// The phrase of a parse that ended at the nesting limit.
std::string describe_nesting_failure();

// The phrase of a script whose function definitions would each keep a copy
// of too many names used before them.
std::string describe_outer_names_failure();

}  // namespace zir::parser_detail
