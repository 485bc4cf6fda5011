// The shell tools' arguments, read from the argument text the model sends.
#include <gtest/gtest.h>

#include "ordano/records/shell_params.h"
#include "record_rows.h"

namespace {

using ordano::SandboxPermissions;
using ordano::ShellCommandToolCallParams;
using ordano::ShellToolCallParams;

template <class T>
std::string read_args(const char* text) {
  try {
    return quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(text));
  } catch (const quenlor::codec::CodecError& error) {
    return "error: " + error.message();
  }
}

struct Case {
  const char* text;
  const char* expected;  // the record written again, or the error with its place
};

TEST(ShellToolCallParams, ReadsFromTheArgumentText) {
  const Case cases[] = {
      {R"({"command":["ls","-l"]})", R"({"command":["ls","-l"]})"},
      {R"( {"command":[]} )", R"({"command":[]})"},
      {R"({"command":["ls"],"timeout":5000})", R"({"command":["ls"],"timeout_ms":5000})"},
      {R"({"command":["ls"],"timeout_ms":18446744073709551615})", R"({"command":["ls"],"timeout_ms":18446744073709551615})"},
      {R"({"command":["ls"],"timeout":5000,"timeout_ms":1})", "error: duplicate field `timeout_ms` at line 1 column 48"},
      {R"({"command":["ls"],"timeout_ms":1,"timeout_ms":2})", "error: duplicate field `timeout_ms` at line 1 column 48"},
      {R"({"command":["ls"],"timeout_ms":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {R"({"command":["ls"],"timeout_ms":1.5})", "error: invalid type: floating point `1.5`, expected u64 at line 1 column 35"},
      {R"({"command":["ls"],"sandbox_permissions":"require_escalated","justification":"needs the network"})",
       R"({"command":["ls"],"sandbox_permissions":"require_escalated","justification":"needs the network"})"},
      {R"({"command":["ls"],"sandbox_permissions":{"use_default":null}})", R"({"command":["ls"],"sandbox_permissions":"use_default"})"},
      {R"({"command":["ls"],"sandbox_permissions":"REQUIRE_ESCALATED"})",
       "error: unknown variant `REQUIRE_ESCALATED`, expected `use_default` or `require_escalated` at line 1 column 60"},
      {R"({"command":["ls"],"sandbox_permissions":5})", "error: invalid type: integer `5`, expected string or map at line 1 column 42"},
      {R"({"command":["ls"],"workdir":null,"justification":null,"sandbox_permissions":null})", R"({"command":["ls"]})"},
      {R"({"command":["ls"],"workdir":"/w","other":{"deep":[1,{"x":null}]}})", R"({"command":["ls"],"workdir":"/w"})"},
      {R"({"command":null})", "error: invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"command":"ls -l"})", "error: invalid type: string \"ls -l\", expected a sequence at line 1 column 19"},
      {R"({"workdir":"/w"})", "error: missing field `command` at line 1 column 16"},
      {R"({"command":["a"],"command":["b"]})", "error: duplicate field `command` at line 1 column 33"},
      {R"({"command":["ls"]} {})", "error: trailing characters at line 1 column 20"},
      {R"({"command":["ls"]}x)", "error: trailing characters at line 1 column 19"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {R"("ls")", "error: invalid type: string \"ls\", expected struct ShellToolCallParams at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_args<ShellToolCallParams>(c.text), c.expected) << c.text;
}

TEST(ShellCommandToolCallParams, ReadsFromTheArgumentText) {
  const Case cases[] = {
      {R"({"command":"ls -l | wc"})", R"({"command":"ls -l | wc"})"},
      {R"({"command":"ls","login":false,"timeout":3})", R"({"command":"ls","login":false,"timeout_ms":3})"},
      {R"({"command":"ls","login":"yes"})", "error: invalid type: string \"yes\", expected a boolean at line 1 column 30"},
      {R"({"command":["ls"]})", "error: invalid type: sequence, expected a string at line 1 column 18"},
      {R"({"login":true})", "error: missing field `command` at line 1 column 14"},
      {R"({"command":"x","timeout_ms":1,"timeout":1})", "error: duplicate field `timeout_ms` at line 1 column 42"},
      {"[]", "error: invalid length 0, expected struct ShellCommandToolCallParams with 6 elements at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_args<ShellCommandToolCallParams>(c.text), c.expected) << c.text;
}

TEST(SandboxPermissions, WritesItsTextAndReadsItBack) {
  EXPECT_EQ(quenlor::codec::to_json_text(SandboxPermissions::UseDefault), R"("use_default")");
  EXPECT_EQ(quenlor::codec::read_json_text<SandboxPermissions>(R"("use_default")"), SandboxPermissions::UseDefault);
  EXPECT_EQ(quenlor::codec::debug_text(SandboxPermissions::RequireEscalated), "RequireEscalated");
  ShellToolCallParams params{{"ls"}, std::nullopt, 5, SandboxPermissions::UseDefault, std::nullopt};
  EXPECT_EQ(quenlor::codec::debug_text(params),
            R"(ShellToolCallParams { command: ["ls"], workdir: None, timeout_ms: Some(5), sandbox_permissions: )"
            R"(Some(UseDefault), justification: None })");
}

}  // namespace

namespace {

// Any u64 the model sends is kept, but what runs is at most 24 hours.
TEST(ShellToolCallParams, TheTimeOutAppliedIsCappedAtADay) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<std::uint64_t> sent;
    std::optional<milliseconds> applied;
  };
  const Case cases[] = {{std::nullopt, std::nullopt},
                        {1500, milliseconds(1500)},
                        {86'400'000, milliseconds(86'400'000)},
                        {86'400'001, milliseconds(86'400'000)},
                        {~std::uint64_t{0}, milliseconds(86'400'000)}};
  for (const auto& c : cases) {
    ordano::ShellToolCallParams shell;
    shell.timeout_ms = c.sent;
    ordano::ShellCommandToolCallParams script;
    script.timeout_ms = c.sent;
    EXPECT_EQ(shell.timeout(), c.applied);
    EXPECT_EQ(script.timeout(), c.applied);
    EXPECT_EQ(shell.timeout_ms, c.sent);
  }
}

}  // namespace
