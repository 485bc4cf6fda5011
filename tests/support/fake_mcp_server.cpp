/*
 * Plays a tool server from a JSON script: a JSON-RPC message goes in, and what to send back comes
 * out as an Outcome. FakeMcpScript::handle picks a branch by method name; where a scripted step
 * sets a delay, it is waited out before a hang or an error is looked at. handle is const and keeps
 * nothing between messages, so one request does not change the answer to the next.
 * FakeMcpHttpServer runs it behind a POST route and turns the Outcome into a FakeReply.
 */
#include "support/fake_mcp_server.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quenlor::testing {

using nlohmann::json;

namespace {

json reply(const json& id, json result) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

// Missing fields fall back to code -32000 and an empty message, so "error": {} in a script still
// gives a well-formed error.
json error_reply(const json& id, const json& error) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.value("code", -32000)}, {"message", error.value("message", "")}}}};
}

void pause_for(const json& step) {
  if (step.is_object() && step.contains("delay_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step["delay_ms"].get<int>()));
  }
}

bool hangs(const json& step) { return step.is_object() && step.value("hang", false); }

FakeMcpScript::Outcome one(json message) {
  FakeMcpScript::Outcome out;
  out.messages.push_back(std::move(message));
  return out;
}

// Finds the page whose "cursor" equals the one asked for; a page without one answers a request
// without one. With pages [{"items": [a], "nextCursor": "p2"}, {"cursor": "p2", "items": [b]}],
// the first request gets a and "p2", a request with "p2" gets b and no nextCursor, and "p3" gets
// error -32602.
FakeMcpScript::Outcome page_of(const json& pages, const json& params, const char* items_key, const json& id) {
  std::optional<std::string> cursor;
  if (pages.empty()) return one(reply(id, json{{items_key, json::array()}}));
  if (params.is_object() && params.contains("cursor") && params["cursor"].is_string()) cursor = params["cursor"].get<std::string>();
  for (const auto& page : pages) {
    const bool first = !page.contains("cursor");
    if ((first && !cursor) || (!first && cursor && page["cursor"] == *cursor)) {
      pause_for(page);
      if (hangs(page)) return FakeMcpScript::Outcome{{}, true};
      if (page.contains("error")) return one(error_reply(id, page["error"]));
      json result{{items_key, page.value("items", json::array())}};
      if (page.contains("nextCursor")) result["nextCursor"] = page["nextCursor"];
      return one(reply(id, std::move(result)));
    }
  }
  return one(error_reply(id, json{{"code", -32602}, {"message", "unknown cursor"}}));
}

}  // namespace

// A file that cannot be opened reads as empty text, on which json::parse throws.
FakeMcpScript FakeMcpScript::from_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return FakeMcpScript(json::parse(text.str()));
}

FakeMcpScript::Outcome FakeMcpScript::handle(const json& message, const std::function<json(json)>& ask) const {
  // An answer (no method) or a notification (no id) gets no reply: the Outcome is empty with
  // neither flag set, which the HTTP fake sends as a 202.
  if (!message.contains("method") || !message.contains("id") || message["id"].is_null()) return {};
  const std::string method = message["method"].get<std::string>();
  const json& id = message["id"];
  const json params = message.value("params", json::object());
  if (method == "initialize") {
    const json step = script_.value("initialize", json::object());
    pause_for(step);
    if (hangs(step)) return Outcome{{}, true};
    if (step.contains("error")) return one(error_reply(id, step["error"]));
    return one(reply(id, json{{"protocolVersion", "2025-06-18"},
                              {"capabilities", script_.value("capabilities", json{{"tools", json::object()}})},
                              {"serverInfo", script_.value("server_info", json{{"name", "fake"}, {"version", "1"}})}}));
  }
  if (method == "tools/list") {
    const json step = script_.value("tools_list", json::object());
    pause_for(step);
    if (hangs(step)) return Outcome{{}, true};
    return one(reply(id, json{{"tools", script_.value("tools", json::array())}}));
  }
  if (method == "resources/list") return page_of(script_.value("resources", json::array()), params, "resources", id);
  if (method == "resources/templates/list") {
    return page_of(script_.value("resource_templates", json::array()), params, "resourceTemplates", id);
  }
  if (method == "resources/read") {
    const json reads = script_.value("read", json::object());
    const std::string uri = params.value("uri", "");
    if (!reads.contains(uri)) return one(error_reply(id, json{{"code", -32002}, {"message", "resource not found: " + uri}}));
    return one(reply(id, json{{"contents", reads[uri]}}));
  }
  if (method == "tools/call") {
    const std::string name = params.value("name", "");
    const json calls = script_.value("calls", json::object());
    if (!calls.contains(name)) return one(error_reply(id, json{{"code", -32602}, {"message", "unknown tool: " + name}}));
    const json& call = calls[name];
    Outcome out;
    // Checked before progress and delay, so an exiting call returns no messages; handle sets the
    // flag and leaves acting on it to the caller.
    if (call.value("exit", false)) {
      out.exit = true;
      return out;
    }
    json token = nullptr;
    if (params.contains("_meta") && params["_meta"].contains("progressToken")) token = params["_meta"]["progressToken"];
    for (const auto& step : call.value("progress", json::array())) {
      json p = step;
      // A step's own "token" replaces the call's token and is then erased, being a script key:
      // {"progress": 1, "token": "x"} goes out as {"progress": 1, "progressToken": "x"}. With
      // neither, progressToken is null.
      p["progressToken"] = step.contains("token") ? step["token"] : token;
      p.erase("token");
      out.messages.push_back(json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", p}});
    }
    pause_for(call);
    // Unlike the other hangs, this one keeps the progress messages gathered so far, so the caller
    // can send them before going silent.
    if (hangs(call)) {
      out.hang = true;
      return out;
    }
    // The first key that applies decides: error, elicit, environment, then result. With an empty
    // `ask`, as over HTTP, elicit is passed over.
    if (call.contains("error")) {
      out.messages.push_back(error_reply(id, call["error"]));
    } else if (call.contains("elicit") && ask) {
      const json answer = ask(json{{"jsonrpc", "2.0"}, {"id", "elicit-1"}, {"method", "elicitation/create"},
                                   {"params", {{"message", call["elicit"]}, {"requestedSchema", json::object()}}}});
      out.messages.push_back(reply(id, json{{"content", {{{"type", "text"}, {"text", answer.dump()}}}}}));
    } else if (call.value("environment", false)) {
      json env = json::object();
      // The array ends with a null pointer. An entry is cut at its first '=', so A=b=c gives A the
      // value b=c.
      for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
      out.messages.push_back(reply(id, json{{"content", json::array()}, {"structuredContent", env}}));
    } else {
      out.messages.push_back(reply(id, call.value("result", json{{"content", json::array()}})));
    }
    return out;
  }
  if (method == "ping") return one(reply(id, json::object()));
  // Looked up last, so a script cannot replace a method handled above. `requests` lives through
  // the if body, which keeps the reference `step` valid.
  if (const json requests = script_.value("requests", json::object()); requests.contains(method)) {
    const json& step = requests[method];
    pause_for(step);
    if (hangs(step)) return Outcome{{}, true};
    if (step.contains("error")) return one(error_reply(id, step["error"]));
    return one(reply(id, step.value("result", json::object())));
  }
  return one(error_reply(id, json{{"code", -32601}, {"message", "Method not found: " + method}}));
}

FakeMcpHttpServer::FakeMcpHttpServer(json script) : script_(std::move(script)) {
  http.route("POST", "/mcp", [this](const RecordedRequest& request) {
    // Logged before parsing, so a body that is not JSON is logged too. The temporary stream closes
    // at the end of the statement, before the message is handled.
    if (script_.script().contains("log")) {
      std::ofstream(script_.script()["log"].get<std::string>(), std::ios::app) << request.body << "\n";
    }
    json message;
    try {
      message = json::parse(request.body);
    } catch (const std::exception&) {
      return FakeReply{.status = 400, .body = "not JSON"};
    }
    auto outcome = script_.handle(message, nullptr);
    const bool sse = script_.script().value("sse", false);
    // A hang with nothing to stream becomes a reply held back for 30 seconds. With "sse" on and
    // progress gathered, control goes on below to send those events and then stall.
    if (outcome.hang && !(sse && !outcome.messages.empty())) {
      return FakeReply{.status = 200, .delay = std::chrono::milliseconds(30'000)};
    }
    if (outcome.messages.empty()) return FakeReply{.status = 202};
    FakeReply out;
    out.status = 200;
    if (message.value("method", "") == "initialize" && script_.script().contains("session_id")) {
      out.headers.emplace_back("Mcp-Session-Id", script_.script()["session_id"].get<std::string>());
    }
    if (sse) {
      for (const auto& m : outcome.messages) out.events.push_back("event: message\ndata: " + m.dump() + "\n\n");
      out.stall_after_events = outcome.hang;  // what came so far, then silence
    } else {
      out.content_type = "application/json";
      // A JSON body holds one message, so the last one, the answer itself, is sent and any
      // progress before it is left out.
      out.body = outcome.messages.back().dump();
    }
    return out;
  });
}

}  // namespace quenlor::testing
