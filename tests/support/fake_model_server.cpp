/*
 * Turns scripted JSON replies into FakeReply values, serves them route by route, and writes
 * recorded requests as JSON log lines. script() hands each route to route(), which converts all of
 * its replies through fake_model_reply at once, so a malformed one throws while the script is set
 * and not while a request is served. A route's handler owns its replies and its counter, and
 * shares the hook with the server object. The builders at the end return the same scripted JSON
 * that route() takes, so they mix freely with replies written by hand.
 */
#include "support/fake_model_server.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace quenlor::testing {

namespace {

using nlohmann::json;

// Changes only ASCII letters and leaves other bytes alone, so the result does not depend on the
// locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Puts the fields beside "type" at the top level of the event. The fields are taken by value
// because their values are moved out.
json sse_event(const std::string& type, json fields) {
  json event = {{"type", type}};
  for (auto& [key, value] : fields.items()) event[key] = std::move(value);
  return event;
}

// A null usage leaves the key out altogether instead of sending "usage": null.
json completed(const std::string& response_id, const json& usage) {
  json response = {{"id", response_id}};
  if (!usage.is_null()) response["usage"] = usage;
  return sse_event("response.completed", {{"response", response}});
}

// A scripted call {"id", "name", "arguments" (a JSON value, sent as its
// compact text; a string as it is), "extra_content"?} on the wire.
json wire_tool_call(const json& call) {
  // The two arms give a temporary json, which the const reference keeps alive to the end of the
  // function. A call without arguments is sent with the text "{}".
  const json& arguments = call.contains("arguments") ? call["arguments"] : json::object();
  json wire = {{"id", call.value("id", "call-1")},
               {"type", "function"},
               {"function", {{"name", call.value("name", "")},
                             {"arguments", arguments.is_string() ? arguments.get<std::string>() : arguments.dump()}}}};
  if (call.contains("extra_content")) wire["extra_content"] = call["extra_content"];
  return wire;
}

// Gives the scripted form, not a FakeReply; fake_model_reply converts it when the route is set.
json json_reply(json body, int status = 200) {
  return {{"status", status}, {"headers", {{"content-type", "application/json"}}}, {"body", std::move(body)}};
}

}  // namespace

// Starts from status 200 and application/json and lets the script's keys override them.
FakeReply fake_model_reply(const json& scripted) {
  if (!scripted.is_object()) throw std::invalid_argument("a reply is a JSON object");
  FakeReply reply;
  reply.status = scripted.value("status", 200);
  reply.content_type = "application/json";
  if (scripted.contains("headers")) {
    for (const auto& [name, value] : scripted["headers"].items()) {
      // FakeReply takes header values as text, so a number such as 5 is sent as "5".
      const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (lower(name) == "content-type") {
        reply.content_type = text;
      } else {
        reply.headers.emplace_back(name, text);
      }
    }
  }
  if (scripted.contains("body")) {
    const json& body = scripted["body"];
    if (body.is_string()) {
      reply.body = body.get<std::string>();
      if (!scripted.contains("headers") || !scripted["headers"].contains("content-type")) reply.content_type = "text/plain";
    } else {
      reply.body = body.dump();
    }
  }
  reply.delay = std::chrono::milliseconds(scripted.value("delay_ms", 0));
  // Streamed replies: each event object as "event: <type>" and its compact
  // JSON as data, a raw text as given ("data: [DONE]\n\n").
  if (const auto sse = scripted.find("sse"); sse != scripted.end() && sse->is_array()) {
    // An "sse" that is not an array does not reach this loop and leaves the reply a plain one.
    for (const json& event : *sse) {
      if (event.is_string()) {
        reply.events.push_back(event.get<std::string>());
      } else {
        // An event that is not an object, or has no string "type", is named "message". dump()
        // without an indent escapes line breaks inside strings, so the JSON fits on a single data
        // line.
        const std::string type = event.is_object() && event.contains("type") && event["type"].is_string()
                                     ? event["type"].get<std::string>()
                                     : std::string("message");
        reply.events.push_back("event: " + type + "\ndata: " + event.dump() + "\n\n");
      }
    }
    reply.event_gap = std::chrono::milliseconds(scripted.value("sse_gap_ms", 0));
    // "stall", "drop" and "sse_gap_ms" are read only here, so they have no effect on a reply
    // without events.
    reply.stall_after_events = scripted.value("stall", false);
    reply.drop_connection = scripted.value("drop", false);
  }
  return reply;
}

json fake_model_log_line(const RecordedRequest& r) {
  json line = {{"method", r.method}, {"path", r.path}, {"target", r.target}, {"query", json::object()},
               {"headers", json::object()}};
  for (const auto& [k, v] : r.query) line["query"][k] = v;
  // Names that differ only in case fall on the same key once lowered, and the last value stays.
  for (const auto& [k, v] : r.headers) line["headers"][lower(k)] = v;
  // With exceptions off, a body that is not JSON comes back as a discarded value, and the text
  // itself is logged: hello becomes "hello", while 42 becomes the number 42. An empty body is
  // logged as an empty string.
  const json body = json::parse(r.body, nullptr, false);
  line["body"] = body.is_discarded() ? json(r.body) : body;
  line["raw_body"] = r.body;
  return line;
}

void FakeModelServer::script(const json& script) {
  if (!script.is_object() || !script.contains("routes") || !script["routes"].is_object()) {
    throw std::invalid_argument("not a script of routes");
  }
  // Routes are set one by one in key order, so when a later one throws, those before it are
  // already in place.
  for (const auto& [key, replies] : script["routes"].items()) {
    if (!replies.is_array()) throw std::invalid_argument("route \"" + key + "\": want \"METHOD /path\": [reply, ...]");
    route(key, std::vector<json>(replies.begin(), replies.end()));
  }
}

// The key is cut at its first space: in "GET /v1/models" that is position 3, giving the method
// "GET" and the path "/v1/models". An empty list is refused because the handler needs a last reply
// to repeat.
void FakeModelServer::route(const std::string& key, std::vector<json> replies) {
  const auto space = key.find(' ');
  if (space == std::string::npos || replies.empty()) {
    throw std::invalid_argument("route \"" + key + "\": want \"METHOD /path\": [reply, ...]");
  }
  auto sequence = std::make_shared<std::vector<FakeReply>>();
  // Converted before the route is registered, so a bad reply throws without touching the server's
  // routes.
  for (const auto& r : replies) sequence->push_back(fake_model_reply(r));
  // Held through a shared_ptr so that copies of the handler count together, and because an atomic
  // cannot be copied into a closure. It is atomic so that requests served at the same time take
  // different numbers.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  // Captures the shared Hook and not the function in it, so a before_reply() made after this route
  // was set still takes effect.
  server_.route(key.substr(0, space), key.substr(space + 1), [sequence, next, hook = hook_](const RecordedRequest&) {
    std::function<void()> call;
    {
      // The function is copied under the lock and called outside it, so a slow hook does not hold
      // up before_reply(), and a hook may call before_reply() itself without a deadlock.
      std::lock_guard held(hook->mutex);
      call = hook->call;
    }
    if (call) call();
    // With two replies, requests one to three draw n = 0, 1 and 2 and get entries 0, 1 and min(2,
    // 1) = 1, so the last reply repeats.
    const std::size_t n = (*next)++;
    return (*sequence)[std::min(n, sequence->size() - 1)];
  });
}

std::vector<json> FakeModelServer::request_log() const {
  std::vector<json> out;
  for (const auto& r : server_.requests()) out.push_back(fake_model_log_line(r));
  return out;
}

json text_reply(const std::string& text, const std::string& response_id, const json& usage) {
  const json message = {{"type", "message"}, {"id", "msg-1"}, {"role", "assistant"}, {"content", json::array()}};
  // The added item has empty content and the done item has the full text, so a client may build
  // the answer from the delta or take it whole from the end. Both carry the id "msg-1" that the
  // delta names.
  json done = message;
  done["content"] = json::array({{{"type", "output_text"}, {"text", text}}});
  return {{"sse",
           {sse_event("response.created", {{"response", json::object()}}),
            sse_event("response.output_item.added", {{"output_index", 0}, {"item", message}}),
            sse_event("response.output_text.delta", {{"item_id", "msg-1"}, {"output_index", 0}, {"content_index", 0}, {"delta", text}}),
            sse_event("response.output_item.done", {{"output_index", 0}, {"item", done}}), completed(response_id, usage)}}};
}

json function_call_reply(const std::string& name, const std::string& arguments, const std::string& call_id,
                         const std::string& response_id) {
  // "id" names the output item and "call_id" the call that a later function output refers to. The
  // arguments come whole in the done item, with no deltas before it.
  const json call = {{"type", "function_call"}, {"id", "fc-1"}, {"name", name}, {"arguments", arguments}, {"call_id", call_id}};
  return {{"sse",
           {sse_event("response.created", {{"response", json::object()}}),
            sse_event("response.output_item.done", {{"output_index", 0}, {"item", call}}), completed(response_id, nullptr)}}};
}

json chat_chunks_reply(const std::vector<std::string>& contents, bool finish) {
  json events = json::array();
  for (const auto& content : contents) {
    // Built as raw text, not as an event object, because fake_model_reply would put an "event:"
    // line before an object, and Chat Completions chunks have none. Contents {"He", "llo"} with
    // `finish` give four entries: two deltas, the finish chunk and [DONE].
    events.push_back("data: " + json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() + "\n\n");
  }
  if (finish) events.push_back("data: " + json{{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}.dump() + "\n\n");
  events.push_back("data: [DONE]\n\n");
  return {{"sse", events}};
}

json chat_tool_call_reply(const std::string& name, const json& arguments, const std::string& call_id) {
  // The arguments are always dumped, so a string gets JSON quotes here, whereas wire_tool_call
  // sends a string as it is.
  const json call = {{"index", 0}, {"id", call_id}, {"type", "function"},
                     {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  json events = json::array();
  // json::array spells out the one-element list, since plain braces around a single json value may
  // be taken as a copy of it.
  events.push_back("data: " + json{{"choices", {{{"delta", {{"tool_calls", json::array({call})}}}}}}}.dump() + "\n\n");
  events.push_back("data: " + json{{"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}}}.dump() +
                   "\n\n");
  events.push_back("data: [DONE]\n\n");
  return {{"sse", events}};
}

json compaction_reply(const json& items) {
  return {{"status", 200}, {"headers", {{"content-type", "application/json"}}}, {"body", {{"output", items}}}};
}

json zazero_chat_reply(const std::vector<std::string>& texts, const json& tool_calls, const json& usage) {
  json message = {{"role", "assistant"}};
  if (texts.empty()) {
    message["content"] = nullptr;
  } else if (texts.size() == 1) {
    message["content"] = texts.front();
  } else {
    message["content"] = json::array();
    for (const auto& text : texts) message["content"].push_back({{"type", "text"}, {"text", text}});
  }
  if (!tool_calls.empty()) {
    message["tool_calls"] = json::array();
    for (const json& call : tool_calls) message["tool_calls"].push_back(wire_tool_call(call));
  }
  // The id and the time are constants, so equal arguments give equal bodies. finish_reason follows
  // from whether there are tool calls, not from the texts.
  json body = {{"id", "chatcmpl-1"},
               {"object", "chat.completion"},
               {"created", 1700000000},
               {"model", "zuz-4o-mini"},
               {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", tool_calls.empty() ? "stop" : "tool_calls"}}}}};
  if (!usage.is_null()) body["usage"] = usage;
  return json_reply(std::move(body));
}

json api_error_reply(const std::string& message, int status) { return json_reply({{"message", message}}, status); }

json deepseek_reply(const std::string& content, const json& tool_calls) {
  json message = {{"role", "assistant"}, {"content", content}};
  if (!tool_calls.empty()) {
    message["tool_calls"] = json::array();
    for (const json& call : tool_calls) {
      // Takes the common wire form and adds the index to it; an empty tool_calls leaves the key
      // out of the message.
      json wire = wire_tool_call(call);
      wire["index"] = 0;
      message["tool_calls"].push_back(std::move(wire));
    }
  }
  return json_reply({{"id", "ds-1"},
                     {"object", "chat.completion"},
                     {"created", 1700000000},
                     {"model", "deepseek-chat"},
                     {"choices",
                      {{{"index", 0}, {"message", message}, {"logprobs", nullptr},
                        {"finish_reason", tool_calls.empty() ? "stop" : "tool_calls"}}}}});
}

json cloudflare_envelope(const json& result, bool success, const json& errors) {
  // The status stays 200 even when `success` is false, so a client can learn of the failure only
  // from the body.
  return json_reply({{"result", result}, {"success", success}, {"errors", errors}, {"messages", json::array()}});
}

json anthropic_reply(const json& blocks, const json& usage) {
  // stop_reason is "end_turn" whatever the blocks hold, tool use included.
  return json_reply({{"type", "message"},
                     {"id", "msg_1"},
                     {"model", "claude-3-5-sonnet-20241022"},
                     {"role", "assistant"},
                     {"content", blocks},
                     {"stop_reason", "end_turn"},
                     {"stop_sequence", nullptr},
                     {"usage", usage.is_null() ? json{{"input_tokens", 10}, {"output_tokens", 5}} : usage}});
}

json gemini_reply(const json& parts, const json& usage) {
  // `parts` goes in as given, so the caller passes the whole array, not a single part.
  json body = {{"candidates", json::array({{{"content", {{"parts", parts}, {"role", "model"}}}, {"finishReason", "STOP"}}})}};
  if (!usage.is_null()) body["usageMetadata"] = usage;
  body["modelVersion"] = "gemini-2.0-flash-lite";
  return json_reply(std::move(body));
}

json anthropic_error(const std::string& message, int status) {
  return json_reply({{"type", "error"}, {"message", message}}, status);
}

}  // namespace quenlor::testing
