// `ordano records` end to end: kinds and canonical forms, and the commands
// that build records (new-id, user-message, mcp-output, writable-roots,
// preset, review-from-text), with their output forms, exit codes and
// one-line failures.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

// Starts `ordano records` as a child process and compares what it prints, mostly byte for byte.
// Two small runners start the tool with or without given input, and a table helper sends rows
// through `canon`, checking standard output on success and the error line otherwise. The other
// tests call the runners directly for the commands that build records. Throughout, exit code 1
// means that the input was refused and 2 that the arguments were wrong.
test_support::ToolRun ordano(const std::vector<std::string>& args, const std::string& input) {
  return test_support::run_tool(ORDANO_TOOL, args, &input);
}

// For commands that need no input; run_tool's default stands in for the last argument.
test_support::ToolRun ordano(const std::vector<std::string>& args) { return test_support::run_tool(ORDANO_TOOL, args); }

// One `canon` run. The exit code decides how `out` is read: 0 compares it with standard output,
// any other value with standard error.
struct CanonCase {
  const char* kind;
  const char* input;
  const char* out;  // the line printed, or the failure after "ordano records canon: "
  int exit_code;
};

// N is deduced from the array, so a table can grow without a separate size. The checks are
// EXPECTs, so one failing row does not hide those after it, and each message names the kind and
// input.
template <std::size_t N>
void expect_canon(const CanonCase (&cases)[N]) {
  for (const CanonCase& c : cases) {
    const auto run = ordano({"records", "canon", c.kind}, c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.kind << " " << c.input;
    if (c.exit_code == 0) {
      EXPECT_EQ(run.out, std::string(c.out) + "\n") << c.kind << " " << c.input;
    } else {
      EXPECT_EQ(run.err, std::string("ordano records canon: ") + c.out + "\n") << c.kind << " " << c.input;
    }
  }
}

TEST(OrdanoRecords, KindsListsEveryKindWithItsRecord) {
  const auto run = ordano({"records", "kinds"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto kinds = nlohmann::json::parse(run.out);
  ASSERT_TRUE(kinds.is_array());
  std::vector<std::string> names;
  for (const auto& kind : kinds) names.push_back(kind.at("kind").get<std::string>());
  // Checks for presence, not for an exact list, so further kinds can be added without touching
  // this test. The entry at index 0 is pinned separately below.
  for (const char* wanted : {"mcp-tool", "mcp-content-block", "mcp-call-tool-outcome", "mcp-request-id", "content-item",
                             "web-search-action", "local-shell-action", "local-shell-status", "user-input",
                             "uri-annotation", "reasoning-effort"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
  EXPECT_EQ(kinds.at(0), (nlohmann::json{{"kind", "mcp-tool"}, {"record", "Tool"}}));
}

TEST(OrdanoRecords, CanonPrintsTheCanonicalFormInEachForm) {
  // Three things change on the way to the canonical form: the empty schema gains
  // `"type":"object"`, the numeric `_meta` is dropped, and `inputSchema` is printed ahead of
  // `name`.
  const std::string tool = R"({"name":"t", "inputSchema":{}, "_meta":1})";
  const std::string canonical = R"({"inputSchema":{"type":"object"},"name":"t"})";
  auto run = ordano({"records", "canon", "mcp-tool"}, tool);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, canonical + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ordano({"records", "canon", "mcp-tool", "--to", "value"}, tool).out, canonical + "\n");
  // The printed BSON is text and can be fed back as it stands. Reading it gives the same canonical
  // value, and writing it again gives the same bytes, so a second pass changes nothing.
  const auto bson = ordano({"records", "canon", "mcp-tool", "--to", "bson"}, tool);
  ASSERT_EQ(bson.exit_code, 0) << bson.err;
  EXPECT_EQ(ordano({"records", "canon", "mcp-tool", "--from", "bson"}, bson.out).out, canonical + "\n");
  EXPECT_EQ(ordano({"records", "canon", "mcp-tool", "--from", "bson", "--to", "bson"}, bson.out).out, bson.out);
  // Audio reads as an image block and keeps its three members.
  EXPECT_EQ(ordano({"records", "canon", "mcp-content-block"}, R"({"type":"audio","data":"d","mimeType":"audio/wav"})").out,
            "{\"data\":\"d\",\"mimeType\":\"audio/wav\",\"type\":\"audio\"}\n");
}

TEST(OrdanoRecords, AFailureIsOneLineAndExitOne) {
  auto run = ordano({"records", "canon", "mcp-tool"}, R"({"name":"t"})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // Column 12 is the closing brace of `{"name":"t"}`: a missing field is known only once the
  // object ends.
  EXPECT_EQ(run.err, "ordano records canon: missing field `inputSchema` at line 1 column 12\n");
  // A line break inside the message becomes a space.
  run = ordano({"records", "canon", "reasoning-effort"}, "\"a\\nb\"");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ordano records canon: unknown variant `a b`, expected one of `none`, `minimal`, `low`, `medium`, `high`, "
            "`xhigh` at line 1 column 6\n");
  // A value the output form cannot hold.
  run = ordano({"records", "canon", "local-shell-action", "--to", "bson"},
               R"({"type":"exec","command":["ls"],"timeout_ms":18446744073709551615})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano records canon: integer `18446744073709551615` is out of range for a BSON 64-bit integer\n");
  // Breaks the input rule twice: the letters are not lower-case hex digits, and three characters
  // do not form pairs.
  run = ordano({"records", "canon", "mcp-role", "--from", "bson"}, "XYZ");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano records canon: BSON input must be lower-case hex digits in pairs\n");
  // A number with a fraction part matches no form of the id, even though its value is whole.
  run = ordano({"records", "canon", "mcp-request-id"}, "7.0");
  EXPECT_EQ(run.err, "ordano records canon: data did not match any variant of untagged enum RequestId at line 1 column 3\n");
}

TEST(OrdanoRecords, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> usages = {
      {},
      {"nope"},
      {"records"},
      {"records", "list"},
      {"records", "kinds", "extra"},
      {"records", "canon"},
      {"records", "canon", "mcp-tools"},
      {"records", "canon", "mcp-tool", "--from", "yaml"},
      {"records", "canon", "mcp-tool", "--to"},
      {"records", "canon", "mcp-tool", "--pretty", "x"},
  };
  for (const auto& args : usages) {
    // Each run gets `{}` as input, so a command that wrongly passed the argument checks would have
    // something to read. Standard output must stay empty, so a caller never mistakes a usage error
    // for a result.
    const auto run = ordano(args, "{}");
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  // The kind is an argument, not input, so an unknown one counts as a usage error, and the message
  // points to the command that lists the valid names.
  EXPECT_EQ(ordano({"records", "canon", "mcp-tools"}, "{}").err,
            "ordano records canon: unknown kind 'mcp-tools' (ordano records kinds lists them)\n");
  EXPECT_EQ(ordano({"--help"}).exit_code, 0);
}

TEST(OrdanoRecords, CanonAnswersForTheConversationAndSessionKinds) {
  // The rows cover input that is accepted but rewritten. Members not kept, such as the call's
  // `id`, disappear; `timeout` is read as `timeout_ms`; an unknown tag, including one that differs
  // only in case such as `Message`, becomes `other`. Repeated and trailing slashes collapse, so
  // `//a//b/` gives `/a/b`, while `~/x` fails for want of a base path. `{"never":null}` is the map
  // spelling of the plain string.
  const CanonCase cases[] = {
      {"response-item", R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1","id":"x"})",
       R"({"type":"function_call","name":"shell","arguments":"{}","call_id":"c1"})", 0},
      {"response-item", R"({"type":"Message"})", R"({"type":"other"})", 0},
      {"response-item", R"(["message"])",
       "invalid length 1, expected struct variant ResponseItem::Message with 3 elements at line 1 column 11", 1},
      {"shell-params", R"({"command":["ls"],"timeout":5000})", R"({"command":["ls"],"timeout_ms":5000})", 0},
      {"conversation-id", R"("{0192B3C4-D5E6-7F80-9A1B-2C3D4E5F6A7B}")", R"("0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b")", 0},
      {"sandbox-policy", R"({"type":"workspace-write"})",
       R"({"type":"workspace-write","network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})", 0},
      {"session-source", R"("Exec")", R"("unknown")", 0},
      {"absolute-path", R"("//a//b/")", R"("/a/b")", 0},
      {"absolute-path", R"("~/x")", "AbsolutePathBuf deserialized without a base path at line 1 column 5", 1},
      {"approval-policy", R"({"never":null})", R"("never")", 0},
  };
  expect_canon(cases);
}

TEST(OrdanoRecords, NewIdPrintsAFreshVersionSevenId) {
  const auto first = ordano({"records", "new-id"});
  const auto second = ordano({"records", "new-id"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The fixed 7 is the version digit and `[89ab]` the variant digit of a UUID.
  const std::regex shape(R"(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\}\n)");
  EXPECT_TRUE(std::regex_match(first.out, shape)) << first.out;
  EXPECT_TRUE(std::regex_match(second.out, shape)) << second.out;
  // A version 7 id begins with its creation time in milliseconds. Both lines have the same shape,
  // so comparing them as text compares the ids, and the later run must sort higher.
  EXPECT_LT(first.out, second.out);
  EXPECT_EQ(ordano({"records", "new-id", "x"}).exit_code, 2);
}

TEST(OrdanoRecords, UserMessageAndMcpOutputBuildItems) {
  // Three inputs give two content entries: the skill adds none, and the image that cannot be read
  // turns into text that explains the failure. The command still succeeds, so one bad path does
  // not lose the message.
  auto run = ordano({"records", "user-message"},
                    R"([{"type":"text","text":"a"},{"type":"skill","name":"s","path":"/s"},{"type":"local_image","path":"/nonexistent/x.png"}])");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"a"},{"type":"input_text","text":)"
            R"("Ordano could not read the local image at `/nonexistent/x.png`: failed to read image at /nonexistent/x.png: )"
            R"(No such file or directory"}]})"
            "\n");
  // The escaping happens twice. The error text is first quoted with its quote mark and line break
  // escaped, and that result is then escaped again as a JSON string, hence the runs of
  // backslashes.
  run = ordano({"records", "mcp-output", "c1"}, R"({"Err":"a\"b\n"})");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, R"({"type":"function_call_output","call_id":"c1","output":"err: \"a\\\"b\\n\""})"
                     "\n");
  // An image makes the output a list in place of a string, and its type and data are joined into
  // one data URL: `image/png` and `AAA` give `data:image/png;base64,AAA`.
  run = ordano({"records", "mcp-output", "c2"}, R"({"Ok":{"content":[{"type":"image","data":"AAA","mimeType":"image/png"}]}})");
  EXPECT_EQ(run.out, R"({"type":"function_call_output","call_id":"c2","output":[{"type":"input_image","image_url":"data:image/png;base64,AAA"}]})"
                     "\n");
  run = ordano({"records", "mcp-output", "c3"}, R"({"Maybe":1})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano records mcp-output: unknown variant `Maybe`, expected `Ok` or `Err` at line 1 column 11\n");
  EXPECT_EQ(ordano({"records", "mcp-output"}, "{}").exit_code, 2);
  run = ordano({"records", "user-message"}, R"([{"type":"image"}])");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano records user-message: missing field `image_url` at line 1 column 18\n");
}

TEST(OrdanoRecords, WritableRootsFollowLinksOnRealFolders) {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer and leaves the final name
  // in `pattern`.
  std::string pattern = (std::filesystem::temp_directory_path() / "ordano-tool-XXXXXX").native();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // The tool prints resolved paths, so the expected strings must start from one too, in case the
  // temporary folder lies behind a link.
  const std::filesystem::path dir = std::filesystem::canonical(pattern);
  std::filesystem::create_directories(dir / "ws/.git");
  std::filesystem::create_symlink("/etc", dir / "ws/etc");
  const std::string ws = (dir / "ws").native();
  // Both exclusions matter here: they keep the system's temporary folders out of the answer,
  // leaving the workspace as the single root. Without them, a test folder made under `/tmp` could
  // be writable for another reason.
  const std::string policy = R"({"type":"workspace-write","exclude_slash_tmp":true,"exclude_tmpdir_env_var":true})";
  auto run = ordano({"records", "writable-roots", "--cwd", ws, policy});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[{\"root\":\"" + ws + "\",\"read_only\":[\"" + ws + "/.git\"]}]\n");
  // `src/a.c` was never created; the answer follows from where the path lies, not from whether it
  // exists.
  EXPECT_EQ(ordano({"records", "writable-roots", "--cwd", ws, "--check", ws + "/src/a.c", policy}).out, "{\"writable\":true}\n");
  // By its text this path is inside the workspace, but the link resolves it to `/etc/passwd`,
  // outside the root. A check on the text alone would answer true.
  EXPECT_EQ(ordano({"records", "writable-roots", "--cwd", ws, "--check", ws + "/etc/passwd", policy}).out,
            "{\"writable\":false}\n");
  // Lies under the root, but also under its read-only `.git`, which takes precedence.
  EXPECT_EQ(ordano({"records", "writable-roots", "--cwd", ws, "--check", ws + "/.git/config", policy}).out,
            "{\"writable\":false}\n");
  EXPECT_EQ(ordano({"records", "writable-roots", "--cwd", ws, "--check", ws, R"({"type":"read-only"})"}).out,
            "{\"writable\":false}\n");
  // Tags are matched with their case, so `Read-Only` is refused, not taken as `read-only`.
  run = ordano({"records", "writable-roots", "--cwd", ws, R"({"type":"Read-Only"})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "ordano records writable-roots: unknown variant `Read-Only`, expected one of `danger-full-access`, "
            "`read-only`, `external-sandbox`, `workspace-write` at line 1 column 20\n");
  // `--cwd` and the policy are both required; each of these two runs leaves one out.
  EXPECT_EQ(ordano({"records", "writable-roots", policy}).exit_code, 2);
  EXPECT_EQ(ordano({"records", "writable-roots", "--cwd", ws}).exit_code, 2);
  // remove_all deletes the link itself and does not follow it into `/etc`.
  std::filesystem::remove_all(dir);
}

TEST(OrdanoRecords, PresetPrintsItsOwnForm) {
  // This model supports just `high` and `low`, which makes the effort map in the answer worth
  // checking: `none`, `minimal` and `low` go to `low`, while `medium`, `high` and `xhigh` go to
  // `high`. `medium` is one step from either and goes up.
  const std::string info =
      R"({"slug":"m","display_name":"M","default_reasoning_level":"medium",)"
      R"("supported_reasoning_levels":[{"effort":"high","description":"deep"},{"effort":"low","description":"fast"}],)"
      R"("shell_type":"local","visibility":"hide","minimal_client_version":[0,60,0],"supported_in_api":true,"priority":3,)"
      R"("upgrade":"m2","supports_reasoning_summaries":true,"support_verbosity":false,"truncation_policy":{"mode":"tokens","limit":5},)"
      R"("supports_parallel_tool_calls":true,"reasoning_summary_format":"experimental","experimental_supported_tools":["x"]})";
  const auto run = ordano({"records", "preset"}, info);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The plain `"upgrade":"m2"` expands into an object whose key is the model's own slug. `hide`
  // becomes `"listed":false`, and the description that was not given becomes an empty string, not
  // null.
  EXPECT_EQ(run.out,
            R"({"id":"m","model":"m","display_name":"M","description":"","default_reasoning_level":"medium",)"
            R"("supported_reasoning_levels":[{"effort":"high","description":"deep"},{"effort":"low","description":"fast"}],)"
            R"("is_default":false,"listed":false,"supported_in_api":true,"upgrade":{"target_model":"m2","upgrade_key":"m",)"
            R"("notice_url":null,"notice_text":null,"reasoning_effort_map":{"none":"low","minimal":"low","low":"low",)"
            R"("medium":"high","high":"high","xhigh":"high"}}})"
            "\n");
  const auto bad = ordano({"records", "preset"}, R"({"slug":"m"})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "ordano records preset: missing field `display_name` at line 1 column 12\n");
}

TEST(OrdanoRecords, CanonAnswersForTheEventAndOperationKinds) {
  // Several rows show values being normalized: 1500000000 nanoseconds carry one second over, so 1
  // s becomes 2 s and 500000000 ns, and the unpadded chunk `/w` gains its `==`. Others show
  // limits: a record written as an array must have its full length, a result may not hold both
  // `Ok` and `Err`, and `session_id` does not stand in for `conversation_id`. An `effort` given as
  // null is written back as null, not dropped.
  const CanonCase cases[] = {
      {"review-request", R"({"user_facing_hint":"h"})", "missing field `target` at line 1 column 24", 1},
      {"review-target", R"({"type":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 10", 1},
      {"token-count", "{}", R"({"info":null,"rate_limits":null})", 0},
      {"rate-limit-snapshot", R"({"plan_type":"Pro"})",
       R"({"primary":null,"secondary":null,"credits":null,"plan_type":"unknown"})", 0},
      {"skills-list-entry", R"({"cwd":"/w","skills":[]})", "missing field `errors` at line 1 column 24", 1},
      {"custom-prompt", R"(["a","/p","c"])", "invalid length 3, expected struct CustomPrompt with 5 elements at line 1 column 14", 1},
      {"history-entry", R"({"session_id":"c","ts":1,"text":"t"})", "missing field `conversation_id` at line 1 column 36", 1},
      {"exec-command-output-delta", R"({"call_id":"c","stream":"stdout","chunk":"/w"})",
       R"({"call_id":"c","stream":"stdout","chunk":"/w=="})", 0},
      {"duration", R"({"secs":1,"nanos":1500000000})", R"({"secs":2,"nanos":500000000})", 0},
      {"exec-command-begin", R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"UserShell"})",
       "unknown variant `UserShell`, expected one of `agent`, `user_shell`, `unified_exec_startup`, "
       "`unified_exec_interaction` at line 1 column 90", 1},
      {"file-change", R"({"type":"update","unified_diff":"d"})", R"({"type":"update","unified_diff":"d","move_path":null})", 0},
      {"mcp-tool-call-end", R"({"call_id":"c","invocation":["s","t",null],"duration":[0,0],"result":{"Ok":{"content":[]},"Err":"e"}})",
       "invalid value: map, expected map with a single key at line 1 column 101", 1},
      {"mcp-startup-status", R"({"state":"failed"})", "missing field `error` at line 1 column 18", 1},
      {"submission", R"({"op":{"type":"override_turn_context","effort":null}})",
       R"({"op":{"type":"override_turn_context","effort":null}})", 0},
      {"review-decision", R"("approved_for_session")", R"("approved_for_session")", 0},
  };
  expect_canon(cases);
}

TEST(OrdanoRecords, ReviewFromTextNeverFails) {
  const std::string result =
      R"({"findings":[],"overall_correctness":"patch is correct","overall_explanation":"Fine.","overall_confidence_score":0.9})";
  // The object is found although prose and a code fence surround it, and is printed back
  // unchanged.
  auto run = ordano({"records", "review-from-text"}, "Summary:\n```json\n" + result + "\n```\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, result + "\n");
  // The same object now follows an earlier pair of braces. From the first brace to the last the
  // text is not valid JSON, so the whole of it becomes the explanation, with no findings and a
  // confidence of 0. The exit code stays 0, so a caller gets a review either way.
  run = ordano({"records", "review-from-text"}, "Looks {fine} to me: " + result);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto prose = nlohmann::json::parse(run.out);
  EXPECT_EQ(prose.at("overall_explanation"), "Looks {fine} to me: " + result);
  EXPECT_EQ(prose.at("findings"), nlohmann::json::array());
  EXPECT_EQ(prose.at("overall_confidence_score"), 0.0);
  EXPECT_EQ(ordano({"records", "review-from-text", "extra"}).exit_code, 2);
}

TEST(OrdanoRecords, CanonReadsTaggedEventsAndRecordingLines) {
  // Strictness differs by place, and the rows pin where. `shutdown_complete` ignores an extra
  // member but `context_compacted` refuses it. A repeated `type` is an error in a bare event,
  // while inside a recording line's payload the last one wins, so `error` turns into `warning`. A
  // tag may come after its payload. Absent optional members are written as null or an empty list
  // for some records and left out for others, such as the message of `undo_started`.
  const CanonCase cases[] = {
      {"event", R"({"type":"shutdown_complete","extra":1})", R"({"type":"shutdown_complete"})", 0},
      {"event", R"({"type":"context_compacted","extra":1})",
       "invalid type: map, expected unit struct ContextCompactedEvent at line 1 column 38", 1},
      {"events", R"([{"type":"undo_started"},{"type":"warning","message":"m"}])",
       R"([{"type":"undo_started"},{"type":"warning","message":"m"}])", 0},
      {"event-line", R"({"id":"","msg":{"type":"task_started"}})",
       R"({"id":"","msg":{"type":"task_started","model_context_window":null}})", 0},
      {"rollout-line", R"({"timestamp":"t","type":"event_msg","payload":{"type":"error","message":"m","type":"warning"}})",
       R"({"timestamp":"t","type":"event_msg","payload":{"type":"warning","message":"m"}})", 0},
      {"event", R"({"type":"error","message":"m","type":"warning"})", "duplicate field `type` at line 1 column 47", 1},
      {"rollout-item", R"({"payload":{"message":"m"},"type":"compacted"})", R"({"type":"compacted","payload":{"message":"m"}})", 0},
      {"turn-item", R"({"type":"Reasoning","id":"r","summary_text":[]})",
       R"({"type":"Reasoning","id":"r","summary_text":[],"raw_content":[]})", 0},
      {"plan-args", R"({"plan":[]} x)", "trailing characters at line 1 column 13", 1},
      {"plan-args", R"({"plan":[{"step":"s","status":"pending"}]})",
       R"({"explanation":null,"plan":[{"step":"s","status":"pending"}]})", 0},
  };
  expect_canon(cases);
  // Without its tag an event prints just its own members, so the kind can no longer be told from
  // the output.
  auto run = ordano({"records", "canon", "event", "--untagged"}, R"({"type":"turn_aborted","reason":"replaced"})");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"reason\":\"replaced\"}\n");
  // `undo_started` has no other members here, and the untagged form must still be writable as
  // BSON.
  run = ordano({"records", "canon", "event", "--untagged", "--to", "bson"}, R"({"type":"undo_started"})");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Both inputs are refused for the option, not for their content: `--untagged` is a usage error
  // for these kinds, hence 2 and not 1.
  EXPECT_EQ(ordano({"records", "canon", "warning", "--untagged"}, "{}").exit_code, 2);
  EXPECT_EQ(ordano({"records", "canon", "turn-item", "--untagged"}, "{}").exit_code, 2);
}

TEST(OrdanoRecords, LegacyEventsFollowTheFlagForRawReasoningOnly) {
  // One completed item carries both a summary, S, and raw content, R, so the two runs below differ
  // by the flag alone. When both are shown, the summary comes first.
  const std::string reasoning =
      R"({"type":"item_completed","thread_id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","turn_id":"1",)"
      R"("item":{"type":"Reasoning","id":"r","summary_text":["S"],"raw_content":["R"]}})";
  auto run = ordano({"records", "legacy-events"}, reasoning);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[{\"type\":\"agent_reasoning\",\"text\":\"S\"}]\n");
  run = ordano({"records", "legacy-events", "--show-raw"}, reasoning);
  EXPECT_EQ(run.out,
            "[{\"type\":\"agent_reasoning\",\"text\":\"S\"},{\"type\":\"agent_reasoning_raw_content\",\"text\":\"R\"}]\n");
  // A raw delta is passed on without `--show-raw`; the flag governs the raw content of a completed
  // item, not this event.
  run = ordano({"records", "legacy-events"},
               R"({"type":"reasoning_raw_content_delta","thread_id":"t","turn_id":"u","item_id":"i","delta":"d"})");
  EXPECT_EQ(run.out, "[{\"type\":\"agent_reasoning_raw_content_delta\",\"delta\":\"d\"}]\n");
  // An event with no older counterpart gives an empty list and is not an error.
  EXPECT_EQ(ordano({"records", "legacy-events"}, R"({"type":"warning","message":"m"})").out, "[]\n");
  run = ordano({"records", "legacy-events"}, R"({"type":"warn"})");
  EXPECT_EQ(run.exit_code, 1);
  // rfind with position 0 tests for a prefix, which leaves out the list of variants that ends the
  // message.
  EXPECT_EQ(run.err.rfind("ordano records legacy-events: unknown variant `warn`", 0), 0u);
  EXPECT_EQ(ordano({"records", "legacy-events", "--raw"}, "{}").exit_code, 2);
}

TEST(OrdanoRecords, EventsOfSkipsUnreadableLinesWithTheirNumbers) {
  // Seven lines, one of each sort: a session header, an event, text that is not JSON, a blank
  // line, an event without its payload, a compacted record, and an event with no line break at the
  // end, which must still be read.
  const std::string input =
      "{\"timestamp\":\"t\",\"type\":\"session_meta\",\"payload\":{\"id\":\"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b\","
      "\"timestamp\":\"t\",\"cwd\":\"/w\",\"originator\":\"o\",\"cli_version\":\"1\"}}\n"
      "{\"timestamp\":\"t\",\"type\":\"event_msg\",\"payload\":{\"type\":\"warning\",\"message\":\"A\"}}\n"
      "not json\n"
      "\n"
      "{\"timestamp\":\"t\",\"type\":\"event_msg\"}\n"
      "{\"timestamp\":\"t\",\"type\":\"compacted\",\"payload\":{\"message\":\"c\"}}\n"
      "{\"timestamp\":\"t\",\"type\":\"event_msg\",\"payload\":{\"type\":\"background_event\",\"message\":\"B\"}}";
  const auto run = ordano({"records", "events-of"}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Just the payloads of the two readable event lines come through, in file order; the header and
  // the compacted record are valid but are not events.
  EXPECT_EQ(run.out,
            "[{\"type\":\"warning\",\"message\":\"A\"},{\"type\":\"background_event\",\"message\":\"B\"}]\n");
  EXPECT_EQ(run.err, "line 3: expected ident at line 1 column 2\nline 5: missing field `payload`\n");
  // Empty input still prints a valid, empty array.
  EXPECT_EQ(ordano({"records", "events-of"}, "").out, "[]\n");
}

}  // namespace
