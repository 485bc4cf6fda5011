#pragma once
// The scheduling service of fake-hosted in process, and a session on it
// with a live access token of its /auth.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/schedule/client.h"
#include "app/shell/device_id.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"

namespace schedule_testing {

using quenlor::app::schedule::CronSession;
using quenlor::app::schedule::JsonValue;
using quenlor::testing::HostedJson;

inline JsonValue j(const char* text) { return JsonValue::parse(text); }

struct CronFixture : ::testing::Test {
  quenlor::testing::FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::ScopedEnv no_fallback{"NEXT_PUBLIC_VESKO_CRON_API_BASE_URL", std::nullopt};
  CronSession cron;

  void SetUp() override {
    quenlor::app::set_device_id("dev-A");
    cron.client = quenlor::app::schedule::make_cron_client();
    cron.credentials = {hosted.issue_access_token("user-1", "ann@example.com"), "ann@example.com"};
  }
  void TearDown() override { quenlor::app::clear_device_id(); }

  // The requests to the task service, as "METHOD target".
  std::vector<std::string> task_requests() const {
    std::vector<std::string> out;
    for (const HostedJson& line : hosted.log()) {
      const std::string path = line["path"];
      if (path.rfind("/cron/", 0) == 0) out.push_back(line["method"].get<std::string>() + " " + line["target"].get<std::string>());
    }
    return out;
  }
  HostedJson tasks() const { return hosted.state()["cron"]["tasks"]; }
  // Stores a task as the service would, with its arguments as JSON text.
  void put_task(const std::string& id, const std::string& skill, const JsonValue& args,
                const JsonValue& extra = JsonValue::object()) {
    HostedJson task = {{"id", id}, {"skill", skill}, {"config_args", args.dump()}};
    for (const auto& [k, v] : extra.items()) task[k] = v;
    HostedJson all = tasks();
    all.push_back(task);
    hosted.merge_state({{"cron", {{"tasks", all}}}});
  }
};

}  // namespace schedule_testing
