// Local shell actions and statuses.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <limits>

#include "ordano/records/local_shell.h"
#include "record_rows.h"

namespace {

using ordano::LocalShellAction;
using ordano::LocalShellExecAction;
using ordano::LocalShellStatus;
using record_rows::check_rows;
using record_rows::kSame;

// Written form of a bare `ls` action. The writer puts out the keys in a fixed order and gives
// unset options as null instead of leaving them out. Inputs that differ on the surface (short,
// reordered, with unknown keys, as an array, or with type 0) can therefore be compared with this
// one text.
constexpr const char* kLs =
    R"({"type":"exec","command":["ls"],"timeout_ms":null,"working_directory":null,"env":null,"user":null})";

// A row holds an input and then either the text it must be written back as or the error it must
// raise. The further columns replace that outcome where another way of reading differs, and kSame
// repeats it. Rows with a repeated field give nullptr there, so they carry no expectation in those
// columns. Repeated fields of the action are errors, but a repeated key inside env keeps the last
// value: A is "1", then "2", and "2" is written.
TEST(LocalShellAction, ReadsAndWritesByTheRules) {
  // In the array form the tag is taken off first and the five fields are counted after it.
  // `["exec",["ls"]]` therefore reports length 1, and seven elements report length 6. An optional
  // field may be missing from an object, but in an array its place must be filled, if only with
  // null. A numeric type is read as an index into the one variant: 0 means exec, 1 is out of
  // range, and -1 is no index at all.
  check_rows<LocalShellAction>({
      {R"({"type":"exec","command":["ls"]})", kLs},
      {R"({"command":["ls"],"timeout_ms":null,"env":null,"user":null,"type":"exec"})", kLs},
      {R"({"type":"exec","command":["git","status"]})",
       R"({"type":"exec","command":["git","status"],"timeout_ms":null,"working_directory":null,"env":null,"user":null})"},
      {R"({"type":"exec","command":[],"env":{},"user":"","working_directory":"/w","timeout_ms":0})",
       R"({"type":"exec","command":[],"timeout_ms":0,"working_directory":"/w","env":{},"user":""})"},
      {R"({"type":"exec","command":["ls"],"timeout_ms":18446744073709551615})",
       R"({"type":"exec","command":["ls"],"timeout_ms":18446744073709551615,"working_directory":null,"env":null,"user":null})",
       kSame, nullptr},
      {R"({"type":"exec","command":["ls"],"timeout_ms":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"exec","command":["ls"],"timeout_ms":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"exec","command":["ls"],"timeout_ms":"5"})", "error: invalid type: string \"5\", expected u64"},
      {R"({"type":"exec","command":["ls"],"shell":"bash","x":{"y":[1]}})", kLs},
      {R"({"type":"Exec","command":["ls"]})", "error: unknown variant `Exec`, expected `exec`"},
      {R"({"type":"EXEC","command":["ls"]})", "error: unknown variant `EXEC`, expected `exec`"},
      {R"({"type":0,"command":["ls"]})", kLs, kSame, "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"type":1,"command":["ls"]})", "error: invalid value: integer `1`, expected variant index 0 <= i < 1", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":-1,"command":["ls"]})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":{},"command":["ls"]})", "error: invalid type: map, expected variant identifier"},
      {R"({"type":"exec","command":[],"env":{"A":"1","A":"2"}})",
       R"({"type":"exec","command":[],"timeout_ms":null,"working_directory":null,"env":{"A":"2"},"user":null})", nullptr,
       nullptr},
      {R"({"command":["ls"]})", "error: missing field `type`"},
      {R"({"type":"exec","type":"exec","command":["ls"]})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"type":"exec"})", "error: missing field `command`"},
      {R"({"type":"exec","command":["ls"],"user":"a","user":"b"})", "error: duplicate field `user`", nullptr, nullptr},
      {R"({"type":"exec","command":null})", "error: invalid type: null, expected a sequence", kSame,
       "error: invalid type: unit value, expected a sequence"},
      {R"({"type":"exec","command":"ls"})", "error: invalid type: string \"ls\", expected a sequence"},
      {R"({"type":"exec","command":["ls",1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"exec","command":[],"env":{"A":1}})", "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"exec","command":[],"env":"A=1"})", "error: invalid type: string \"A=1\", expected a map"},
      {R"({"type":"exec","command":[],"working_directory":5})", "error: invalid type: integer `5`, expected a string"},
      {R"("exec")", "error: invalid type: string \"exec\", expected internally tagged enum LocalShellAction"},
      {R"(["exec",["ls"],null,null,null,null])", kLs},
      {R"(["exec",["ls"],5,"/w",{"A":"1"},"u"])",
       R"({"type":"exec","command":["ls"],"timeout_ms":5,"working_directory":"/w","env":{"A":"1"},"user":"u"})"},
      {R"(["exec",["ls"]])", "error: invalid length 1, expected struct LocalShellExecAction with 5 elements"},
      {R"(["exec",["ls"],null,null,null])", "error: invalid length 4, expected struct LocalShellExecAction with 5 elements"},
      {R"(["exec",["ls"],null,null,null,null,null])", "error: invalid length 6, expected 5 elements in sequence"},
      {"[]", "error: missing field `type`"},
  });
}

// The field is an unsigned 64-bit number, while a BSON integer is signed and ends at
// 9223372036854775807. The JSON read accepts the larger value, and the conversion to BSON reports
// it instead of wrapping or clamping it.
TEST(LocalShellAction, TheLargestUnsignedTimeOutFailsOnlyTheBsonWrite) {
  auto action = quenlor::codec::read_json_text<LocalShellAction>(
      R"({"type":"exec","command":["ls"],"timeout_ms":18446744073709551615})");
  EXPECT_EQ(record_rows::bson_write_failure(action),
            "integer `18446744073709551615` is out of range for a BSON 64-bit integer");
  // This is 2^63 - 1, the largest value a signed 64-bit integer holds, so the same action now
  // converts. It marks the exact edge between the failing and the working write.
  std::get<LocalShellExecAction>(action.value).timeout_ms = 9223372036854775807u;
  const auto document = quenlor::codec::to_bson(action);
  bson_iter_t iter;
  // The search must succeed before the iterator's type can be read, hence the assertion that stops
  // the test.
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "timeout_ms"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_INT64);
  EXPECT_EQ(quenlor::codec::read_bson<LocalShellAction>(document), action);
}

// timeout() limits the applied value to 24 * 60 * 60 * 1000 = 86'400'000 ms and leaves the stored
// field alone. An absent time-out stays absent, and 0 stays a real time-out of zero, not a sign
// for "none".
TEST(LocalShellExecAction, EveryConsumerTakesTheTimeOutCappedAtADay) {
  // The stored side is unsigned and the applied side signed, matching the field and the count that
  // timeout() gives. An empty applied_ms means that no time-out may come back.
  struct Case {
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::int64_t> applied_ms;
  };
  // The rows sit on both sides of the cap: 86'400'000 passes unchanged and 86'400'001 loses one
  // millisecond. 9'223'372'036'854'775'808 is 2^63, which turns negative if cast to signed before
  // it is compared, and would then slip under the cap.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0, 0},
      {5000, 5000},
      {86'400'000, 86'400'000},
      {86'400'001, 86'400'000},
      {9'223'372'036'854'775'808u, 86'400'000},
      {std::numeric_limits<std::uint64_t>::max(), 86'400'000},
  };
  for (const Case& c : cases) {
    LocalShellExecAction action;
    action.timeout_ms = c.timeout_ms;
    const auto applied = action.timeout();
    // Both sides must agree on being present before the values are compared, since the expected
    // optional is dereferenced below without a check of its own.
    ASSERT_EQ(applied.has_value(), c.applied_ms.has_value());
    if (applied) {
      EXPECT_EQ(applied->count(), *c.applied_ms);
    }
    // The record keeps what the model sent.
    EXPECT_EQ(quenlor::codec::read_json_text<LocalShellExecAction>(quenlor::codec::to_json_text(action)).timeout_ms,
              c.timeout_ms);
  }
}

// Names must match in exact case. An object with a single key also names a status, provided its
// value is null; an empty object in that place reads in the first column and fails in the third.
// Unlike the action's type, a number is not taken as an index here.
TEST(LocalShellStatus, ReadsAsAPlainEnumeration) {
  check_rows<LocalShellStatus>({
      {R"("completed")", R"("completed")"},
      {R"("in_progress")", R"("in_progress")"},
      {R"("incomplete")", R"("incomplete")"},
      {R"("In_Progress")", "error: unknown variant `In_Progress`, expected one of `completed`, `in_progress`, `incomplete`"},
      {R"("InProgress")", "error: unknown variant `InProgress`, expected one of `completed`, `in_progress`, `incomplete`"},
      {R"({"incomplete":null})", R"("incomplete")"},
      {R"({"incomplete":{}})", R"("incomplete")", "error: invalid type: map, expected unit"},
      {R"({"incomplete":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"incomplete":{"a":1}})", "error: invalid type: map, expected unit"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"completed":null,"incomplete":null})", "error: invalid value: map, expected map with a single key"},
      {"5", "error: invalid type: integer `5`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map", kSame,
       "error: invalid type: unit value, expected string or map"},
      {"[]", "error: invalid type: sequence, expected string or map"},
  });
}

// Diagnostic text uses the type and enumerator names, with Some and None for options, so
// InProgress appears here where JSON has in_progress.
TEST(LocalShell, DiagnosticText) {
  LocalShellExecAction exec;
  exec.command = {"ls", "-l"};
  exec.timeout_ms = 5;
  EXPECT_EQ(quenlor::codec::debug_text(LocalShellAction{exec}),
            R"(Exec(LocalShellExecAction { command: ["ls", "-l"], timeout_ms: Some(5), working_directory: None, )"
            R"(env: None, user: None }))");
  EXPECT_EQ(quenlor::codec::debug_text(LocalShellStatus::InProgress), "InProgress");
}

}  // namespace
