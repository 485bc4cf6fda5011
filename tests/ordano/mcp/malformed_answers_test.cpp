// TarvikClient against a server that breaks JSON-RPC in its answers: no
// result and no error, both, an error that is not an object, ids of the
// wrong type or never sent. The server is an in-memory transport whose
// answers each case writes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "common/async/channel.h"
#include "mcp_test_support.h"
#include "ordano/mcp/mcp_error.h"
#include "ordano/mcp/tarvik_client.h"

namespace malformed_answers {

using namespace ordano;
using namespace std::chrono_literals;
using mcp_testing::json;
using mcp_testing::run;
namespace asio = boost::asio;

// Answers each message the client sends with the lines `respond` gives.
class ScriptedTransport final : public McpTransport {
 public:
  using Responder = std::function<std::vector<std::string>(const json& message)>;
  // tx_ and rx_ are the two ends of one channel, so a line queued in send() is what a later
  // receive() on this same object gives the client.
  explicit ScriptedTransport(Responder respond) : respond_(std::move(respond)) {
    auto [tx, rx] = quenlor::async::make_channel<std::string>(1024);
    tx_.emplace(std::move(tx));
    rx_ = std::move(rx);
  }

  // Runs the responder on the parsed message and queues its lines in the order given, so a stray
  // line listed first also reaches the client first. The time-out argument is ignored.
  asio::awaitable<void> send(std::string message, std::optional<std::chrono::nanoseconds>) override {
    if (!tx_) throw McpError("transport closed");
    // The copy keeps a sender alive across the awaits below, where close() may reset tx_ while
    // this coroutine is suspended.
    const auto sender = *tx_;
    for (auto& line : respond_(json::parse(message))) co_await sender.send(std::move(line));
  }
  asio::awaitable<std::optional<std::string>> receive() override { co_return co_await rx_.recv(); }
  void close() noexcept override { tx_.reset(); }

 private:
  Responder respond_;
  std::optional<quenlor::async::Channel<std::string>::Sender> tx_;
  quenlor::async::Channel<std::string>::Receiver rx_;
};

// Echoes the request's id, so that the answer can be matched, and names the protocol version that
// init_params() asks for.
json initialize_answer(const json& id) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"result",
           {{"protocolVersion", "2025-06-18"},
            {"capabilities", json::object()},
            {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}}}};
}

mcp::InitializeRequestParams init_params() {
  mcp::InitializeRequestParams params;
  params.client_info = {"ordano-mcp-client", "Ordano", "0.0.0", std::nullopt};
  params.protocol_version = "2025-06-18";
  return params;
}

// One row of the table. Either `error` is set and the request must fail with exactly that text, or
// it is empty and `result` must come back.
struct AnswerCase {
  const char* name;
  // The lines sent for the request "probe" with id `id`.
  std::function<std::vector<json>(const json& id)> answer;
  // The request's error text, or nothing when it succeeds with `result`.
  std::optional<std::string> error;
  // Read only when `error` is empty, so failing rows can leave it out.
  json result = nullptr;
  // Short only where the wait is meant to run out.
  std::chrono::milliseconds timeout = 5s;
};

// A value nested `levels` arrays deep.
json nested(int levels) {
  // Each turn wraps the value in a one-element array: nested(0) is 1 and nested(2) is [[1]].
  json value = 1;
  for (int i = 0; i < levels; ++i) value = json::array({value});
  return value;
}

TEST(MalformedAnswers, RequestsFailOrSucceedAsTheAnswerAllows) {
  const std::vector<AnswerCase> cases = {
      // Deep schemas nest past the JSON readers' usual 128 levels.
      {"an answer nested 250 levels deep is read",
       [](const json& id) {
         // The answer's own object counts as a level too, so this line is 251 deep and stays
         // within the limit of 256 that the next row names.
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id}, {"result", nested(250)}}};
       },
       std::nullopt, nested(250)},
      {"an answer nested deeper than the client reads fails at once, naming its depth",
       [](const json& id) {
         // 300 arrays plus the enclosing object make the 301 levels in the expected text.
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id}, {"result", nested(300)}}};
       },
       "probe failed: the answer nests 301 levels of arrays and objects, deeper than the 256 this client reads"},
      {"neither result nor error",
       [](const json& id) {
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id}}};
       },
       "probe failed: malformed JSON-RPC answer: it has neither a result nor an error"},
      {"null result and null error",
       [](const json& id) {
         // There is no result member here, and a null error counts as absent, hence the same text
         // as in the row above. A null result, two rows further on, does count.
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id}, {"error", nullptr}}};
       },
       "probe failed: malformed JSON-RPC answer: it has neither a result nor an error"},
      {"both result and error: the error counts",
       [](const json& id) {
         return std::vector<json>{
             {{"jsonrpc", "2.0"}, {"id", id}, {"result", 1}, {"error", {{"code", -32000}, {"message", "no"}}}}};
       },
       "probe failed: JSON-RPC error -32000: no"},
      {"an explicit null result is a result",
       [](const json& id) {
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}}};
       },
       std::nullopt, nullptr},
      {"an id never sent, then the answer",
       [](const json& id) {
         // The stray line goes first, so the client has to pass over it and keep waiting to end up
         // with "mine".
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id.get<std::int64_t>() + 1000}, {"result", "stray"}},
                                  {{"jsonrpc", "2.0"}, {"id", id}, {"result", "mine"}}};
       },
       std::nullopt, "mine"},
      {"the id as a string, then the answer",
       [](const json& id) {
         // dump() turns an id such as 1 into the string "1": the same digits in another type,
         // which must not be taken for the answer.
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", id.dump()}, {"result", "stray"}},
                                  {{"jsonrpc", "2.0"}, {"id", id}, {"result", "mine"}}};
       },
       std::nullopt, "mine"},
      {"only an id of the wrong type: the wait ends at the time-out",
       [](const json& id) {
         // The id becomes an object, {"n": id}, and no proper answer follows, so only the time-out
         // can end the request. The null before 300ms just fills `result` so that the time-out can
         // be given by position.
         return std::vector<json>{{{"jsonrpc", "2.0"}, {"id", {{"n", id}}}, {"result", "stray"}}};
       },
       "timed out awaiting probe after 300ms: deadline has elapsed", nullptr, 300ms},
  };
  // Each case gets its own io_context, transport and client, so leftover lines cannot reach the
  // next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto transport = std::make_shared<ScriptedTransport>([&](const json& message) {
      std::vector<std::string> lines;
      // A message without an id is a JSON-RPC notification, which gets no answer.
      if (!message.contains("id")) return lines;
      // The handshake is answered properly, so that only the probe meets the malformed lines.
      if (message["method"] == "initialize") {
        lines.push_back(initialize_answer(message["id"]).dump());
      } else {
        for (const auto& one : c.answer(message["id"])) lines.push_back(one.dump());
      }
      return lines;
    });
    TarvikClient client(io.get_executor(), transport);
    // Uses a fixed 5s instead of the case's time-out, which may be too short for anything but the
    // probe.
    run(io, client.initialize(init_params(), 5s, nullptr, nullptr));
    try {
      const auto result = run(io, client.send_custom_request("probe", std::nullopt, c.timeout));
      EXPECT_FALSE(c.error) << "succeeded with " << result.text();
      if (!c.error) {
        EXPECT_EQ(result.value().dump(), c.result.dump());
      }
    } catch (const McpError& error) {
      // ASSERT leaves the whole test, not just this case. It has to stop here because the next
      // line dereferences c.error.
      ASSERT_TRUE(c.error) << error.chain();
      EXPECT_EQ(error.chain(), *c.error);
    }
  }
}

}  // namespace malformed_answers
