// Reading config.toml's records: the enumeration forms, scalar kinds, the
// tables of profiles, projects, tools, ghost snapshots, history, notices and
// the interface, MCP server entries, providers and telemetry, with the exact
// failure texts and the key path line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

using config_test::read_failure;
using config_test::read_text;

// One row of a failure table. Both members point at string literals, which live as long as the
// program, so a row owns nothing and a vector of rows is cheap to build in place.
struct FailureCase {
  const char* toml;
  const char* message;  // the whole text, key path line included
};

// Runs each row through read_failure and compares the two texts in full, so a changed word, quote
// mark or key path fails the row. A text that unexpectedly reads gives "", which matches no row's
// message, so it fails too. Only TomlReadError is turned into text; an exception of another type
// leaves the loop and ends the test before the remaining rows run.
void expect_failures(const std::vector<FailureCase>& cases) {
  // EXPECT rather than ASSERT lets the later rows run after a mismatch. Every row reports this
  // same source line, so the streamed TOML text is what tells which row failed.
  for (const FailureCase& c : cases) EXPECT_EQ(read_failure(c.toml), c.message) << c.toml;
}

// An enumeration value is either a string with the variant's name or a table whose single key is
// that name. For a variant without data the key's value must be empty, and both forms must give
// the same enumerator.
TEST(ConfigTomlReader, EnumerationsTakeTheirTextOrAOneEntryTable) {
  EXPECT_EQ(read_text("model_verbosity = { high = {} }").model_verbosity, ordano::Verbosity::High);
  // An empty array counts as an empty payload just as an empty table does; `[1]` in the same place
  // is refused in the failure test below.
  EXPECT_EQ(read_text("model_verbosity = { low = [] }").model_verbosity, ordano::Verbosity::Low);
  EXPECT_EQ(read_text("approval_policy = \"never\"").approval_policy, ordano::AskForApproval::Never);
  EXPECT_EQ(read_text("approval_policy = { never = {} }").approval_policy, ordano::AskForApproval::Never);
  EXPECT_EQ(read_text("model_reasoning_summary = \"detailed\"").model_reasoning_summary,
            ordano::ReasoningSummary::Detailed);
  EXPECT_EQ(read_text("forced_login_method = \"api\"").forced_login_method, ordano::ForcedLoginMethod::Api);
  // The key is quoted because a slash is not allowed in a bare TOML key. The map keeps it without
  // the quotes, so the lookup uses plain /p.
  EXPECT_EQ(read_text("[projects.\"/p\"]\ntrust_level = \"untrusted\"").projects->at("/p").trust_level,
            ordano::TrustLevel::Untrusted);
}

// Variant names match exactly: an underscore for a hyphen, a capital letter or a trailing space is
// enough to be refused. The text lists two candidates joined with "or", and three or more after
// "one of", so adding a variant to a two-name enumeration changes the wording as well as the list.
TEST(ConfigTomlReader, EnumerationFailures) {
  // Key paths join the table keys with dots and drop TOML quotes, hence `projects./p.trust_level`.
  // A fault inside the one-entry form is reported at the field, not at the variant key: `{ high =
  // 1 }` ends in `model_verbosity`, not `model_verbosity.high`.
  expect_failures({
      {"sandbox_mode = \"read_only\"",
       "unknown variant `read_only`, expected one of `read-only`, `workspace-write`, `danger-full-access`\n"
       "in `sandbox_mode`"},
      {"approval_policy = \"On-Request\"",
       "unknown variant `On-Request`, expected one of `untrusted`, `on-failure`, `on-request`, `never`\n"
       "in `approval_policy`"},
      {"forced_login_method = \"sso\"", "unknown variant `sso`, expected `zizezad` or `api`\nin `forced_login_method`"},
      {"model_reasoning_summary = \"Detailed\"",
       "unknown variant `Detailed`, expected one of `auto`, `concise`, `detailed`, `none`\n"
       "in `model_reasoning_summary`"},
      {"model_verbosity = {}", "wanted exactly 1 element, found 0 elements\nin `model_verbosity`"},
      {"model_verbosity = { low = {}, high = {} }",
       "wanted exactly 1 element, more than 1 element\nin `model_verbosity`"},
      {"model_verbosity = { high = 1 }", "expected table, found integer\nin `model_verbosity`"},
      {"model_verbosity = { high = { a = 1 } }", "expected empty table\nin `model_verbosity`"},
      {"model_verbosity = { high = [1] }", "expected empty array\nin `model_verbosity`"},
      {"model_verbosity = 3", "invalid type: integer `3`, expected string only\nin `model_verbosity`"},
      {"model_reasoning_summary = 1", "invalid type: integer `1`, expected string only\nin `model_reasoning_summary`"},
      {"model_reasoning_summary = true",
       "invalid type: boolean `true`, expected string only\nin `model_reasoning_summary`"},
      {"approval_policy = { never = {}, untrusted = {} }",
       "wanted exactly 1 element, more than 1 element\nin `approval_policy`"},
      {"[projects.\"/p\"]\ntrust_level = \"Trusted\"",
       "unknown variant `Trusted`, expected `trusted` or `untrusted`\nin `projects./p.trust_level`"},
      {"[projects.\"/p\"]\ntrust_level = \"trusted \"",
       "unknown variant `trusted `, expected `trusted` or `untrusted`\nin `projects./p.trust_level`"},
      {"[profiles.p]\nsandbox_mode = \"full\"",
       "unknown variant `full`, expected one of `read-only`, `workspace-write`, `danger-full-access`\n"
       "in `profiles.p.sandbox_mode`"},
      {"[shell_environment_policy]\ninherit = \"some\"",
       "unknown variant `some`, expected one of `core`, `all`, `none`\nin `shell_environment_policy.inherit`"},
      {"[history]\npersistence = \"save_all\"",
       "unknown variant `save_all`, expected `save-all` or `none`\nin `history.persistence`"},
      {"file_opener = \"vim\"",
       "unknown variant `vim`, expected one of `vscode`, `vscode-insiders`, `windsurf`, `cursor`, `none`\n"
       "in `file_opener`"},
  });
}

// Covers the limits of plain values, what a read leaves behind for keys it does not know, and the
// wording for a value of the wrong kind as against one of the right kind but out of range.
TEST(ConfigTomlReader, ScalarKindsAndRanges) {
  EXPECT_EQ(read_text("model_context_window = -1").model_context_window, -1);  // signed
  // Zero is a legal size and is kept as 0; the lower bound shows in the failure rows, where -1 is
  // refused because the field is unsigned.
  EXPECT_EQ(read_text("project_doc_max_bytes = 0").project_doc_max_bytes, 0u);
  // Unknown keys and unknown tables are skipped without a failure and leave the model as it would
  // be for an empty text. An absent mcp_servers reads as an empty map, while an absent projects
  // table is an empty optional, so callers must test the two differently.
  const auto only_unknown = read_text("bogus = 1\n[other]\nx = \"y\"");
  EXPECT_FALSE(only_unknown.model.has_value());
  EXPECT_TRUE(only_unknown.mcp_servers.empty());
  EXPECT_FALSE(only_unknown.projects.has_value());
  // The provider name is kept as free text at this stage: "x" reads without being checked against
  // a list of providers.
  EXPECT_EQ(read_text("instructions = \"ignored\"\noss_provider = \"x\"").oss_provider, "x");
  // "invalid type" means the wrong TOML kind, "invalid value" the right kind outside the range.
  // Nothing is converted: 1.5 is not cut to 1, and neither 1 nor "yes" stands for true. A bad
  // array element is reported under the array's key without an index, so `notify = [1]` ends in
  // `notify`, while a bad map entry adds its key, as in `profiles.p`.
  expect_failures({
      {"project_doc_max_bytes = -1", "invalid value: integer `-1`, expected usize\nin `project_doc_max_bytes`"},
      {"notify = \"say\"", "invalid type: string \"say\", expected a sequence\nin `notify`"},
      {"notify = [1]", "invalid type: integer `1`, expected a string\nin `notify`"},
      {"model = 5", "invalid type: integer `5`, expected a string\nin `model`"},
      {"hide_agent_reasoning = \"yes\"", "invalid type: string \"yes\", expected a boolean\nin `hide_agent_reasoning`"},
      {"model_context_window = 1.5",
       "invalid type: floating point `1.5`, expected i64\nin `model_context_window`"},
      {"[tui]\nanimations = 1", "invalid type: integer `1`, expected a boolean\nin `tui.animations`"},
      {"tui = 1", "invalid type: integer `1`, expected struct Tui\nin `tui`"},
      {"profiles = 1", "invalid type: integer `1`, expected a map\nin `profiles`"},
      {"[profiles]\np = 1", "invalid type: integer `1`, expected struct ConfigProfile\nin `profiles.p`"},
      {"[features]\nundo = \"on\"", "invalid type: string \"on\", expected a boolean\nin `features.undo`"},
  });
}

// Each path must start at the root, and the stored form has its dot segments resolved. The same
// rule holds for single path fields, lists of paths and fields inside a profile.
TEST(ConfigTomlReader, PathsMustBeAbsoluteAndAreNormalised) {
  // The vector is copied out because read_text returns a temporary that is gone at the end of this
  // statement; a reference into it would dangle.
  const auto roots = read_text("[sandbox_workspace_write]\nwritable_roots = [\"/a/./b/\", \"/tmp/../etc/./hosts\"]")
                         .sandbox_workspace_write->writable_roots;
  // ASSERT stops the test here on a wrong size, since indexing a shorter vector below would be
  // undefined behaviour.
  ASSERT_EQ(roots.size(), 2u);
  // Comparing the stored text shows details such as a leftover trailing slash. "/a/./b/" loses the
  // "." segment and the last slash; in "/tmp/../etc/./hosts" the ".." cancels "tmp", leaving
  // "/etc/hosts".
  EXPECT_EQ(roots[0].native(), "/a/b");
  EXPECT_EQ(roots[1].native(), "/etc/hosts");
  // "~/x" is treated as relative because the tilde is not expanded, and an empty string also
  // counts as not absolute. A value that is not a string fails earlier, with the type text
  // instead.
  expect_failures({
      {"[sandbox_workspace_write]\nwritable_roots = [\"rel/dir\"]",
       "AbsolutePathBuf deserialized without a base path\nin `sandbox_workspace_write.writable_roots`"},
      {"experimental_instructions_file = \"~/x\"",
       "AbsolutePathBuf deserialized without a base path\nin `experimental_instructions_file`"},
      {"[profiles.p]\nexperimental_instructions_file = \"notes.md\"",
       "AbsolutePathBuf deserialized without a base path\nin `profiles.p.experimental_instructions_file`"},
      {"experimental_compact_prompt_file = \"\"",
       "AbsolutePathBuf deserialized without a base path\nin `experimental_compact_prompt_file`"},
      {"experimental_compact_prompt_file = 1",
       "invalid type: integer `1`, expected path string\nin `experimental_compact_prompt_file`"},
  });
  // The system takes a path only up to a NUL byte: "/home\0/project" would
  // name all of /home, so such text is refused rather than cut short.
  expect_failures({
      {"[sandbox_workspace_write]\nwritable_roots = [\"/home\\u0000/project\"]",
       "invalid value: path string with a NUL byte, expected a path without one\n"
       "in `sandbox_workspace_write.writable_roots`"},
      {"experimental_instructions_file = \"/etc/passwd\\u0000.md\"",
       "invalid value: path string with a NUL byte, expected a path without one\nin `experimental_instructions_file`"},
      {"[otel.exporter.otlp-grpc]\nendpoint = \"e\"\ntls = { ca-certificate = \"/\\u0000\" }",
       "invalid value: path string with a NUL byte, expected a path without one\n"
       "in `otel.exporter.otlp-grpc.tls.ca-certificate`"},
  });
  // Setting one key of the table leaves the others at their defaults: no extra roots and both
  // exclude switches false.
  const auto ws = read_text("[sandbox_workspace_write]\nnetwork_access = true").sandbox_workspace_write;
  EXPECT_TRUE(ws->writable_roots.empty());
  EXPECT_TRUE(ws->network_access);
  EXPECT_FALSE(ws->exclude_slash_tmp);
  EXPECT_FALSE(ws->exclude_tmpdir_env_var);
}

// Some fields can be written under two keys. Either key alone fills the same field, so code using
// the model sees one name only.
TEST(ConfigTomlReader, ToolsAndGhostSnapshotAliases) {
  EXPECT_EQ(read_text("[tools]\nweb_search_request = true").tools->web_search, true);
  // web_search_function belongs to web_search_tool, not to web_search; these are two separate
  // fields with one alias each.
  EXPECT_EQ(read_text("[tools]\nweb_search_function = true").tools->web_search_tool, true);
  EXPECT_EQ(read_text("[ghost_snapshot]\nignore_untracked_files_over_bytes = 1024")
                .ghost_snapshot->ignore_large_untracked_files,
            1024);
  EXPECT_EQ(read_text("[ghost_snapshot]\nlarge_untracked_dir_warning_threshold = 50")
                .ghost_snapshot->ignore_large_untracked_dirs,
            50);
  EXPECT_EQ(read_text("[ghost_snapshot]\nignore_large_untracked_files = -5").ghost_snapshot->ignore_large_untracked_files,
            -5);  // kept as written
  // Giving both spellings is refused even when the values agree, as in the first row, so neither
  // has to win. The text names the field by its main key, whichever alias was used, and the path
  // stops at the table.
  expect_failures({
      {"[tools]\nweb_search = true\nweb_search_request = true", "duplicate field `web_search`\nin `tools`"},
      {"[tools]\nweb_search_tool = true\nweb_search_function = false", "duplicate field `web_search_tool`\nin `tools`"},
      {"[ghost_snapshot]\nignore_large_untracked_files = 1\nignore_untracked_files_over_bytes = 2",
       "duplicate field `ignore_large_untracked_files`\nin `ghost_snapshot`"},
      {"[ghost_snapshot]\nignore_large_untracked_dirs = 1\nlarge_untracked_dir_warning_threshold = 2",
       "duplicate field `ignore_large_untracked_dirs`\nin `ghost_snapshot`"},
      {"[tools]\nshell = \"yes\"", "invalid type: string \"yes\", expected a boolean\nin `tools.shell`"},
      {"[profiles.p]\nexperimental_use_tarvik_client = \"yes\"",
       "invalid type: string \"yes\", expected a boolean\nin `profiles.p.experimental_use_tarvik_client`"},
  });
}

// An empty table is treated differently by each record: a bare [tui] or [notice] reads with
// defaults, but a bare [history] fails because persistence has no default.
TEST(ConfigTomlReader, HistoryNoticesAndInterface) {
  const auto history = read_text("[history]\npersistence = \"none\"\nmax_bytes = 0").history;
  EXPECT_EQ(history->persistence, ordano::HistoryPersistence::None);
  EXPECT_EQ(history->max_bytes, 0u);
  const auto tui = read_text("[tui]").tui;
  // The extra parentheses are needed: the macro would otherwise split its arguments at the comma
  // in the template list. Comparing the whole variant checks both the held alternative and its
  // value.
  EXPECT_EQ(tui->notifications.value, (std::variant<bool, std::vector<std::string>>(false)));
  EXPECT_TRUE(tui->animations);
  EXPECT_TRUE(tui->show_tooltips);
  // An empty list stays a list and is not folded into false, so the two settings remain
  // distinguishable.
  EXPECT_EQ(read_text("[tui]\nnotifications = []").tui->notifications.value,
            (std::variant<bool, std::vector<std::string>>(std::vector<std::string>{})));
  // The flag's key must be quoted, because a bare dot in TOML separates nested keys and 5.1 would
  // open a table. The sub-table must come after the flag, since keys written below its header
  // would belong to it.
  const auto notice = read_text("[notice]\n\"hide_zuz-5.1-ordano-max_migration_prompt\" = true\n"
                                "[notice.model_migrations]\na = \"b\"")
                          .notice;
  EXPECT_EQ(notice->hide_zuz_5_1_ordano_max_migration_prompt, true);
  EXPECT_EQ(notice->model_migrations.at("a"), "b");
  // An absent optional never equals a value, so this also proves that the empty table was read as
  // present.
  EXPECT_EQ(read_text("[notice]").notice, ordano::Notice{});
  EXPECT_EQ(read_text("file_opener = \"none\"").file_opener, ordano::UriBasedFileOpener::None);
  // Notifications tries its alternatives as a whole, so a list with a bad element gives the same
  // general text as a plain number and does not name the element.
  expect_failures({
      {"[history]", "missing field `persistence`\nin `history`"},
      {"[history]\npersistence = \"none\"\nmax_bytes = -1", "invalid value: integer `-1`, expected usize\nin `history.max_bytes`"},
      {"[tui]\nnotifications = [1]", "data did not match any variant of untagged enum Notifications\nin `tui.notifications`"},
      {"[tui]\nnotifications = 3", "data did not match any variant of untagged enum Notifications\nin `tui.notifications`"},
  });
}

// The transport follows from the keys present: command selects stdio, url selects streamable HTTP,
// and neither is a failure. Keys of the other transport are refused, while a key unknown to both,
// such as note, is skipped.
TEST(ConfigTomlReader, McpServerEntries) {
  // One text holds four servers, one case each: milliseconds alone, fractional seconds, both
  // start-up keys together, and a zero time-out next to an unknown key.
  const auto servers = read_text(
                           "[mcp_servers.a]\ncommand = \"srv\"\nstartup_timeout_ms = 2500\n"
                           "[mcp_servers.b]\nurl = \"https://x\"\nstartup_timeout_sec = 1.5\ntool_timeout_sec = 0.25\n"
                           "[mcp_servers.c]\ncommand = \"c\"\nstartup_timeout_sec = 10\nstartup_timeout_ms = 1\n"
                           "enabled = false\nenabled_tools = []\n"
                           "[mcp_servers.d]\ncommand = \"d\"\nstartup_timeout_sec = 0\nnote = \"ignored\"\n")
                           .mcp_servers;
  using std::chrono::milliseconds;
  // The field holds a duration, not a count of seconds, despite its name. It can be filled from
  // either key: 2500 ms here, and 1.5 s for server b, which gives 1500 ms.
  EXPECT_EQ(servers.at("a").startup_timeout_sec, milliseconds(2500));
  EXPECT_TRUE(servers.at("a").enabled);
  // std::get throws when the variant holds the other transport, so this line checks the choice of
  // stdio as well as the command.
  EXPECT_EQ(std::get<ordano::McpStdioTransport>(servers.at("a").transport).command, "srv");
  EXPECT_EQ(servers.at("b").startup_timeout_sec, milliseconds(1500));
  EXPECT_EQ(servers.at("b").tool_timeout_sec, milliseconds(250));
  EXPECT_EQ(std::get<ordano::McpStreamableHttpTransport>(servers.at("b").transport).url, "https://x");
  EXPECT_EQ(servers.at("c").startup_timeout_sec, std::chrono::seconds(10));  // seconds win over ms
  EXPECT_FALSE(servers.at("c").enabled);
  // An empty enabled_tools list is kept as set, unlike the disabled_tools key left out, which
  // gives no value. Merging the two would lose the difference between an empty list and no list.
  EXPECT_EQ(servers.at("c").enabled_tools, std::vector<std::string>{});
  EXPECT_FALSE(servers.at("c").disabled_tools.has_value());
  // A zero time-out survives as a real value instead of being read as unset.
  EXPECT_EQ(servers.at("d").startup_timeout_sec, std::chrono::nanoseconds(0));
  // A foreign key is refused for being there at all, even with an empty value such as `args = []`.
  // With both command and url given, command decides and url is the one named. A bad tool time-out
  // is reported at its own key, but a bad start-up time-out at the server's table.
  expect_failures({
      {"[mcp_servers.s]\ncommand = \"x\"\nurl = \"https://x\"", "url is not supported for stdio\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\ncommand = \"x\"\nbearer_token = \"t\"", "bearer_token is not supported for stdio\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\ncommand = \"x\"\nhttp_headers = {}", "http_headers is not supported for stdio\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\nurl = \"https://x\"\nargs = []", "args is not supported for streamable_http\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\nurl = \"https://x\"\nbearer_token = \"t\"",
       "bearer_token is not supported for streamable_http\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\nenabled = false", "invalid transport\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\ncommand = \"x\"\ntool_timeout_sec = -1",
       "cannot convert float seconds to Duration: value is negative\nin `mcp_servers.s.tool_timeout_sec`"},
      {"[mcp_servers.s]\ncommand = \"x\"\nstartup_timeout_sec = -0.5",
       "cannot convert float seconds to Duration: value is negative\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\ncommand = \"x\"\nstartup_timeout_sec = inf",
       "cannot convert float seconds to Duration: value is either too big or NaN\nin `mcp_servers.s`"},
      {"[mcp_servers.s]\ncommand = \"x\"\ntool_timeout_sec = nan",
       "cannot convert float seconds to Duration: value is either too big or NaN\nin `mcp_servers.s.tool_timeout_sec`"},
      // The tool time-out is read first, before the transport is looked at.
      {"[mcp_servers.s]\ntool_timeout_sec = -1",
       "cannot convert float seconds to Duration: value is negative\nin `mcp_servers.s.tool_timeout_sec`"},
      {"[mcp_servers]\ns = 1", "invalid type: integer `1`, expected struct RawMcpServerConfig\nin `mcp_servers.s`"},
  });
}

// Only name is required of a provider; the retry count is unsigned and an omitted wire_api takes
// its default.
TEST(ConfigTomlReader, ProviderEntries) {
  const auto providers =
      read_text("[model_providers.x]\nname = \"X\"\nbase_url = \"https://x/v1\"\nrequest_max_retries = 7\n")
          .model_providers;
  EXPECT_EQ(providers.at("x").name, "X");
  EXPECT_EQ(providers.at("x").wire_api, ordano::WireApi::Chat);  // the default form
  EXPECT_EQ(providers.at("x").request_max_retries, 7u);
  // A missing field is reported at the table that lacks it, whereas a bad value is reported at its
  // own key.
  expect_failures({
      {"[model_providers.x]\nbase_url = \"u\"", "missing field `name`\nin `model_providers.x`"},
      {"[model_providers.x]\nname = \"X\"\nwire_api = \"grpc\"",
       "unknown variant `grpc`, expected `responses` or `chat`\nin `model_providers.x.wire_api`"},
      {"[model_providers.x]\nname = \"X\"\nrequest_max_retries = -1",
       "invalid value: integer `-1`, expected u64\nin `model_providers.x.request_max_retries`"},
  });
}

// Telemetry is read in two steps: read_text gives the table as written, then OtelConfig::from_toml
// fills in what was left out. The defaults checked here belong to the second step.
TEST(ConfigTomlReader, TelemetryTable) {
  const auto none = ordano::OtelConfig::from_toml(read_text("").otel);
  EXPECT_FALSE(none.log_user_prompt);
  EXPECT_EQ(none.environment, "dev");
  EXPECT_TRUE(std::holds_alternative<ordano::OtelExporterKind::None>(none.trace_exporter.value));
  // The exporter uses the one-entry table form with data inside: the header's last part,
  // otlp-http, picks the variant. An environment set to "" is kept and not replaced by "dev", and
  // the certificate path is normalised like other paths.
  const auto http = ordano::OtelConfig::from_toml(
      read_text("[otel]\nenvironment = \"\"\n[otel.exporter.otlp-http]\nendpoint = \"http://c\"\nprotocol = \"json\"\n"
                "tls = { ca-certificate = \"/etc/ssl/../ssl/ca.pem\" }")
          .otel);
  EXPECT_EQ(http.environment, "");
  EXPECT_EQ(http.trace_exporter, http.exporter);  // an equal copy when not set
  const auto& exporter = std::get<ordano::OtelExporterKind::OtlpHttp>(http.exporter.value);
  EXPECT_EQ(exporter.protocol, ordano::OtelHttpProtocol::Json);
  EXPECT_EQ(exporter.tls->ca_certificate->native(), "/etc/ssl/ca.pem");
  // An explicit "none" is not the same as leaving trace_exporter out: it stays None although
  // exporter is set, where an omitted key would have copied the gRPC exporter.
  const auto grpc_none = ordano::OtelConfig::from_toml(
      read_text("[otel]\ntrace_exporter = \"none\"\n[otel.exporter.otlp-grpc]\nendpoint = \"http://c\"").otel);
  EXPECT_TRUE(std::holds_alternative<ordano::OtelExporterKind::None>(grpc_none.trace_exporter.value));
  // Faults inside a variant's data carry the variant in the path, as in
  // `otel.exporter.otlp-http.protocol`. Faults in choosing the variant, such as two entries or an
  // unknown name, stop at `otel.exporter`.
  expect_failures({
      {"[otel.exporter.otlp-http]\nendpoint = \"e\"\nprotocol = \"JSON\"",
       "unknown variant `JSON`, expected `binary` or `json`\nin `otel.exporter.otlp-http.protocol`"},
      {"[otel.exporter.otlp-http]\nendpoint = \"e\"", "missing field `protocol`\nin `otel.exporter.otlp-http`"},
      {"[otel.exporter]\nnone = {}\notlp-http = {}", "wanted exactly 1 element, more than 1 element\nin `otel.exporter`"},
      {"[otel.exporter.otlp-grpc]\nendpoint = \"e\"\ntls = { ca-certificate = \"certs/ca.pem\" }",
       "AbsolutePathBuf deserialized without a base path\nin `otel.exporter.otlp-grpc.tls.ca-certificate`"},
      {"[otel]\nexporter = \"stdout\"", "unknown variant `stdout`, expected one of `none`, `otlp-http`, `otlp-grpc`\nin `otel.exporter`"},
  });
}

}  // namespace
