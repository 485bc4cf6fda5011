/*
 * Drives a model client against a fake HTTP server and checks both sides of the exchange: what was
 * sent, and which items or errors came back. A test scripts the server's replies for a route,
 * builds a client from the fixture's config, and either previews a request or starts a stream and
 * reads it to its end. Refusals of the request surface as exceptions from the call itself, while
 * failures after the stream has begun arrive as a last item. The config is shared by pointer, so
 * tests change it before they build the client that should see the change.
 */
#include "ordano/model/client/model_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/log/log_setup.h"

#include "common/codec/record.h"
#include "ordano/auth/auth_test_support.h"
#include "ordano/model/request_headers.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

using namespace std::chrono;
using nlohmann::json;
using quenlor::testing::FakeModelServer;

// The blank line is what ends a server-sent event, so a frame without the second newline would
// stay incomplete for the reader.
std::string frame(const std::string& json) { return "data: " + json + "\n\n"; }
const std::string kCompleted = frame(R"({"type":"response.completed","response":{"id":"r1"}})");
const std::string kDelta = frame(R"({"type":"response.output_text.delta","delta":"hi"})");

// Names of the turn stream's items: the event's name, or "error <kind text>".
std::vector<std::string> drain(TurnStream stream) {
  // Takes the stream by value and reads until recv() yields nothing, which is the end of the turn.
  // An error item doesn't stop the loop, so the result also shows whether anything followed the
  // error.
  std::vector<std::string> out;
  while (auto item = stream.recv()) {
    if (const auto* e = std::get_if<api::ResponseEvent>(&*item)) {
      out.emplace_back(api::response_event_name(e->kind));
    } else {
      out.push_back("error " + std::get<OrdanoErr>(*item).display());
    }
  }
  return out;
}

// The message is read from its JSON form with the same codec the program uses, so the prompt holds
// what a decoded user message would hold.
Prompt hello() {
  Prompt p;
  p.input = {quenlor::codec::read_json_text<ResponseItem>(
      R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hello"}]})")};
  return p;
}

// The agent home of each test names the fake as its provider in its
// config.toml; the configuration is read from there.
struct ClientFixture : ::testing::Test {
  // Declaration order matters here: the home lies in the temporary folder, and the overrides need
  // the home's path and the server's address. They are thus in place before the constructor's body
  // builds the config, and C++ undoes them in reverse order before the server and the folder go.
  test_support::TempFolder t;
  std::filesystem::path home = t.folder("home");
  FakeModelServer server;
  test_support::ScopedEnv home_env{"QUENLOR_HOME", home.string()};
  test_support::ScopedEnv endpoint{"ORDANO_REFRESH_TOKEN_URL_OVERRIDE", server.url("/oauth/token")};
  test_support::ScopedEnv no_key{"ORDANO_API_KEY", std::nullopt};
  test_support::ScopedEnv test_key{"QUENLOR_TEST_MODEL_KEY", std::nullopt};
  test_support::ScopedEnv no_managed{"ORDANO_MANAGED_CONFIG_PATH", std::nullopt};
  std::shared_ptr<Config> config;

  ClientFixture() {
    // The provider's base URL is known only once the fake server is up, so the file is written at
    // run time. Two retries per request are enough for scripts such as 503 then 200.
    t.file("home/config.toml", "model_provider = \"fake\"\n[model_providers.fake]\nname = \"fake\"\nbase_url = \"" +
                                   server.url("/v1") + "\"\nwire_api = \"responses\"\nrequest_max_retries = 2\n");
    config = std::make_shared<Config>(ConfigBuilder().ordano_home(home).build());
  }
  // With the default null manager the client has no login to draw credentials from. The
  // conversation id is fixed at "conv-1", which the header, cache key and delegate tests rely on.
  ModelClient client(std::shared_ptr<AuthManager> manager = nullptr, std::string slug = "unknown-model",
                     ReasoningSummary summary = ReasoningSummary::Auto) {
    ModelClient c(config, std::move(manager), find_family_for_model(slug), std::nullopt, summary, "conv-1",
                  SessionSource{SessionSource::Cli{}});
    // Replaces the wait between attempts with nothing, so that retry tests don't spend real time
    // on backoff.
    c.set_sleeper([](auto) {});
    return c;
  }
  // The record is stored first and the manager is then asked for over the same home and the same
  // file store. Calling this again writes a new login record over whatever an earlier refresh
  // left.
  std::shared_ptr<AuthManager> login() {
    FileAuthStorage(home).save(auth_test::login_record(time_point_cast<nanoseconds>(system_clock::now())));
    return AuthManager::shared(home, false, AuthCredentialsStoreMode::File);
  }
  // The statuses of the responses route in turn, the last repeating; a 200 streams `events`.
  void script(std::vector<int> statuses, std::vector<std::string> events = {kDelta, kCompleted}) {
    std::vector<json> replies;
    for (const int status : statuses) {
      // For example, script({503, 200}) gives one JSON error reply with the message "no", then one
      // event stream made of the given frames.
      replies.push_back(status == 200 ? json{{"sse", events}}
                                      : json{{"status", status}, {"body", {{"error", {{"message", "no"}}}}}});
    }
    // Setting the route again starts a new script: after script({401, 200}), a call to
    // script({401}) makes every later attempt fail.
    server.route("POST /v1/responses", replies);
  }
};

TEST_F(ClientFixture, TheBodyOfOneUserMessage) {
  const ModelRequestPreview request = client().preview(hello());
  EXPECT_EQ(request.path, server.url("/v1/responses"));
  // The keys are gathered in the order the body holds them and compared as a list, so a field that
  // is added, dropped or moved fails the test.
  std::vector<std::string> keys;
  for (const auto& [key, value] : request.body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "instructions", "input", "tools", "tool_choice", "parallel_tool_calls",
                                            "reasoning", "store", "stream", "include", "prompt_cache_key"}));
  EXPECT_EQ(request.body["model"], "unknown-model");
  EXPECT_EQ(request.body["input"].size(), 1u);
  EXPECT_EQ(request.body["tools"].dump(), "[]");
  EXPECT_EQ(request.body["tool_choice"], "auto");
  EXPECT_EQ(request.body["parallel_tool_calls"], false);
  // For a model of no known family the field is present with the value null, not left out; the key
  // list above depends on that too.
  EXPECT_EQ(request.body["reasoning"].dump(), "null");
  EXPECT_EQ(request.body["store"], false);
  EXPECT_EQ(request.body["stream"], true);
  EXPECT_EQ(request.body["include"].dump(), "[]");
  EXPECT_EQ(request.body["prompt_cache_key"], "conv-1");
  EXPECT_EQ(*api::find_header(request.headers, "conversation_id"), "conv-1");
  EXPECT_EQ(*api::find_header(request.headers, "session_id"), "conv-1");
  EXPECT_EQ(*api::find_header(request.headers, "accept"), "text/event-stream");

  // A family that supports reasoning fills in a default effort. With the summary set to None the
  // summary key is absent, not null, and the include list now asks for the encrypted reasoning.
  const ModelRequestPreview reasoning = client(nullptr, "zuz-5.1", ReasoningSummary::None).preview(hello());
  EXPECT_EQ(reasoning.body["reasoning"].dump(), R"({"effort":"medium"})");
  EXPECT_EQ(reasoning.body["include"].dump(), R"(["reasoning.encrypted_content"])");
}

TEST_F(ClientFixture, StreamsWithRetriesOfTransientFailures) {
  script({503, 200});
  // The refused first attempt leaves no trace among the items. The leading rate_limits item isn't
  // one of the scripted frames; the client puts it ahead of them.
  EXPECT_EQ(drain(client().stream(hello())), (std::vector<std::string>{"rate_limits", "output_text_delta", "completed"}));
  EXPECT_EQ(server.request_count("/v1/responses"), 2u);
  EXPECT_EQ(server.requests().back().header("accept"), "text/event-stream");
}

TEST_F(ClientFixture, ARefusedStatusEndsTheCallMapped) {
  script({400});
  try {
    // The refusal is thrown by stream() before there is a stream to read, so there is nothing to
    // drain. FAIL() is reached only if the call returns normally.
    client().stream(hello());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::InvalidRequest);
  }
  EXPECT_EQ(server.request_count("/v1/responses"), 1u) << "a 400 is not retried";
}

TEST_F(ClientFixture, A401RefreshesOnceThenResends) {
  // The token reply holds nothing but a new access token, so the account id checked below has to
  // come from the stored login.
  server.route("POST /oauth/token", {{{"body", {{"access_token", "at-new"}}}}});
  script({401, 200});
  // The first 401 triggers a refresh and the same request is sent again. Only the last item
  // matters here, since it proves that the second attempt ran to completion.
  EXPECT_EQ(drain(client(login()).stream(hello())).back(), "completed");
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
  const auto sent = server.requests();
  EXPECT_EQ(sent.back().header("authorization"), "Bearer at-new") << "the resend carries the new token";
  EXPECT_EQ(sent.back().header("zizezad-account-id"), "acct-1");

  // Now each attempt is refused. The call refreshes once, is refused again and gives up, which
  // brings the token route's total to two: one from the call above and one from this one.
  script({401});
  try {
    client(login()).stream(hello());
    FAIL();
  } catch (const OrdanoErr& e) {
    // A fatal check, because the next line dereferences the response, which this test expects only
    // with this kind of error.
    ASSERT_EQ(e.kind(), OrdanoErr::Kind::UnexpectedStatus);
    EXPECT_EQ(e.unexpected_response()->status, 401);
  }
  EXPECT_EQ(server.request_count("/oauth/token"), 2u) << "one refresh per call";
}

TEST_F(ClientFixture, A401WithAnApiKeyIsNotRefreshed) {
  AuthDotJson key;
  key.api_key = "sk-test";
  FileAuthStorage(home).save(key);
  // An API key has nothing to refresh, so the first 401 is final and the token route must stay
  // untouched.
  script({401});
  try {
    client(AuthManager::shared(home, false, AuthCredentialsStoreMode::File)).stream(hello());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.unexpected_response()->status, 401);
  }
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-test");
}

TEST_F(ClientFixture, Compaction) {
  // An empty prompt returns an empty history early. The count without a path covers the whole
  // server, so it would also notice a request sent to some other route.
  EXPECT_TRUE(client().compact_conversation_history(Prompt{}).empty());
  EXPECT_EQ(server.request_count(), 0u) << "an empty history sends nothing";
  json reply = quenlor::testing::compaction_reply(json::array({{{"type", "compaction"}, {"encrypted_content", "e"}}}));
  // A field the client doesn't know must not stop it from reading the reply.
  reply["body"]["extra"] = 1;
  server.route("POST /v1/responses/compact", {reply});
  const auto items = client().compact_conversation_history(hello());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ResponseItem::Compaction>(items[0].value));
  // The ordered form of the parser keeps the keys as they were sent. The plain json type sorts
  // them, which would give input, instructions, model whatever the real order was.
  const auto body = nlohmann::ordered_json::parse(server.requests().back().body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "input", "instructions"}));
  EXPECT_NE(server.requests().back().header("accept"), "text/event-stream") << "only streamed requests ask for events";

  // The config is changed through the shared pointer, and a new client is built from it.
  // Compaction has no form in the chat protocol, so the call ends in an error instead of falling
  // back to another route.
  config->model_provider.wire_api = WireApi::Chat;
  try {
    client().compact_conversation_history(hello());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::Stream);
    EXPECT_EQ(e.text(), "compact endpoint requires responses wire api");
  }
}

// Hands out a bare token. The test below expects "Bearer app-token", so the scheme is added
// outside the delegate.
struct Fixed final : RequestAuthDelegate {
  std::string describe() const override { return "fixed"; }
  std::map<std::string, std::string> headers() const override { return {{"authorization", "app-token"}}; }
  std::map<std::string, std::string> headers_for_request(const RequestAuthContext*) const override { return headers(); }
};

TEST_F(ClientFixture, TheApplicationsDelegateReachesOnlyItsOwnService) {
  // The delegate is found by conversation id, so this must be the same id that client() uses.
  api::register_request_auth_delegate("conv-1", std::make_shared<Fixed>());
  EXPECT_FALSE(api::find_header(client().preview(hello()).headers, "authorization"))
      << "the application's bearer is not sent to another provider";
  // Only the provider's id changes, while its address is still the fake server's. It is thus the
  // id, not the URL, that decides whether the delegate's token is attached.
  config->model_provider_id = "quenlor";
  EXPECT_EQ(*api::find_header(client().preview(hello()).headers, "authorization"), "Bearer app-token");
  // The registration isn't tied to the fixture, and the other tests use the same conversation id,
  // so it has to be taken back here.
  api::register_request_auth_delegate("conv-1", nullptr);
}

TEST_F(ClientFixture, ChatProvidersStreamAggregatedUnlessRawReasoningIsShown) {
  config->model_provider.wire_api = WireApi::Chat;
  server.route("POST /v1/chat/completions", {quenlor::testing::chat_chunks_reply({"Hel", "lo"})});
  // The text arrives in two chunks, "Hel" and "lo", yet no delta is passed on; the reader sees the
  // item when it is added and when it is done.
  EXPECT_EQ(drain(client().stream(hello())), (std::vector<std::string>{"output_item_added", "output_item_done", "completed"}));
  const auto body = nlohmann::ordered_json::parse(server.requests().back().body);
  // The chat form has no instructions field in this check: the first message has the system role,
  // and the user's text follows it.
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"], "hello");
  config->show_raw_agent_reasoning = true;
  // With raw reasoning shown the aggregation is off, so the two chunks appear as two deltas
  // between the start and the end of the item.
  EXPECT_EQ(drain(client().stream(hello())),
            (std::vector<std::string>{"output_item_added", "output_text_delta", "output_text_delta", "output_item_done", "completed"}));
}

TEST_F(ClientFixture, ATextAnswerAndAFunctionCallStreamAsItems) {
  // The route answers in turn: the first stream below gets the text and the second gets the
  // function call, so the two calls can't be swapped.
  server.route("POST /v1/responses", {quenlor::testing::text_reply("Hello", "r-7", {{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}),
                                      quenlor::testing::function_call_reply("shell", R"({"command":["ls"]})", "call-9")});
  TurnStream text = client().stream(hello());
  std::vector<std::string> names;
  std::string answer;
  while (auto item = text.recv()) {
    // std::get throws if the item is an error, so an unexpected failure of the stream ends the
    // test here.
    const auto& e = std::get<api::ResponseEvent>(*item);
    names.emplace_back(api::response_event_name(e.kind));
    if (e.kind == api::ResponseEvent::Kind::OutputTextDelta) answer += e.delta;
    if (e.kind == api::ResponseEvent::Kind::Completed) {
      EXPECT_EQ(e.response_id, "r-7");
      ASSERT_TRUE(e.token_usage);
      EXPECT_EQ(e.token_usage->total_tokens, 15);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"rate_limits", "created", "output_item_added", "output_text_delta",
                                             "output_item_done", "completed"}));
  EXPECT_EQ(answer, "Hello");

  TurnStream call = client().stream(hello());
  // Keeps the finished item after the stream has been read to its end; it stays empty if no such
  // event came, which the fatal check below catches before it is used.
  std::optional<ResponseItem> done;
  while (auto item = call.recv()) {
    const auto& e = std::get<api::ResponseEvent>(*item);
    if (e.kind == api::ResponseEvent::Kind::OutputItemDone) done = e.item;
  }
  ASSERT_TRUE(done);
  const auto* fc = std::get_if<ResponseItem::FunctionCall>(&done->value);
  ASSERT_TRUE(fc);
  EXPECT_EQ(fc->name, "shell");
  EXPECT_EQ(fc->call_id, "call-9");
}

// Streams that go wrong after their head: each ends the turn stream with
// one error after what arrived.
TEST_F(ClientFixture, StalledCutShortAndDroppedStreams) {
  // Short enough for the stalled case to give up quickly; each case is then held to 20 seconds in
  // all.
  config->model_provider.stream_idle_timeout_ms = 300;
  // An empty last means that the final text is known only by its beginning, as transport errors
  // end in details that vary.
  struct Case {
    const char* name;
    json reply;
    std::string last;
  };
  // The first reply goes silent after one frame, the second ends normally but without a
  // completion, and the third breaks off inside its body although a completion was among its
  // frames.
  const Case cases[] = {
      {"stalled", {{"sse", {kDelta}}, {"stall", true}}, "error stream disconnected before completion: idle timeout waiting for SSE"},
      {"cut short", {{"sse", {kDelta}}}, "error stream disconnected before completion: stream closed before response.completed"},
      {"dropped", {{"sse", {kDelta, kDelta, kCompleted}}, {"drop", true}}, ""},
  };
  for (const Case& c : cases) {
    server.route("POST /v1/responses", {c.reply});
    const auto start = steady_clock::now();
    const auto items = drain(client().stream(hello()));
    // Fatal, since the checks below read the first two items.
    ASSERT_GE(items.size(), 2u) << c.name;
    EXPECT_EQ(items[0], "rate_limits") << c.name;
    if (!c.last.empty()) {
      EXPECT_EQ(items.back(), c.last) << c.name;
      EXPECT_EQ(items[1], "output_text_delta") << c.name;
    } else {
      // Cut inside the body: whatever came whole, then an error, never a completion.
      EXPECT_EQ(items.back().rfind("error stream disconnected before completion: Transport error: ", 0), 0u) << c.name << ": " << items.back();
      EXPECT_EQ(std::count(items.begin(), items.end(), "completed"), 0) << c.name;
    }
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& i) { return i.rfind("error ", 0) == 0; }), 1)
        << c.name;
    EXPECT_LT(steady_clock::now() - start, seconds(20)) << c.name;
  }
  server.stop();  // lets the stalled reply go
}

TEST_F(ClientFixture, ChatStreamsWithRetriesAndOneRefreshOnA401) {
  config->model_provider.wire_api = WireApi::Chat;
  server.route("POST /oauth/token", {{{"body", {{"access_token", "at-new"}}}}});
  // The retry and the refresh combine within one call: 503 is tried again, 401 leads to a new
  // token, and the third attempt streams.
  server.route("POST /v1/chat/completions", {{{"status", 503}}, {{"status", 401}}, quenlor::testing::chat_chunks_reply({"Hi"})});
  EXPECT_EQ(drain(client(login()).stream(hello())),
            (std::vector<std::string>{"output_item_added", "output_item_done", "completed"}));
  EXPECT_EQ(server.request_count("/v1/chat/completions"), 3u) << "a 503 retried, a 401 refreshed and sent again";
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer at-new");

  // The chat route maps a 400 to the same kind of error as the responses route.
  server.route("POST /v1/chat/completions", {{{"status", 400}, {"body", {{"error", {{"message", "bad"}}}}}}});
  try {
    client().stream(hello());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::InvalidRequest);
  }
}

TEST_F(ClientFixture, AttemptsPollsUsageAndTheFirstErrorReachTheTelemetry) {
  std::vector<std::string> lines;
  // The callback writes into a local vector, so logging must be set up anew before that vector
  // goes out of scope.
  quenlor::log::setup({.default_level = quenlor::log::Level::info,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
  script({503, 200}, {kDelta, frame(R"({"type":"response.completed","response":{"id":"r1","usage":{"input_tokens":3,"output_tokens":2,"total_tokens":5}}})")});
  ModelClient c = client();
  OtelEventMetadata metadata;
  metadata.conversation_id = "conv-1";
  const OtelManager telemetry(metadata, SessionSource{SessionSource::Cli{}});
  c.set_otel_manager(telemetry);
  // The items are dropped, but the stream has to be read to its end for the completion and its
  // usage to be reported.
  drain(c.stream(hello()));
  // Ends the capture before the lines are counted and before the callback's reference to them
  // becomes invalid.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  // Counts lines that hold the text, not occurrences, so a line that repeats it counts once.
  const auto count = [&](const std::string& needle) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_EQ(count("ordano.api_request"), 2) << "one event per attempt";
  EXPECT_EQ(count("http.response.status_code=503"), 1);
  EXPECT_EQ(count("input_token_count=3"), 1) << "the usage of the completion";
  EXPECT_GE(count("event.name=ordano.sse_event"), 2);
  const TraceContext& span = telemetry.span_context();
  // Covers the refused 503 as well as the 200. The expected value is version 00, trace id, span id
  // and flags, joined by dashes.
  for (const auto& sent : server.requests()) {
    EXPECT_EQ(sent.header("traceparent"), "00-" + span.trace_id + "-" + span.span_id + "-" + span.flags)
        << "every attempt carries the conversation's trace context";
  }
}

}  // namespace
}  // namespace ordano
