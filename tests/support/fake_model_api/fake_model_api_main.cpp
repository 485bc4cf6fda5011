// fake-model-api --script FILE [--log FILE]: a scripted model service on
// 127.0.0.1. Prints "http://127.0.0.1:PORT" as its first line, then serves
// until SIGTERM (or SIGINT).
//
// The script: {"routes": {"GET /v1/models": [reply, ...], ...}}, a reply
// {"status", "headers": {}, "body": text or JSON value, "delay_ms"}, or a
// streamed one with "sse": [event object or raw text, ...], "sse_gap_ms",
// "stall" (stay open after the events), "drop" (close before the end). A
// route's replies are used in order, the last one repeating; an unknown
// route answers 404. Each request is appended to the log as one JSON line
// {"method", "path", "query": {}, "headers": {lower-case names}, "body":
// JSON value or text}, before its reply is sent.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace {

using nlohmann::json;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

FakeReply reply_of(const json& spec) {
  FakeReply reply;
  reply.status = spec.value("status", 200);
  reply.content_type = "application/json";
  if (spec.contains("headers")) {
    for (const auto& [name, value] : spec["headers"].items()) {
      const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (lower(name) == "content-type") {
        reply.content_type = text;
      } else {
        reply.headers.emplace_back(name, text);
      }
    }
  }
  if (spec.contains("body")) {
    const json& body = spec["body"];
    if (body.is_string()) {
      reply.body = body.get<std::string>();
      if (!spec.contains("headers") || !spec["headers"].contains("content-type")) reply.content_type = "text/plain";
    } else {
      reply.body = body.dump();
    }
  }
  reply.delay = std::chrono::milliseconds(spec.value("delay_ms", 0));
  // Streamed replies: each event object as "event: <type>" and its compact
  // JSON as data, a raw text as given ("data: [DONE]\n\n").
  if (const auto sse = spec.find("sse"); sse != spec.end() && sse->is_array()) {
    for (const json& event : *sse) {
      if (event.is_string()) {
        reply.events.push_back(event.get<std::string>());
      } else {
        const std::string type = event.is_object() && event.contains("type") && event["type"].is_string()
                                     ? event["type"].get<std::string>()
                                     : std::string("message");
        reply.events.push_back("event: " + type + "\ndata: " + event.dump() + "\n\n");
      }
    }
    reply.event_gap = std::chrono::milliseconds(spec.value("sse_gap_ms", 0));
    reply.stall_after_events = spec.value("stall", false);
    reply.drop_connection = spec.value("drop", false);
  }
  return reply;
}

class RequestLog {
 public:
  explicit RequestLog(std::string path) : path_(std::move(path)) {}
  // Appends every request not yet logged.
  void catch_up(const FakeHttpServer& server) {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return;
    const auto requests = server.requests();
    std::ofstream out(path_, std::ios::app);
    for (; written_ < requests.size(); ++written_) {
      const RecordedRequest& r = requests[written_];
      json line = {{"method", r.method}, {"path", r.path}, {"query", json::object()}, {"headers", json::object()}};
      for (const auto& [k, v] : r.query) line["query"][k] = v;
      for (const auto& [k, v] : r.headers) line["headers"][lower(k)] = v;
      const json body = json::parse(r.body, nullptr, false);
      line["body"] = body.is_discarded() ? json(r.body) : body;
      out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::size_t written_ = 0;
};

int usage() {
  std::fputs("usage: fake-model-api --script FILE [--log FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      script_path = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else {
      return usage();
    }
  }
  if (script_path.empty()) return usage();
  std::ifstream in(script_path);
  const json script = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!in || script.is_discarded() || !script.is_object() || !script.contains("routes") || !script["routes"].is_object()) {
    std::fprintf(stderr, "fake-model-api: %s: not a script of routes\n", script_path.c_str());
    return 1;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the server's threads inherit it

  FakeHttpServer server;
  RequestLog log(log_path);
  for (const auto& [key, replies] : script["routes"].items()) {
    const auto space = key.find(' ');
    if (space == std::string::npos || !replies.is_array() || replies.empty()) {
      std::fprintf(stderr, "fake-model-api: route \"%s\": want \"METHOD /path\": [reply, ...]\n", key.c_str());
      return 1;
    }
    auto sequence = std::make_shared<std::vector<FakeReply>>();
    for (const auto& r : replies) sequence->push_back(reply_of(r));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    server.route(key.substr(0, space), key.substr(space + 1), [sequence, next, &log, &server](const RecordedRequest&) {
      log.catch_up(server);
      const std::size_t n = (*next)++;
      return (*sequence)[std::min(n, sequence->size() - 1)];
    });
  }
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  const timespec tick{0, 20'000'000};
  while (sigtimedwait(&stop_signals, nullptr, &tick) < 0) log.catch_up(server);
  log.catch_up(server);
  server.stop();
  return 0;
}
