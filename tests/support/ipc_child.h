#pragma once
// `quenlor ipc` (or any program speaking its JSON lines) as a child driven a
// call at a time: each call waits for its answer, events are kept in
// arrival order for the checks.
//
//   test_support::IpcChild ipc(QUENLOR_PROGRAM, env);
//   ASSERT_TRUE(ipc.ready()) << ipc.child().error_text();
//   const auto answer = ipc.call("live_session_list");   // the resolve or reject line
//   ipc.wait_event("live-session-status", [](const auto& p) { return p["status"] == "running"; });
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace test_support {

class IpcChild {
 public:
  using Json = nlohmann::json;

  IpcChild(const std::string& program, const std::map<std::string, std::string>& env,
           const std::optional<std::string>& working_directory = std::nullopt)
      : child_(program, {"ipc"}, env, working_directory) {
    ready_ = next_until([](const Json& line) { return line["type"] == "ready"; }, std::chrono::seconds(60));
  }

  bool ready() const { return ready_; }
  ChildProcess& child() { return child_; }

  // The resolve or reject line of the call (null when none came in `limit`).
  Json call(const std::string& command, const Json& args = Json::object(),
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    return answer(invoke(command, args), limit);
  }

  // Sends the call without waiting: its id, for answer().
  int invoke(const std::string& command, const Json& args = Json::object()) {
    const int id = ++next_id_;
    child_.send(Json({{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}).dump() + "\n");
    return id;
  }
  // The resolve or reject line of call `id` (null when none came in
  // `limit`); the answers of other calls met meanwhile are kept for them.
  Json answer(int id, std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (const auto kept = answers_.find(id); kept != answers_.end()) {
      Json out = kept->second;
      answers_.erase(kept);
      return out;
    }
    Json out;
    next_until(
        [&](const Json& line) {
          if (line["type"] != "resolve" && line["type"] != "reject") return false;
          if (line["id"] == id) {
            out = line;
            return true;
          }
          if (line["id"].is_number_integer()) answers_[line["id"].get<int>()] = line;
          return false;
        },
        limit);
    return out;
  }

  // Waits (`limit` at most) until `seen` holds for one event `name`
  // received since `from` (an index into the events seen).
  bool wait_event(const std::string& name, const std::function<bool(const Json&)>& seen, std::size_t from = 0,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i]["event"] == name && seen(events_[i]["payload"])) return true;
    }
    return next_until([&](const Json& line) { return line["type"] == "event" && line["event"] == name &&
                                                     seen(line["payload"]); },
                      limit);
  }

  std::size_t count(const std::string& name, const std::function<bool(const Json&)>& seen) const {
    std::size_t n = 0;
    for (const Json& e : events_) n += e["event"] == name && seen(e["payload"]) ? 1 : 0;
    return n;
  }
  std::size_t events_seen() const { return events_.size(); }

 private:
  bool next_until(const std::function<bool(const Json&)>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string line = child_.read_line(std::chrono::seconds(5));
      if (line == "<eof>") return false;
      if (line == "<timeout>") continue;
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_discarded()) continue;
      if (parsed["type"] == "event") events_.push_back(parsed);
      if (done(parsed)) return true;
    }
    return false;
  }

  ChildProcess child_;
  bool ready_ = false;
  int next_id_ = 0;
  std::vector<Json> events_;
  std::map<int, Json> answers_;
};

}  // namespace test_support
