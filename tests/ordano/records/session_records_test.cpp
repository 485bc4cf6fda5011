// Session records: where a session came from, its metadata with the git
// details, the turn context, and the small settings they hold.
#include <gtest/gtest.h>

#include "ordano/records/config_enums.h"
#include "ordano/records/session_meta.h"
#include "ordano/records/session_source.h"
#include "ordano/records/turn_context.h"
#include "record_rows.h"

namespace {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// Names are matched exactly, so "CLI" is not "cli", and a plain name that is not known becomes
// `unknown` without an error. That leniency ends at the value: `{"desktop":"x"}` still fails,
// because a name other than `subagent` may only carry null.
TEST(SessionSource, ReadsNamesWithUnknownForTheRest) {
  // `subagent` is the one name that needs a value, so the bare string is refused. Inside it the
  // names are strict again: `Review` is an error and does not turn into `other`. An object must
  // have exactly one member, so both the empty one and the one with two are refused.
  check_rows<SessionSource>({
      {R"("cli")", R"("cli")"},
      {R"("vscode")", R"("vscode")"},
      {R"("exec")", R"("exec")"},
      {R"("mcp")", R"("mcp")"},
      {R"("unknown")", R"("unknown")"},
      {R"("CLI")", R"("unknown")"},
      {R"("")", R"("unknown")"},
      {R"("desktop")", R"("unknown")"},
      {R"({"cli":null})", R"("cli")"},
      {R"({"cli":{}})", R"("cli")", "error: invalid type: map, expected unit"},
      {R"({"cli":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"desktop":null})", R"("unknown")"},
      {R"({"desktop":"x"})", "error: invalid type: string \"x\", expected unit"},
      {R"("subagent")", "error: invalid type: unit variant, expected newtype variant"},
      {R"({"subagent":"review"})", R"({"subagent":"review"})"},
      {R"({"subagent":"compact"})", R"({"subagent":"compact"})"},
      {R"({"subagent":{"other":""}})", R"({"subagent":{"other":""}})"},
      {R"({"subagent":{"other":"triage"}})", R"({"subagent":{"other":"triage"}})"},
      {R"({"subagent":"Review"})", "error: unknown variant `Review`, expected one of `review`, `compact`, `other`"},
      {R"({"subagent":"other"})", "error: invalid type: unit variant, expected newtype variant"},
      {R"({"subagent":{"other":5}})", "error: invalid type: integer `5`, expected a string"},
      {R"({"subagent":null})", "error: invalid type: null, expected string or map", kSame,
       "error: invalid type: unit value, expected string or map"},
      {R"({"cli":null,"mcp":null})", "error: invalid value: map, expected map with a single key"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {"3", "error: invalid type: integer `3`, expected string or map"},
      {"true", "error: invalid type: boolean `true`, expected string or map"},
      {R"(["cli"])", "error: invalid type: sequence, expected string or map"},
  });
}

// The text form is one-way: a free name follows the prefix as it is, so "x y" keeps its space and
// an empty name leaves the bare "subagent_".
TEST(SessionSource, TextForms) {
  // Building the values from JSON keeps the inputs in the form in which sources are stored.
  const auto read = [](const char* json) { return quenlor::codec::read_json_text<SessionSource>(json); };
  EXPECT_EQ(session_source_text(read(R"("cli")")), "cli");
  EXPECT_EQ(session_source_text(read(R"("desktop")")), "unknown");
  EXPECT_EQ(session_source_text(read(R"({"subagent":"review"})")), "subagent_review");
  EXPECT_EQ(session_source_text(read(R"({"subagent":{"other":"x y"}})")), "subagent_x y");
  EXPECT_EQ(session_source_text(read(R"({"subagent":{"other":""}})")), "subagent_");
  // A source nobody has set is `vscode`, not `unknown`. The metadata rows below depend on this
  // when the source is left out.
  EXPECT_EQ(session_source_text(SessionSource{}), "vscode");
  // A plain string held by SubAgentSource is the `other` case and is written under that key.
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(SubAgentSource{std::string("x")})), R"({"other":"x"})");
}

// The metadata as the writer gives it: absent instructions and an absent model provider are
// written as null, while absent git details leave no key at all.
constexpr const char* kMeta =
    R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"2025-01-02T03:04:05.678Z","cwd":"/w",)"
    R"("originator":"ordano","cli_version":"0.0.0","instructions":null,"source":"vscode","model_provider":null})";

// The git details sit beside the metadata keys and not around them, so one object is read for both
// parts.
TEST(SessionMetaLine, FlatMetadataWithOptionalGitDetails) {
  // Inserting at size minus one puts the new member just before the closing brace.
  const std::string with_git = std::string(kMeta).insert(std::string(kMeta).size() - 1, R"(,"git":{"branch":"main"})");
  // Strings built inside the rows live until this whole statement ends, so their c_str() pointers
  // hold while check_rows runs. They would dangle if the rows were moved into a named array first.
  // In the rows, an id of 32 upper-case digits comes back in lower case with hyphens, and a
  // missing source is filled in as `vscode`. A null `git` disappears, but an empty one is kept as
  // `{}`. The array form is refused, even though SessionMeta alone accepts it.
  check_rows<SessionMetaLine>({
      {kMeta, kMeta},
      {R"({"id":"0192B3C4D5E67F809A1B2C3D4E5F6A7B","timestamp":"2025-01-02T03:04:05.678Z","cwd":"/w",)"
       R"("originator":"ordano","cli_version":"0.0.0"})",
       kMeta},
      {R"({"model_provider":null,"source":"vscode","instructions":null,"cli_version":"0.0.0","originator":"ordano",)"
       R"("cwd":"/w","timestamp":"2025-01-02T03:04:05.678Z","id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","extra":[1]})",
       kMeta},
      {with_git.c_str(), with_git.c_str()},
      {(std::string(kMeta).insert(std::string(kMeta).size() - 1, R"(,"git":null)")).c_str(), kMeta},
      {(std::string(kMeta).insert(std::string(kMeta).size() - 1, R"(,"git":{})")).c_str(),
       (std::string(kMeta).insert(std::string(kMeta).size() - 1, R"(,"git":{})")).c_str()},
      {(std::string(kMeta).insert(std::string(kMeta).size() - 1, R"(,"git":{},"git":{})")).c_str(),
       "error: duplicate field `git`", nullptr, nullptr},
      {R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"t","cwd":"/w","originator":"o",)"
       R"("cli_version":"1","instructions":"be brief","source":{"subagent":"compact"},"model_provider":"p"})",
       R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"t","cwd":"/w","originator":"o",)"
       R"("cli_version":"1","instructions":"be brief","source":{"subagent":"compact"},"model_provider":"p"})"},
      {R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"t","cwd":"/w","originator":"o"})",
       "error: missing field `cli_version`"},
      {R"({"id":"x","timestamp":"t","cwd":"/w","originator":"o","cli_version":"1"})",
       "error: invalid UUID length: expected 32, 36, 38 or 45 characters, found 1"},
      {R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"t","cwd":"/w","originator":"o","cli_version":"1","instructions":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"t","cwd":"/w","originator":"o","cli_version":"1","git":"main"})",
       "error: invalid type: string \"main\", expected struct GitInfo"},
      {R"(["0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","t","/w","o","1",null,"cli",null])",
       "error: invalid type: sequence, expected struct SessionMetaLine"},
  });
}

// By position the fields follow the order in which they are written. All eight must be there, even
// those that an object may leave out, so four values fail by their count.
TEST(SessionMeta, AloneAlsoReadsFromItsEightValues) {
  check_rows<SessionMeta>({
      {R"(["0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","2025-01-02T03:04:05.678Z","/w","ordano","0.0.0",null,"vscode",null])",
       kMeta},
      {R"(["0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","t","/w","o"])",
       "error: invalid length 4, expected struct SessionMeta with 8 elements"},
  });
  SessionMeta meta = quenlor::codec::read_json_text<SessionMeta>(kMeta);
  // A lone 0xff byte is not UTF-8. The path can hold it in memory, and the failure comes only when
  // the record is written.
  meta.cwd = std::string("/w/\xff");
  EXPECT_EQ(record_rows::bson_write_failure(meta), "path contains invalid UTF-8 characters");
}

// Absent details leave no key, unlike the nulls in the metadata around them. Output order is
// fixed, so a repository_url given first is still written after the commit_hash. In the array form
// null marks a detail that is absent, which keeps the later ones in their places.
TEST(GitInfo, WritesThePresentDetailsOnly) {
  check_rows<GitInfo>({
      {"{}", "{}"},
      {R"({"commit_hash":null,"branch":null,"repository_url":null})", "{}"},
      {R"({"repository_url":"git@x:y","commit_hash":"abc"})", R"({"commit_hash":"abc","repository_url":"git@x:y"})"},
      {R"(["abc",null,"u"])", R"({"commit_hash":"abc","repository_url":"u"})"},
      {R"({"branch":1})", "error: invalid type: integer `1`, expected a string"},
  });
}

// The writer's own form of a turn without an effort. The rows that leave it out, give it as null
// or list the values by position must all come back to this text.
constexpr const char* kTurn =
    R"({"cwd":"/w","approval_policy":"on-request","sandbox_policy":{"type":"read-only"},"model":"m","summary":"auto"})";

// Only the effort may be missing from an object; leaving out the summary is an error.
TEST(TurnContextItem, WritesEveryKeyButAnAbsentEffort) {
  // In the array form the effort keeps its place and has to be given as null. With five values
  // "auto" lands in the fifth place, is read as an effort and is refused with the list of efforts.
  // Four values end before that place and fail by their count, and a seventh value is an error
  // instead of being ignored.
  check_rows<TurnContextItem>({
      {kTurn, kTurn},
      {R"({"summary":"auto","model":"m","sandbox_policy":{"type":"read-only"},"approval_policy":"on-request","cwd":"/w","effort":null,"x":1})",
       kTurn},
      {R"({"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"danger-full-access"},"model":"m","effort":"high","summary":"none"})",
       R"({"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"danger-full-access"},"model":"m","effort":"high","summary":"none"})"},
      {R"({"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"model":"m"})",
       "error: missing field `summary`"},
      {R"({"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"model":"m","effort":"HIGH","summary":"auto"})",
       "error: unknown variant `HIGH`, expected one of `none`, `minimal`, `low`, `medium`, `high`, `xhigh`"},
      {R"(["/w","on-request",{"type":"read-only"},"m",null,"auto"])", kTurn},
      {R"(["/w","on-request",{"type":"read-only"},"m","auto"])",
       "error: unknown variant `auto`, expected one of `none`, `minimal`, `low`, `medium`, `high`, `xhigh`"},
      {R"(["/w","on-request",{"type":"read-only"},"m"])", "error: invalid length 4, expected struct TurnContextItem with 6 elements"},
      {R"(["/w","on-request",{"type":"read-only"},"m",null,"auto",1])", "error: invalid length 7, expected 6 elements in sequence",
       "error: invalid length 7, expected fewer elements in array"},
      {R"("turn")", "error: invalid type: string \"turn\", expected struct TurnContextItem"},
  });
}

// Unlike the session source, these settings have no fallback: a text that differs in case or by a
// space is an error. An object with the name as its only key and null as its value reads like the
// plain name.
TEST(ConfigEnumerations, TextsAreExactAndOneMemberObjectsRead) {
  check_rows<ReasoningSummary>({
      {R"("detailed")", R"("detailed")"},
      {R"({"none":null})", R"("none")"},
      {R"("Detailed")", "error: unknown variant `Detailed`, expected one of `auto`, `concise`, `detailed`, `none`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
  });
  // With just two choices the error joins them by "or", where longer lists say "expected one of".
  check_rows<ForcedLoginMethod>({
      {R"("api")", R"("api")"},
      {R"("apikey")", "error: unknown variant `apikey`, expected `zizezad` or `api`"},
  });
  // The trailing space is kept and makes the text unknown, so nothing is trimmed before matching.
  check_rows<TrustLevel>({
      {R"("untrusted")", R"("untrusted")"},
      {R"("trusted ")", "error: unknown variant `trusted `, expected `trusted` or `untrusted`"},
  });
  // The first text is the stored lower-case form, the second the enumerator's name as spelled in
  // the code. They differ in case, and the reader above refuses capitalized names, so debug_text
  // must not be used for stored values.
  EXPECT_EQ(reasoning_summary_text(ReasoningSummary::Concise), "concise");
  EXPECT_EQ(quenlor::codec::debug_text(ReasoningSummary::Concise), "Concise");
}

}  // namespace
