// `ordano models`, `ordano auth` and `ordano identity` end to end, against
// build/tests/fake-model-api started on 127.0.0.1 by the tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ordano/auth/token_data.h"
#include "support/fake_model_api_process.h"
#include "support/bounded_child.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"


namespace {

using nlohmann::json;

// The tests run the real tool against a local fake server whose answers are scripted per route,
// then check both what the tool printed and the requests the fake recorded. ToolFixture supplies
// an agent home and unsets variables that would let the machine's own settings in;
// ModelToolFixture adds a prompt file, an API key and a provider entry. Order matters: the fake
// must be running before its address can go into a variable or the configuration, and both must be
// set before the tool starts.
test_support::ToolRun run_models_tool(const std::vector<std::string>& args, const std::string* input = nullptr) {
  return test_support::run_tool(ORDANO_TOOL, args, input);
}

using FakeModelApi = test_support::FakeModelApiProcess;

// Builds the three dot-separated parts of a JWT. The middle one carries the claims in base64url;
// the header and signature are mere fillers. The email goes in unescaped, so it must not contain a
// quote or a backslash.
std::string id_token(const std::string& email) {
  const std::string payload = R"({"email":")" + email + "\"}";
  return "h." + ordano::encode_base64_url(payload) + ".s";
}

// The member order is needed: the folder comes first, the home is made inside it, and then the
// variable is set to that home's path.
struct ToolFixture : ::testing::Test {
  test_support::TempFolder folder;
  std::filesystem::path home = folder.folder("home");
  test_support::ScopedEnv home_env{"QUENLOR_HOME", home.string()};
  test_support::ScopedEnv no_key{"ORDANO_API_KEY", std::nullopt};
  test_support::ScopedEnv no_managed{"ORDANO_MANAGED_CONFIG_PATH", std::nullopt};

  // The access and refresh tokens both contain "secret", so one search of the output finds a leak
  // of either. The caller picks last_refresh, and with it how old the login looks.
  std::string login_record(const std::string& last_refresh) {
    return R"({"tokens":{"id_token":")" + id_token("me@x.y") +
           R"(","access_token":"secret-access","refresh_token":"secret-refresh","account_id":"acct-9"},"last_refresh":")" +
           last_refresh + "\"}";
  }
};

TEST_F(ToolFixture, ModelsListRefreshFetchesTheCatalogueOnce) {
  folder.file("home/config.toml", "[features]\nremote_models = true\n");
  // Each route maps to a list of answers, here a single one: an empty catalogue with an etag.
  const json script = {{"routes",
                        {{"GET /v1/models",
                          {{{"status", 200},
                            {"headers", {{"etag", "v7"}}},
                            {"body", {{"models", json::array()}}}}}}}}};
  FakeModelApi api(folder, script);
  test_support::ScopedEnv base("ZAZERO_BASE_URL", api.url() + "/v1");
  const auto run = run_models_tool({"models", "list", "--refresh"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json presets = json::parse(run.out);
  ASSERT_EQ(presets.size(), 3u) << "an empty catalogue leaves the API presets of the built-in list";
  EXPECT_TRUE(presets[0]["is_default"].get<bool>());
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/models");
  EXPECT_EQ(requests[0]["query"]["client_version"], "99.99.99");
  EXPECT_EQ(requests[0]["headers"]["originator"], "ordano_cli_rs");
  EXPECT_TRUE(std::filesystem::exists(home / "models_cache.json"));
  // Even with --refresh the second run is served from the cache file, so the request count below
  // stays at one.
  EXPECT_EQ(run_models_tool({"models", "list", "--refresh"}).exit_code, 0);
  EXPECT_EQ(api.requests().size(), 1u) << "the cache answers within its lifetime";
}

TEST_F(ToolFixture, ModelsFamilyAndDefault) {
  const auto family = run_models_tool({"models", "family", "zuz-5.1-ordano-max-x"});
  ASSERT_EQ(family.exit_code, 0) << family.err;
  const json f = json::parse(family.out);
  EXPECT_EQ(f["supports_parallel_tool_calls"], false);
  EXPECT_EQ(f["usable_context_tokens"], 258400);
  EXPECT_EQ(json::parse(run_models_tool({"models", "default"}).out)["model"], "zuz-5.1-ordano-max");
  EXPECT_EQ(run_models_tool({"models", "family"}).exit_code, 2);
}

// A slug only the remote catalogue knows takes its entry there, as in a
// session: the cached catalogue answers without another fetch.
TEST_F(ToolFixture, ModelsFamilyAppliesTheCachedCatalogue) {
  folder.file("home/config.toml", "[features]\nremote_models = true\n");
  const json remote = json::parse(R"({"slug": "remote-only-7", "display_name": "remote-only-7", "description": "d",
    "default_reasoning_level": "high", "supported_reasoning_levels": [], "shell_type": "shell_command",
    "visibility": "list", "minimal_client_version": [0, 62, 0], "supported_in_api": true, "priority": 0,
    "upgrade": null, "base_instructions": "remote instructions", "supports_reasoning_summaries": true,
    "support_verbosity": false, "default_verbosity": null, "apply_patch_tool_type": "freeform",
    "truncation_policy": {"mode": "tokens", "limit": 10000}, "supports_parallel_tool_calls": true,
    "context_window": 12345, "reasoning_summary_format": "experimental", "experimental_supported_tools": []})");
  const json script = {{"routes", {{"GET /v1/models", {{{"status", 200}, {"body", {{"models", {remote}}}}}}}}}};
  FakeModelApi api(folder, script);
  test_support::ScopedEnv base("ZAZERO_BASE_URL", api.url() + "/v1");
  // This run fetches the catalogue and writes the cache that the family command reads next.
  // Without it the slug would have no entry to take.
  ASSERT_EQ(run_models_tool({"models", "list", "--refresh"}).exit_code, 0);
  const auto family = run_models_tool({"models", "family", "remote-only-7"});
  ASSERT_EQ(family.exit_code, 0) << family.err;
  const json f = json::parse(family.out);
  EXPECT_EQ(f["context_window"], 12345);
  EXPECT_EQ(f["supports_parallel_tool_calls"], true);
  EXPECT_EQ(f["default_reasoning_effort"], "high");
  EXPECT_EQ(f["base_instructions"], "remote instructions");
  EXPECT_EQ(api.requests().size(), 1u) << "the cache answers within its lifetime";
  // Without the feature the catalogue is not applied.
  folder.file("home/config.toml", "[features]\nremote_models = false\n");
  // The cache file is still in the home, so a different context window can come only from the
  // feature being switched off.
  const json plain = json::parse(run_models_tool({"models", "family", "remote-only-7"}).out);
  EXPECT_NE(plain["context_window"], 12345);
}

TEST_F(ToolFixture, AuthStoreShowTokenAndRefreshAgainstTheFakeTokenEndpoint) {
  // Two answers for one route, used in turn: the first refresh succeeds, the second is refused as
  // expired.
  const json script = {
      {"routes",
       {{"POST /oauth/token",
         {{{"status", 200}, {"body", {{"access_token", "secret-new"}, {"id_token", id_token("new@x.y")}}}},
          {{"status", 401}, {"body", {{"error", {{"code", "REFRESH_TOKEN_EXPIRED"}}}}}}}}}}};
  FakeModelApi api(folder, script);
  test_support::ScopedEnv endpoint("ORDANO_REFRESH_TOKEN_URL_OVERRIDE", api.url() + "/oauth/token");
  // The old date makes the stored token stale, so the first "auth token" has to refresh it.
  const std::string record = login_record("2020-01-01T00:00:00Z");
  ASSERT_EQ(run_models_tool({"auth", "store", "--mode", "file"}, &record).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat((home / "auth.json").c_str(), &st), 0);
  // The mask keeps the permission bits alone; 0600 means that the owner can read and write and
  // nobody else can do either.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto show = run_models_tool({"auth", "show", "--mode", "file"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  // The email is read out of the id token's middle part. That part names no plan, hence the null.
  EXPECT_EQ(json::parse(show.out),
            json::parse(R"({"mode":"ZizeZAD","account_id":"acct-9","email":"me@x.y","plan":null,"last_refresh":"2020-01-01T00:00:00Z"})"));
  EXPECT_EQ(show.out.find("secret"), std::string::npos);

  const auto token = run_models_tool({"auth", "token", "--mode", "file"});
  ASSERT_EQ(token.exit_code, 0) << token.err;
  EXPECT_EQ(json::parse(token.out)["refreshed"], true);
  // at() throws when no request was recorded, which fails the test instead of reading past the
  // end.
  const auto sent = api.requests().at(0);
  EXPECT_EQ(sent["body"]["refresh_token"], "secret-refresh");
  EXPECT_EQ(sent["body"]["grant_type"], "refresh_token");
  // Asked again because the struct still holds the earlier answer, and a save that writes a new
  // file could give it wider permissions.
  ASSERT_EQ(::stat((home / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "still private after the refresh's save";
  // The refresh stored a new date, so the token now counts as fresh. No request is sent, which
  // leaves the scripted 401 for the next command.
  EXPECT_EQ(json::parse(run_models_tool({"auth", "token", "--mode", "file"}).out)["refreshed"], false);

  // Unlike "auth token", this refreshes however fresh the login is, and so runs into the 401.
  const auto refused = run_models_tool({"auth", "refresh", "--mode", "file"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Your access token could not be refreshed because your refresh token has expired. Please log out "
                             "and sign in again."),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("secret"), std::string::npos);
}

TEST_F(ToolFixture, RefreshTokenIsNeverSentToAPlainRemoteAddress) {
  // The host is remote and the scheme is plain http. The fake in the test before also speaks plain
  // http but is accepted, because it listens on loopback.
  test_support::ScopedEnv endpoint("ORDANO_REFRESH_TOKEN_URL_OVERRIDE", "http://tokens.example.com/oauth/token");
  const std::string record = login_record("2020-01-01T00:00:00Z");
  ASSERT_EQ(run_models_tool({"auth", "store", "--mode", "file"}, &record).exit_code, 0);
  const auto run = run_models_tool({"auth", "refresh", "--mode", "file"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("refusing refresh token endpoint http://tokens.example.com/oauth/token: not https or loopback"),
            std::string::npos)
      << run.err;
}

TEST_F(ToolFixture, IdentityNamesTheTerminal) {
  // The space must come out as an underscore, since the name ends the user agent string, where a
  // space separates parts.
  test_support::ScopedEnv program("TERM_PROGRAM", "Some Term");
  // The tests may themselves run inside tmux, whose variables could change the terminal that is
  // reported.
  test_support::ScopedEnv no_tmux("TMUX", std::nullopt);
  test_support::ScopedEnv no_pane("TMUX_PANE", std::nullopt);
  test_support::ScopedEnv override_env("ORDANO_INTERNAL_ORIGINATOR_OVERRIDE", std::nullopt);
  const auto run = run_models_tool({"identity"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json id = json::parse(run.out);
  EXPECT_EQ(id["originator"], "ordano_cli_rs");
  EXPECT_EQ(id["terminal"], "Some_Term");
  EXPECT_TRUE(id["user_agent"].get<std::string>().ends_with(") Some_Term"));
}


// `ordano model`: a prompt file through the model client against the fake.
struct ModelToolFixture : ToolFixture {
  // Base members are built before these, so the folder is ready here. The path is left changeable
  // because one test puts a prompt of its own in its place.
  std::string prompt = folder.file("prompt.json",
                                   R"({"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],)"
                                   R"("tools":[],"parallel_tool_calls":false,"base_instructions_override":"be brief","output_schema":null})")
                           .string();
  // The base fixture has unset this variable by now; setting it here, afterwards, is what makes
  // the key reach the tool.
  test_support::ScopedEnv key{"ORDANO_API_KEY", "sk-tool"};
  // Rewrites the whole configuration file, dropping anything added since the last call. With no
  // request retries, a run's requests can be counted one by one.
  void provider(const std::string& url) {
    folder.file("home/config.toml", "model = \"unknown-model\"\nmodel_provider = \"fake\"\n[model_providers.fake]\nname = \"fake\"\n"
                                    "base_url = \"" + url + "/v1\"\nwire_api = \"responses\"\nrequest_max_retries = 0\n");
  }
  // Parsing throws on a line that is not JSON, so stray text in the output fails the test.
  static std::vector<json> lines(const std::string& out) {
    std::vector<json> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) v.push_back(json::parse(line));
    return v;
  }
};

TEST_F(ModelToolFixture, StreamPrintsOneLinePerEvent) {
  const json script = {{"routes",
                        {{"POST /v1/responses",
                          {{{"sse",
                             {{{"type", "response.created"}, {"response", json::object()}},
                              {{"type", "response.output_text.delta"}, {"delta", "Hel"}},
                              {{"type", "response.completed"}, {"response", {{"id", "r1"}}}}}}}}}}}};
  FakeModelApi api(folder, script);
  provider(api.url());
  const auto run = run_models_tool({"model", "stream", "--prompt", prompt});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto events = lines(run.out);
  // Three events are scripted and four lines come out, because a rate_limits line is printed
  // first. That moves the text delta to index 2 and the completion to index 3.
  ASSERT_EQ(events.size(), 4u) << run.out;
  EXPECT_EQ(events[0]["type"], "rate_limits");
  EXPECT_EQ(events[2]["delta"], "Hel");
  EXPECT_EQ(events[3]["response_id"], "r1");
  const auto sent = api.requests().at(0);
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer sk-tool");
  EXPECT_EQ(sent["body"]["instructions"], "be brief");
  // No conversation id was given on the command line, so the tool picks one and must send the same
  // value in both headers.
  EXPECT_EQ(sent["headers"]["conversation_id"], sent["headers"]["session_id"]);
}

TEST_F(ModelToolFixture, StreamEndsWithTheErrorLine) {
  const json script = {{"routes",
                        {{"POST /v1/responses",
                          {{{"sse",
                             {{{"type", "response.failed"},
                               {"response", {{"error", {{"code", "rate_limit_exceeded"}, {"message", "try again in 250ms"}}}}}}}}}}}}}};
  FakeModelApi api(folder, script);
  provider(api.url());
  const auto run = run_models_tool({"model", "stream", "--prompt", prompt});
  EXPECT_EQ(run.exit_code, 1);
  // The events seen before the failure are printed too, so the error is looked for on the last
  // line.
  const auto events = lines(run.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "error");
  EXPECT_EQ(events.back()["kind"], "Stream");
  // The delay is taken out of the message text, "try again in 250ms".
  EXPECT_EQ(events.back()["retry_delay_ms"], 250);
}

TEST_F(ModelToolFixture, StreamAndCompactReportTelemetryInTheParentsTrace) {
  const json text = {{"sse",
                      {{{"type", "response.output_text.delta"}, {"delta", "Hel"}},
                       {{"type", "response.completed"}, {"response", {{"id", "r1"}}}}}}};
  // The compact route answers with one plain JSON body, not with an event stream.
  const json compacted = {{"body", {{"output", json::array({{{"type", "compaction"}, {"encrypted_content", "e"}}})}}}};
  FakeModelApi api(folder, {{"routes", {{"POST /v1/responses", {text}}, {"POST /v1/responses/compact", {compacted}}}}});
  provider(api.url());
  const std::string parent_trace = "0af7651916cd43dd8448eb211c80319c";
  // The events checked below are read from standard error, so the log level must let them through.
  test_support::ScopedEnv log_level{"QUENLOR_LOG", "trace"};
  test_support::ScopedEnv state{"TRACESTATE", "vendor=1"};
  struct Case {
    std::string traceparent;
    bool continued;
  };
  // A traceparent is version, trace id, parent span id and flags. A later version such as 01 may
  // carry extra fields, version 00 may not, and ff is not a valid version; hence two parents are
  // continued and two are ignored.
  const Case cases[] = {
      {"00-" + parent_trace + "-b7ad6b7169203331-01", true},
      {"01-" + parent_trace + "-b7ad6b7169203331-01-later-fields", true},
      {"00-" + parent_trace + "-b7ad6b7169203331-01-extra", false},
      {"ff-" + parent_trace + "-b7ad6b7169203331-01", false},
  };
  // One fake serves all four cases and both commands, so its list grows to eight requests. This
  // counts those already checked and is the index of the newest one.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    test_support::ScopedEnv parent{"TRACEPARENT", c.traceparent};
    for (const char* sub : {"stream", "compact"}) {
      const auto run = run_models_tool({"model", sub, "--prompt", prompt, "--conversation-id", "c-9"});
      ASSERT_EQ(run.exit_code, 0) << sub << run.err;
      for (const char* event : {"ordano.conversation_starts", "ordano.user_prompt", "ordano.api_request"}) {
        EXPECT_NE(run.err.find(event), std::string::npos) << sub << " reports " << event << "\n" << run.err;
      }
      // Compact gets a single body back, so there are no stream events to report for it.
      if (std::string(sub) == "stream") {
        EXPECT_NE(run.err.find("ordano.sse_event"), std::string::npos) << run.err;
      }
      EXPECT_NE(run.err.find("new_session begin"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("conversation_id=c-9"), std::string::npos);
      EXPECT_NE(run.err.find("prompt=\"[REDACTED]\""), std::string::npos) << "prompts are hidden by default";
      const auto requests = api.requests();
      ASSERT_EQ(requests.size(), seen + 1);
      const json& sent = requests[seen++];
      // A header that was not sent gives an empty string here, and the length check below then
      // reports it.
      const std::string traceparent = sent["headers"].value("traceparent", "");
      // The length is 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55. So the trace id starts at 3 and the span
      // id at 36, which the substr calls rely on.
      ASSERT_EQ(traceparent.size(), 55u) << traceparent;
      // The tool writes version 00 itself, even when the parent it continues came as version 01.
      EXPECT_EQ(traceparent.substr(0, 3), "00-");
      EXPECT_NE(traceparent.substr(36, 16), "b7ad6b7169203331") << "the conversation's own span";
      if (c.continued) {
        EXPECT_EQ(traceparent.substr(3, 32), parent_trace) << c.traceparent;
        EXPECT_EQ(sent["headers"].value("tracestate", ""), "vendor=1");
        EXPECT_NE(run.err.find("parent_span_id=b7ad6b7169203331"), std::string::npos);
      } else {
        EXPECT_NE(traceparent.substr(3, 32), parent_trace) << "a new trace: " << c.traceparent;
        // The tracestate belongs to the parent's trace, so it must be dropped together with a
        // traceparent that was refused.
        EXPECT_FALSE(sent["headers"].contains("tracestate"));
        EXPECT_NE(run.err.find("TRACEPARENT is set but invalid; ignoring trace context"), std::string::npos) << run.err;
      }
    }
  }
}

// What the user typed reaches the log only when [otel] log_user_prompt
// says so, at every level: the traced request body shows it redacted.
TEST_F(ModelToolFixture, TheTracedRequestBodyShowsThePromptOnlyWhenAllowed) {
  // Distinctive text that appears nowhere else in the setup, so finding it in the log means the
  // prompt was printed.
  const std::string typed = "my-private-words-41";
  prompt = folder.file("typed.json", R"({"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
                                         typed + R"("}]}],"tools":[],"parallel_tool_calls":false,)"
                                         R"("base_instructions_override":"be brief","output_schema":null})")
               .string();
  const json text = {{"sse",
                      {{{"type", "response.output_text.delta"}, {"delta", "Hel"}},
                       {{"type", "response.completed"}, {"response", {{"id", "r1"}}}}}}};
  const json compacted = {{"body", {{"output", json::array({{{"type", "compaction"}, {"encrypted_content", "e"}}})}}}};
  FakeModelApi api(folder, {{"routes", {{"POST /v1/responses", {text}}, {"POST /v1/responses/compact", {compacted}}}}});
  test_support::ScopedEnv log_level{"QUENLOR_LOG", "trace"};
  for (const bool allowed : {false, true}) {
    // Called on each pass so that the file starts without an [otel] table, which the allowed pass
    // then appends.
    provider(api.url());
    if (allowed) {
      std::ofstream(home / "config.toml", std::ios::app) << "[otel]\nlog_user_prompt = true\n";
    }
    for (const char* sub : {"stream", "compact"}) {
      const auto run = run_models_tool({"model", sub, "--prompt", prompt});
      ASSERT_EQ(run.exit_code, 0) << sub << run.err;
      // Checks both directions: the text must be absent when not allowed and present when allowed.
      // A log that left out the body altogether would fail the second pass.
      EXPECT_EQ(run.err.find(typed) != std::string::npos, allowed) << sub << (allowed ? " (allowed)" : "") << "\n" << run.err;
      if (!allowed && std::string(sub) == "stream") {
        EXPECT_NE(run.err.find(R"("text":"[REDACTED]")"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("be brief"), std::string::npos) << "the rest of the body is shown";
      }
    }
  }
}

TEST_F(ModelToolFixture, RequestSendsNothingAndHidesCredentials) {
  // No fake is started for this test, so exit code 0 has to come from printing the request, not
  // from an answer to it.
  provider("http://127.0.0.1:9");
  const auto run = run_models_tool({"model", "request", "--prompt", prompt, "--conversation-id", "c-7"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  EXPECT_EQ(out["path"], "http://127.0.0.1:9/v1/responses");
  EXPECT_EQ(out["headers"]["authorization"], "***");
  EXPECT_EQ(out["headers"]["conversation_id"], "c-7");
  EXPECT_EQ(out["body"]["prompt_cache_key"], "c-7");
  EXPECT_EQ(run.out.find("sk-tool"), std::string::npos);

  // Headers a provider adds are hidden by the same names the configuration
  // hides: a key, an auth or a credential under any prefix.
  folder.file("home/config.toml",
              "model = \"unknown-model\"\nmodel_provider = \"fake\"\n[model_providers.fake]\nname = \"fake\"\n"
              "base_url = \"http://127.0.0.1:9/v1\"\nwire_api = \"responses\"\n"
              "http_headers = { \"Ocp-Apim-Subscription-Key\" = \"hdr-secret-1\", \"X-Auth\" = \"hdr-secret-2\", "
              "\"X-Team\" = \"plain\" }\n"
              "env_http_headers = { \"X-Session-Credential\" = \"QUENLOR_TEST_HEADER_CRED\" }\n");
  // The configuration names this variable and not its value, so the header's secret reaches the
  // tool through the environment.
  const test_support::ScopedEnv header_cred{"QUENLOR_TEST_HEADER_CRED", "hdr-secret-3"};
  const auto extra = run_models_tool({"model", "request", "--prompt", prompt});
  ASSERT_EQ(extra.exit_code, 0) << extra.err;
  const json headers = json::parse(extra.out)["headers"];
  // The names are looked up in lower case although the configuration spells them with capitals,
  // because the printed headers are in lower case.
  for (const char* name : {"ocp-apim-subscription-key", "x-auth", "x-session-credential"}) {
    EXPECT_EQ(headers.value(name, ""), "***") << name << ": " << headers.dump();
  }
  // A header with a harmless name stays readable, so hiding goes by name and does not cover
  // everything a provider adds.
  EXPECT_EQ(headers.value("x-team", ""), "plain") << headers.dump();
  // All three secrets share this beginning, so one search covers them.
  EXPECT_EQ(extra.out.find("hdr-secret"), std::string::npos) << extra.out;
}

TEST_F(ModelToolFixture, CompactOfNothingAndSanitizeSchema) {
  provider("http://127.0.0.1:9");
  // With no input there is nothing to compact, and the command answers an empty list although no
  // server is running.
  const auto empty = folder.file("empty.json", R"({"input":[],"tools":[]})");
  const auto compact = run_models_tool({"model", "compact", "--prompt", empty.string()});
  ASSERT_EQ(compact.exit_code, 0) << compact.err;
  EXPECT_EQ(compact.out, "[]\n");
  // Three repairs in one schema: the object type left out at the top is added, the bare true
  // becomes a string type, and the nullable integer becomes a number. The result is compared as
  // text, so "a" before "b" is checked too.
  const std::string schema = R"({"properties":{"b":true,"a":{"type":["null","integer"]}}})";
  const auto run = run_models_tool({"model", "sanitize-schema"}, &schema);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"number\"},\"b\":{\"type\":\"string\"}}}\n");
  EXPECT_EQ(run_models_tool({"model", "stream"}).exit_code, 2);

  // Standard input is read up to the limit the other commands keep, never
  // whole: 128 MiB under a 256 MiB address space is refused with its reason.
  // (The sanitizers reserve more address space than that limit.)
  if (test_support::kSanitized) return;
  // The spaces followed by {} are valid JSON, so size is the one reason to refuse the input.
  // ulimit -v counts in KiB, so 262144 is 256 MiB, and the parentheses keep that limit off the
  // commands that feed the pipe.
  const std::string script =
      "{ head -c 134217728 /dev/zero | tr '\\0' ' '; printf '{}'; } | (ulimit -v 262144 && exec " +
      test_support::shell_quoted(ORDANO_TOOL) + " model sanitize-schema)";
  const auto huge = test_support::run_tool("/bin/sh", {"-c", script});
  // A pipeline's exit status is that of its last command, so this is the tool's own code.
  EXPECT_EQ(huge.exit_code, 1) << huge.err;
  EXPECT_EQ(huge.err, "ordano model: standard input is longer than 67108864 bytes\n");
}

}  // namespace
