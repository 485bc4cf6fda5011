#pragma once
// A local shell call's action (what the model asks the agent to run) and
// the status the model reports for the call. The action's contents are not
// checked here: an empty command or any time-out is read, stored and sent
// again as it came.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ordano/records/record_rules.h"

namespace ordano {

enum class LocalShellStatus { Completed, InProgress, Incomplete };

// The wire text, or a one-member object {"incomplete": null} (or {} where
// the reader holds its input).
constexpr auto enum_table(LocalShellStatus) {
  return quenlor::codec::enumeration<LocalShellStatus>("LocalShellStatus",
                                                       {{LocalShellStatus::Completed, "Completed", "completed"},
                                                        {LocalShellStatus::InProgress, "InProgress", "in_progress"},
                                                        {LocalShellStatus::Incomplete, "Incomplete", "incomplete"}})
      .with_empty_map_as_unit();
}

// The longest time-out a consumer ever applies to a command, whatever the
// model asked for.
inline constexpr std::chrono::milliseconds kMaxLocalShellTimeout = std::chrono::hours(24);

// Every key is always written, an absent value as null; the positional form
// holds all five.
struct LocalShellExecAction {
  std::vector<std::string> command;
  // Kept as the model sent it, the full unsigned range (recordings rely on
  // it); above 2^63 - 1 it cannot be written to BSON. Consumers take
  // timeout(), never this field.
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> working_directory;
  std::optional<std::unordered_map<std::string, std::string>> env;
  std::optional<std::string> user;

  // The time-out to apply: timeout_ms, at most kMaxLocalShellTimeout.
  std::optional<std::chrono::milliseconds> timeout() const {
    if (!timeout_ms) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(kMaxLocalShellTimeout.count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(*timeout_ms < kMax ? *timeout_ms : kMax));
  }

  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(LocalShellExecAction,
                 QUENLOR_FIELD(command, "command"),
                 QUENLOR_FIELD(timeout_ms, "timeout_ms").null_when_absent(),
                 QUENLOR_FIELD(working_directory, "working_directory").null_when_absent(),
                 QUENLOR_FIELD(env, "env").null_when_absent(),
                 QUENLOR_FIELD(user, "user").null_when_absent())
  bool operator==(const LocalShellExecAction&) const = default;
};

// {"type": "exec", <the exec action's keys>}; the JSON integer 0 also names
// the one variant.
struct LocalShellAction {
  std::variant<LocalShellExecAction> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("LocalShellAction", "type", {"exec"})
                                          .with_index_tags()
                                          .newtype_variant("exec", "Exec");
  bool operator==(const LocalShellAction&) const = default;
};

}  // namespace ordano
