/*
 * Keeps a user's scheduled tasks as JSON records and answers requests to create, change, delete,
 * list and run them. Each handler first requires a live user, then works on the service's state
 * through call.own(), where the task array and the counters live. Creating and patching share
 * store_members, so arguments are stored in the same form either way. Running a task only answers
 * with a new run id; no run is recorded.
 */
#include "support/fake_hosted/cron_service.h"

#include <string>

namespace quenlor::testing {
namespace cron_service_detail {

// The result points into the array itself, so changes through it change the state; it must not be
// used after tasks are added or erased. Null means no such id.
HostedJson* find_task(HostedJson& own, const std::string& id) {
  for (HostedJson& task : own["tasks"]) {
    if (task.value("id", "") == id) return &task;
  }
  return nullptr;
}

HostedReply unknown(const std::string& id) { return HostedReply::error(404, "no task " + id); }

// The body's members as the record keeps them.
void store_members(HostedJson& record, const HostedJson& body, bool args_as_object) {
  // Members the body does not name keep their values, so a PATCH merges into the record; a null in
  // the body is stored as null and removes nothing.
  for (const auto& [key, value] : body.items()) {
    // The id stays the server's own: a body can neither choose nor change it.
    if (key == "id") continue;
    // Arguments that are already a string are kept as they are, which avoids quoting them twice;
    // an object {"a": 1} is stored as the text {"a":1}.
    if (key == "config_args" && !args_as_object && !value.is_string()) {
      record[key] = value.dump();
    } else {
      record[key] = value;
    }
  }
}

// Holds no data of its own, so its methods can be const.
class CronService final : public HostedService {
 public:
  std::string name() const override { return "cron"; }
  std::string mount() const override { return "/cron"; }
  HostedJson initial_state() const override {
    return {{"tasks", HostedJson::array()}, {"next_task", 1}, {"next_run", 1}, {"config_args_as_object", false}};
  }
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base, const HostedJson&) const override {
    return {{"QUENLOR_CRON_BASE_URL", base + mount()}, {"QUENLOR_VESKO_CRON_API_BASE_URL", base + mount()}};
  }
  void add_routes(HostedRoutes& routes) const override {
    routes.add("POST /api/v1/tasks", [](HostedCall& call) {
      if (!call.live_user()) return HostedReply::error(401, "invalid or expired access token");
      const HostedJson body = call.request.json();
      if (!body.is_object()) return HostedReply::error(400, "the body must be a JSON object");
      HostedJson& own = call.own();
      // With next_task at 1 the record becomes "task-1" and the counter 2. Deleting does not lower
      // it, so a freed id is not given out again.
      const std::int64_t n = own["next_task"].get<std::int64_t>();
      own["next_task"] = n + 1;
      HostedJson record = {{"id", "task-" + std::to_string(n)}};
      // The flag is read at each write: changing it leaves the arguments of stored records as they
      // were.
      store_members(record, body, own.value("config_args_as_object", false));
      own["tasks"].push_back(record);
      return HostedReply::json(201, record);
    });
    routes.add("PATCH /api/v1/tasks/{id}", [](HostedCall& call) {
      if (!call.live_user()) return HostedReply::error(401, "invalid or expired access token");
      const HostedJson body = call.request.json();
      if (!body.is_object()) return HostedReply::error(400, "the body must be a JSON object");
      HostedJson& own = call.own();
      // The pointer stays good below because store_members changes the record, not the array
      // around it.
      HostedJson* task = find_task(own, call.request.params.at("id"));
      if (task == nullptr) return unknown(call.request.params.at("id"));
      store_members(*task, body, own.value("config_args_as_object", false));
      return HostedReply::json(200, *task);
    });
    routes.add("DELETE /api/v1/tasks/{id}", [](HostedCall& call) {
      if (!call.live_user()) return HostedReply::error(401, "invalid or expired access token");
      HostedJson& tasks = call.own()["tasks"];
      const std::string id = call.request.params.at("id");
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].value("id", "") == id) {
          // Erasing shifts the later tasks down, so the handler returns at once instead of going
          // on with the index.
          tasks.erase(i);
          return HostedReply::json(200, {{"ok", true}});
        }
      }
      return unknown(id);
    });
    routes.add("GET /api/v1/tasks", [](HostedCall& call) {
      if (!call.live_user()) return HostedReply::error(401, "invalid or expired access token");
      return HostedReply::json(200, {{"tasks", call.own()["tasks"]}});
    });
    routes.add("POST /api/v1/tasks/{id}/run-now", [](HostedCall& call) {
      if (!call.live_user()) return HostedReply::error(401, "invalid or expired access token");
      HostedJson& own = call.own();
      const std::string id = call.request.params.at("id");
      // Checked before the counter moves, so an unknown id uses up no run number.
      if (find_task(own, id) == nullptr) return unknown(id);
      // One counter serves all tasks: running task-1 and then task-2 gives "run-1" and "run-2".
      const std::int64_t n = own["next_run"].get<std::int64_t>();
      own["next_run"] = n + 1;
      return HostedReply::json(200, {{"ok", true}, {"task_id", id}, {"run_id", "run-" + std::to_string(n)}});
    });
  }
};

}  // namespace cron_service_detail

std::unique_ptr<HostedService> cron_service() { return std::make_unique<cron_service_detail::CronService>(); }

}  // namespace quenlor::testing
