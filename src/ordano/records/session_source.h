#pragma once
// Where a session was started from, and for a session the agent runs for
// itself (a sub-agent) which internal task it serves.
//
// SessionSource is written by name: "cli", "vscode", "exec", "mcp",
// "unknown", and a sub-agent as {"subagent": <SubAgentSource>}. Any name
// outside the table (another case, the empty text) reads as "unknown";
// "subagent" alone fails, since it needs what it carries. A name given as a
// one-member object carries null (or an empty object where the reader holds
// its input). A missing source in a session record is "vscode".
//
// SubAgentSource is "review", "compact" or {"other": "<free text>"}; an
// unknown name fails listing the three.

#include <string>
#include <variant>

#include "ordano/records/record_rules.h"

namespace ordano {

struct SubAgentSource {
  struct Review {
    QUENLOR_RECORD(Review)
    bool operator==(const Review&) const = default;
  };
  struct Compact {
    QUENLOR_RECORD(Compact)
    bool operator==(const Compact&) const = default;
  };

  std::variant<Review, Compact, std::string> value;
  static constexpr auto union_table = quenlor::codec::externally_tagged("SubAgentSource", {"review", "compact", "other"})
                                          .unit_variant("review")
                                          .unit_variant("compact");
  bool operator==(const SubAgentSource&) const = default;
};

struct SessionSource {
  struct Cli {
    QUENLOR_RECORD(Cli)
    bool operator==(const Cli&) const = default;
  };
  struct Vscode {
    QUENLOR_RECORD(Vscode)
    bool operator==(const Vscode&) const = default;
  };
  struct Exec {
    QUENLOR_RECORD(Exec)
    bool operator==(const Exec&) const = default;
  };
  struct Mcp {
    QUENLOR_RECORD(Mcp)
    bool operator==(const Mcp&) const = default;
  };
  struct Unknown {
    QUENLOR_RECORD(Unknown)
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Cli, Vscode, Exec, Mcp, SubAgentSource, Unknown> value{Vscode{}};
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("SessionSource", {"cli", "vscode", "exec", "mcp", "subagent", "unknown"})
          .unit_variant("cli")
          .unit_variant("vscode")
          .unit_variant("exec")
          .unit_variant("mcp")
          .with_catch_all("unknown");
  bool operator==(const SessionSource&) const = default;
};

// The display text: "review", "compact", or the free text of "other".
std::string sub_agent_source_text(const SubAgentSource& source);
// The display text: the name, a sub-agent as "subagent_" and its text
// ("subagent_review").
std::string session_source_text(const SessionSource& source);

}  // namespace ordano
