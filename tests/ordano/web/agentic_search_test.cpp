// agentic_search through the router against a fake search service on
// 127.0.0.1, with a static auth delegate in the process-wide slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "ordano/model/providers.h"
#include "ordano/tools/handlers/agentic_search_handler.h"
#include "support/scoped_env.h"
#include "web_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using quenlor::testing::FakeReply;
using test_support::ScopedEnv;

// Runs agentic_search through the router and checks the request the fake service receives, the
// text the model gets back, and the begin and end events around the call. The constructor puts a
// static delegate in the process-wide slot and a good reply on the route; the destructor empties
// the slot, so the delegate does not outlive the test. Tests that need another reply, delegate or
// base URL replace the fixture's own before they call. Request counts grow over a whole test, so
// later checks compare with a count taken just before the call.
class AgenticSearch : public ::testing::Test, public web_test::WebTools {
 protected:
  AgenticSearch() {
    register_delegate({{"Authorization", "Bearer local-token"}});
    server.route("POST", "/v1/agentic-search",
                 FakeReply{.body = R"({"preset":"pro-search","model":"m-1","text":"answer","usage":{"tokens":3}})",
                           .content_type = "application/json"});
  }
  ~AgenticSearch() override { ordano::register_global_request_auth_delegate(nullptr); }

  // Registering again replaces the delegate in the slot, which the tests that loop over header
  // sets rely on.
  static void register_delegate(std::map<std::string, std::string> headers) {
    ordano::register_global_request_auth_delegate(std::make_shared<ordano::StaticAuthHeaders>(std::move(headers)));
  }

  // Base classes are constructed before members, so server exists by the time its URL is read
  // here.
  ScopedEnv base{"QUENLOR_BASE_URL", server.base_url()};
};

TEST_F(AgenticSearch, PostsTheArgumentsWithTheDelegatesHeaders) {
  const auto a = call("agentic_search", R"({"preset":"pro-search","query":"q","instructions":"brief",
      "max_steps":3,"search_domain_filter":[],"search_recency_filter":null})");
  ASSERT_TRUE(a.success) << a.text;
  // Must hold before requests()[0] is read below.
  ASSERT_EQ(server.request_count("/v1/agentic-search"), 1u);
  const auto sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  // Keys in the record's order; absent fields left out; an empty filter sent.
  EXPECT_EQ(sent.body, R"({"preset":"pro-search","query":"q","instructions":"brief","max_steps":3,"search_domain_filter":[]})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer local-token");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("User-Agent"), "ordano-agentic-search/0.1");

  // The duration differs from run to run, so the text is checked up to that key here and from the
  // usage key onwards below.
  EXPECT_THAT(a.text, StartsWith("{\n  \"preset\": \"pro-search\",\n  \"model\": \"m-1\",\n  \"text\": \"answer\",\n"
                                 "  \"durationMs\": "));
  EXPECT_THAT(a.text, HasSubstr("\n  \"usage\": {\n    \"tokens\": 3\n  }\n}"));
  ASSERT_EQ(a.begins.size(), 1u);
  EXPECT_EQ(a.begins[0].invocation.server, "native");
  EXPECT_EQ(a.begins[0].invocation.tool, "agentic_search");
  ASSERT_EQ(a.ends.size(), 1u);
  EXPECT_EQ(a.end_error(), "");
}

TEST_F(AgenticSearch, AnEmptyAnswerKeepsTheSentPreset) {
  // Routing the same method and path again replaces the constructor's reply.
  server.route("POST", "/v1/agentic-search", FakeReply{.body = "{}", .content_type = "application/json"});
  // An array gives the fields by position. Two elements are enough: the fields after query are
  // optional and stay out of the request body.
  const auto a = call("agentic_search", R"(["deep-research","q"])");
  ASSERT_TRUE(a.success) << a.text;
  const auto doc = nlohmann::json::parse(a.text);
  EXPECT_EQ(doc["preset"], "deep-research");
  // doc is const, so operator[] needs the key to be there: model, text and usage must be written
  // even when the service sent none of them.
  EXPECT_EQ(doc["model"], "");
  EXPECT_EQ(doc["text"], "");
  EXPECT_TRUE(doc["usage"].is_null());
  EXPECT_TRUE(doc["durationMs"].is_number_unsigned());
  EXPECT_EQ(server.requests()[0].body, R"({"preset":"deep-research","query":"q"})");

  // Valid JSON that is not an object is still answered, with no usage, rather than reported as a
  // failure.
  server.route("POST", "/v1/agentic-search", FakeReply{.body = "[1]", .content_type = "application/json"});
  EXPECT_TRUE(nlohmann::json::parse(call("agentic_search", R"(["fast-search","q"])").text)["usage"].is_null());
}

TEST_F(AgenticSearch, FailuresReachTheModelAndTheEndEvent) {
  server.route("POST", "/v1/agentic-search", FakeReply{.status = 429, .body = "slow down"});
  const auto limited = call("agentic_search", R"({"preset":"fast-search","query":"q"})");
  EXPECT_FALSE(limited.success);
  EXPECT_EQ(limited.text, "agentic_search HTTP 429: slow down");
  // The model and the end event must get the same error text.
  EXPECT_EQ(limited.end_error(), limited.text);

  server.route("POST", "/v1/agentic-search", FakeReply{.body = "not json"});
  // Just the prefix is compared, because the JSON parser's own message follows it.
  EXPECT_THAT(call("agentic_search", R"({"preset":"fast-search","query":"q"})").text,
              StartsWith("invalid agentic_search response: "));

  // Both calls below must fail before anything is sent, so the count taken here has to be
  // unchanged at the end of the test.
  const std::size_t sent = server.request_count();
  // Preset names are matched with their case: "Pro-Search" is not "pro-search".
  const auto preset = call("agentic_search", R"({"preset":"Pro-Search","query":"q"})");
  EXPECT_EQ(preset.text, "unknown preset: Pro-Search (expected fast-search|pro-search|deep-research|finance-search)");
  ASSERT_EQ(preset.begins.size(), 1u);
  EXPECT_EQ(preset.end_error(), preset.text);

  // Empties the slot the constructor filled, to reach the error for a missing delegate.
  ordano::register_global_request_auth_delegate(nullptr);
  const auto unsigned_in = call("agentic_search", R"({"preset":"fast-search","query":"q"})");
  EXPECT_EQ(unsigned_in.text, "agentic_search requires Quenlor auth, but no auth delegate is registered");
  EXPECT_EQ(server.request_count(), sent);
}

// What the service sends is bounded: an answer is read only up to the web
// tools' 5 MiB, and a refusal's body reaches the model and the end event
// shortened, not whole.
TEST_F(AgenticSearch, RepliesAreBounded) {
  // 6 MiB is 6291456 bytes, over the limit of 5242880, so the reply fails as a whole instead of
  // being cut and parsed.
  const std::string huge_text(std::size_t{6} << 20, 'a');
  server.route("POST", "/v1/agentic-search",
               FakeReply{.body = R"({"text":")" + huge_text + R"("})", .content_type = "application/json"});
  const auto huge = call("agentic_search", R"({"preset":"fast-search","query":"q"})");
  EXPECT_FALSE(huge.success);
  EXPECT_THAT(huge.text, HasSubstr("larger than the limit of 5242880 bytes"));
  // The error names the limit without quoting the oversized body.
  EXPECT_LT(huge.text.size(), 1000u);

  // 100013 bytes in all. The shortened text keeps the head and the tail of the page and puts a
  // truncation note between them, which is why both ends are checked below.
  const std::string page = "<html>" + std::string(100000, 'x') + "</html>";
  server.route("POST", "/v1/agentic-search", FakeReply{.status = 502, .body = page});
  const auto refused = call("agentic_search", R"({"preset":"fast-search","query":"q"})");
  EXPECT_FALSE(refused.success);
  EXPECT_THAT(refused.text, StartsWith("agentic_search HTTP 502: <html>xxx"));
  EXPECT_THAT(refused.text, HasSubstr("chars truncated"));
  EXPECT_THAT(refused.text, testing::EndsWith("xxx</html>"));
  EXPECT_LT(refused.text.size(), 2200u);
  EXPECT_EQ(refused.end_error(), refused.text);
}

TEST_F(AgenticSearch, TheBaseUrlComesFromTheEnvironmentThenTheDelegate) {
  const std::string header_base = server.url("/from-header/v1");
  server.route("POST", "/from-header/v1/agentic-search", FakeReply{.body = "{}"});
  // The variable wins over the delegate's header, and the header is then forwarded like any other.
  // When the header supplies the base it is used up and not sent. A blank variable counts as
  // unset, and the header name is matched without regard to case. Trailing slashes and repeated
  // /v1 parts are dropped before the path is added, so "/v1/v1//" still ends in a single
  // "/v1/agentic-search".
  struct Case {
    std::optional<std::string> env;
    std::map<std::string, std::string> headers;
    std::string path;                   // where the request went
    std::optional<std::string> echoed;  // the base header as sent, if sent
  } const cases[] = {
      {server.url("/v1/"), {}, "/v1/agentic-search", std::nullopt},
      {server.url("/v1/v1//"), {}, "/v1/agentic-search", std::nullopt},
      {server.url(""), {{"X-Quenlor-Base-Url", header_base}}, "/v1/agentic-search", header_base},
      {std::nullopt, {{"X-Quenlor-Base-Url", header_base}}, "/from-header/v1/agentic-search", std::nullopt},
      {"   ", {{"x-quenlor-base-url", header_base}}, "/from-header/v1/agentic-search", std::nullopt},
  };
  for (const auto& c : cases) {
    // Overrides the fixture's own setting of the same variable for this one case.
    ScopedEnv env("QUENLOR_BASE_URL", c.env);
    auto headers = c.headers;
    headers["Authorization"] = "Bearer t";
    register_delegate(headers);
    const std::size_t before = server.request_count();
    const auto a = call("agentic_search", R"({"preset":"fast-search","query":"q"})");
    ASSERT_TRUE(a.success) << a.text;
    ASSERT_EQ(server.request_count(), before + 1);
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.path, c.path);
    const bool has = sent.has_header("X-Quenlor-Base-Url");
    EXPECT_EQ(has, c.echoed.has_value()) << c.path;
    if (c.echoed) {
      EXPECT_EQ(sent.header("X-Quenlor-Base-Url"), *c.echoed);
    }
  }
}

// The delegate's headers are credentials: never to a plain-http base on
// another host, wherever the base came from.
TEST_F(AgenticSearch, APlainHttpBaseElsewhereIsRefusedBeforeAnyRequest) {
  struct Case {
    std::optional<std::string> env;
    std::map<std::string, std::string> headers;
    std::string base;
  } const cases[] = {
      {"http://search.example/v1", {}, "http://search.example/v1"},
      {std::nullopt, {{"X-Quenlor-Base-Url", "http://10.0.0.8"}}, "http://10.0.0.8"},
      {"ftp://search.example", {}, "ftp://search.example"},
      {"search.example", {}, "search.example"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUENLOR_BASE_URL", c.env);
    register_delegate(c.headers);
    const auto a = call("agentic_search", R"({"preset":"fast-search","query":"q"})");
    EXPECT_EQ(a.text, "agentic_search base URL must use https: " + c.base);
    EXPECT_EQ(a.end_error(), a.text);
  }
  // Counted after the loop, so none of the four cases may have fallen back to the fake server.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(ordano::agentic_search_url("https://api.example.com/v1/"), "https://api.example.com/v1/agentic-search");
  // Slashes are trimmed at the end of the base; the extra one in front of v1 stays.
  EXPECT_EQ(ordano::agentic_search_url("https://api.example.com//v1"), "https://api.example.com//v1/agentic-search");
}

TEST_F(AgenticSearch, ArgumentsAreReadAsTheRecord) {
  // max_steps is an unsigned 32-bit number: 4294967295 is read and 4294967296 is refused. Unknown
  // keys are skipped whatever they hold, null stands for an absent optional field but not for
  // preset, and a repeated key is an error.
  struct Case {
    const char* arguments;
    const char* error;  // null: read (and sent)
  } const cases[] = {
      {R"({"preset":"fast-search","query":"q"})", nullptr},
      {R"({"preset":"fast-search","query":"q","max_steps":4294967295})", nullptr},
      {R"({"preset":"fast-search","query":"q","instructions":null,"x":{"nested":{"a":[1]}}})", nullptr},
      {R"(["fast-search","q",null,"m",2])", nullptr},
      {R"({"preset":"fast-search","query":"q","max_steps":-1})", "invalid value: integer `-1`"},
      {R"({"preset":"fast-search","query":"q","max_steps":3.5})", "invalid type: floating point `3.5`"},
      {R"({"preset":"fast-search","query":"q","max_steps":"3"})", "invalid type: string \"3\""},
      {R"({"preset":"fast-search","query":"q","max_steps":4294967296})", "invalid value: integer `4294967296`"},
      {R"({"preset":null,"query":"q"})", "invalid type: null"},
      {R"({"instructions":"x"})", "missing field `preset`"},
      {R"({"preset":"fast-search"})", "missing field `query`"},
      {R"(["fast-search"])", "invalid length 1, expected struct AgenticSearchInput with 9 elements"},
      {R"("fast-search")", "invalid type: string \"fast-search\", expected struct AgenticSearchInput"},
      {R"({"preset":"fast-search","query":"q","preset":"x"})", "duplicate field `preset`"},
  };
  for (const auto& c : cases) {
    const auto a = call("agentic_search", c.arguments);
    if (c.error == nullptr) {
      EXPECT_TRUE(a.success) << c.arguments << ": " << a.text;
    } else {
      EXPECT_FALSE(a.success) << c.arguments;
      // The parser adds more after the listed part, so the match is on the start.
      EXPECT_THAT(a.text, StartsWith(std::string("failed to parse agentic_search arguments: ") + c.error)) << c.arguments;
    }
  }
  const auto not_json = call("agentic_search", "{");
  ASSERT_EQ(not_json.begins.size(), 1u);
  // The begin event is sent even when the arguments are not JSON, but then it carries none.
  EXPECT_FALSE(not_json.begins[0].invocation.arguments);
  EXPECT_THAT(not_json.text, StartsWith("failed to parse agentic_search arguments: "));
}

}  // namespace
