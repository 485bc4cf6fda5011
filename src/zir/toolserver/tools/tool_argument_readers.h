#pragma once
// Field readers the strategy tools' argument records share, so a count and a
// folder are refused with the same words in every tool:
//   read_count  null: absent; a whole number of 0 or more; "invalid value:
//               integer `-1`, expected usize", "invalid type: floating point
//               `2.5`, expected usize"
//   read_path   null: absent; a string; "invalid type: ..., expected path string"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/codec/content.h"
#include "common/codec/read_rules.h"

namespace zir::toolserver::tool_argument_readers {

inline void read_count(quenlor::codec::Content& c, std::optional<std::uint64_t>& out,
                       const quenlor::codec::ReadContext& ctx) {
  if (c.kind() == quenlor::codec::Content::Kind::Null) {
    out.reset();
    return;
  }
  out = quenlor::codec::read_unsigned(c, ctx, std::numeric_limits<std::uint64_t>::max(), "usize");
}

inline void read_path(quenlor::codec::Content& c, std::optional<std::string>& out,
                      const quenlor::codec::ReadContext& ctx) {
  if (c.kind() == quenlor::codec::Content::Kind::Null) {
    out.reset();
    return;
  }
  if (c.kind() != quenlor::codec::Content::Kind::String) quenlor::codec::throw_invalid_type(ctx, c, "path string");
  std::string text;
  quenlor::codec::read_text(c, text, ctx);
  out = std::move(text);
}

}  // namespace zir::toolserver::tool_argument_readers
