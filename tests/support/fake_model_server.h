#pragma once
// FakeModelServer: the scripted model service of build/tests/fake-model-api
// inside the test's own process, on 127.0.0.1 (both read scripts and log
// requests through the code here).
//
//   FakeModelServer server;
//   server.route("POST /v1/responses", {{{"status", 503}}, text_reply("Hello")});
//   config.model_provider.base_url = server.url("/v1");
//   ...
//   server.request_log()[1]["headers"]["authorization"]
//
// A script is {"routes": {"METHOD /path": [reply, ...], ...}}. A reply is
// {"status", "headers": {}, "body": text or JSON value, "delay_ms"}, or a
// streamed one with "sse": [event object or raw text, ...] (an object is
// sent as "event: <its type>" and "data: <compact JSON>" lines and a blank
// line, a text as it stands, e.g. "data: [DONE]\n\n"), "sse_gap_ms" between
// events, "stall" (stay open after the events until the server stops) and
// "drop" (close the connection before the body ends). A route's replies are
// used in order, the last one repeating; an unknown route answers 404.
//
// The builders give the replies most tests need: a streamed text answer, a
// function call, Chat Completions chunks, a compaction reply, a whole
// ZazeRO chat completion (which Groq and OpenRouter send too), a DeepSeek
// completion, a Cloudflare Workers AI envelope, an Anthropic message and
// error, and a vendor's error record.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace quenlor::testing {

// One reply of a script. Throws std::invalid_argument when it is not one.
FakeReply fake_model_reply(const nlohmann::json& scripted);
// A request as the program logs it: {"method", "path", "target" (the path
// and query as sent), "query": {}, "headers": {lower-case names}, "body":
// JSON value or text, "raw_body": the body's text as sent}. "body" is
// parsed into an object that sorts its keys: key order is in "raw_body".
nlohmann::json fake_model_log_line(const RecordedRequest& request);

class FakeModelServer {
 public:
  FakeModelServer() = default;
  // Throws std::invalid_argument when `script` is not a script of routes.
  explicit FakeModelServer(const nlohmann::json& script) { this->script(script); }

  // Adds (or replaces) the script's routes.
  void script(const nlohmann::json& script);
  // `key` is "METHOD /path".
  void route(const std::string& key, std::vector<nlohmann::json> replies);
  // Called before each scripted reply is sent (the program logs there).
  // May be set while requests are served: it takes effect from the next one.
  void before_reply(std::function<void()> hook) {
    std::lock_guard held(hook_->mutex);
    hook_->call = std::move(hook);
  }

  std::string base_url() const { return server_.base_url(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::size_t request_count() const { return server_.request_count(); }
  std::size_t request_count(const std::string& path) const { return server_.request_count(path); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<nlohmann::json> request_log() const;
  // Stops serving and lets stalled replies go; idempotent.
  void stop() { server_.stop(); }

 private:
  FakeHttpServer server_;
  struct Hook {
    std::mutex mutex;
    std::function<void()> call;  // under mutex
  };
  std::shared_ptr<Hook> hook_ = std::make_shared<Hook>();
};

// A Responses stream answering `text`: created, the message added, its
// text as one delta, the message done, completed with `usage` (the
// Responses usage object; none when null).
nlohmann::json text_reply(const std::string& text, const std::string& response_id = "resp-1",
                          const nlohmann::json& usage = nullptr);
// A Responses stream holding one function call, then completed.
nlohmann::json function_call_reply(const std::string& name, const std::string& arguments,
                                   const std::string& call_id = "call-1", const std::string& response_id = "resp-1");
// Chat Completions chunks: each text as a content delta, then
// finish_reason "stop" when asked, then "data: [DONE]".
nlohmann::json chat_chunks_reply(const std::vector<std::string>& contents, bool finish = false);
// Chat Completions chunks of one function call (`arguments` sent as its
// compact text), then finish_reason "tool_calls" and "data: [DONE]".
nlohmann::json chat_tool_call_reply(const std::string& name, const nlohmann::json& arguments,
                                    const std::string& call_id = "call-1");
// A compaction reply: {"output": items}.
nlohmann::json compaction_reply(const nlohmann::json& items);
// A whole (unstreamed) ZazeRO chat completion: one choice whose assistant
// message holds `texts` (one: a string "content"; more: an array of text
// parts; none: null) and `tool_calls`, each {"id", "name", "arguments"
// (a JSON value, sent as its compact text; a string is sent as it is),
// "extra_content"?}; "usage" when `usage` is not null
// ({"prompt_tokens","total_tokens"}).
nlohmann::json zazero_chat_reply(const std::vector<std::string>& texts,
                                 const nlohmann::json& tool_calls = nlohmann::json::array(),
                                 const nlohmann::json& usage = nullptr);
// A vendor's error record {"message": message} with `status` (a 2xx status
// carrying an error record too).
nlohmann::json api_error_reply(const std::string& message, int status = 200);
// A DeepSeek chat completion: one choice whose assistant message has
// `content` (DeepSeek's content is always text) and `tool_calls` as in
// zazero_chat_reply, each sent with "index" 0.
nlohmann::json deepseek_reply(const std::string& content, const nlohmann::json& tool_calls = nlohmann::json::array());
// A Workers AI envelope {"result", "success", "errors", "messages": []}, a
// 200 reply.
nlohmann::json cloudflare_envelope(const nlohmann::json& result, bool success = true,
                                   const nlohmann::json& errors = nlohmann::json::array());
// An Anthropic message {"type": "message", "id", "model", "role", "content":
// blocks, "stop_reason", "usage"}; the usage {"input_tokens": 10,
// "output_tokens": 5} unless given.
nlohmann::json anthropic_reply(const nlohmann::json& blocks, const nlohmann::json& usage = nullptr);
// An Anthropic error envelope {"type": "error", "message"} with `status`.
nlohmann::json anthropic_error(const std::string& message, int status = 200);
// A generateContent reply: one candidate {"content": {"parts": parts, "role":
// "model"}, "finishReason": "STOP"}, "usageMetadata": usage when it is not
// null, "modelVersion".
nlohmann::json gemini_reply(const nlohmann::json& parts, const nlohmann::json& usage = nullptr);

}  // namespace quenlor::testing
