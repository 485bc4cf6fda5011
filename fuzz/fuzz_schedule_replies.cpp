// What the scheduling service and the view hand the scheduled-task code: a
// reply body (read as the client reads it, then taken as a task listing),
// and the same value taken as a watchlist and as a dashboard to build
// their tasks from. Checks: the keyed listings hold only tasks of their
// skill; every change key is 16 lower-case hex digits; a dashboard's
// minute lies in 10..55; a task compared with the definition built from
// its own arguments finds no argument drift.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/schedule/dashboard.h"
#include "app/schedule/day_trading.h"
#include "app/schedule/eod.h"
#include "app/schedule/orphans.h"
#include "app/shell/app_error.h"
#include "common/log/log_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sc = quenlor::app::schedule;
  static const bool quiet = [] {
    quenlor::log::setup({.default_level = quenlor::log::Level::off});
    return true;
  }();
  (void)quiet;
  const auto check = [](bool holds) {
    if (!holds) std::abort();
  };
  const auto hex16 = [](const std::string& key) {
    return key.size() == 16 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  quenlor::http::HttpResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  sc::JsonValue value;
  try {
    value = sc::response_json(response);
  } catch (const quenlor::app::AppError&) {
    return 0;
  }

  for (const std::string_view skill : {sc::kEodSkill, sc::kDayTradingSkill, sc::kDashboardSkill}) {
    const sc::JsonValue listing = sc::index_tasks_by_config_key(value, skill, "watchlist_id");
    for (const auto& [key, task] : listing.items()) check(task.is_object() && task["skill"] == skill);
    (void)sc::orphaned_eod_tasks(listing, {"w1"}, std::string("dev-A"));
  }
  if (value.is_object() && value.contains("tasks") && value["tasks"].is_array()) {
    for (const sc::JsonValue& task : value["tasks"]) {
      const auto args = sc::task_config_args(task);
      if (!args) continue;
      (void)sc::task_is_orphaned(*args, std::string("dev-A"), {"ws"}, sc::IdSet{"w1"});
      if (!args->is_object()) continue;
      sc::ScheduledAgentTaskSpec spec;
      spec.config_args = *args;
      for (const sc::DriftFinding& f : sc::drift_findings(task, spec)) {
        check(f.field.rfind("config_args.", 0) != 0);
      }
    }
  }

  const std::string title = sc::string_at(value, "title").value_or("Watchlist");
  const auto symbols = sc::watchlist_symbols(value);
  check(hex16(sc::config_key(sc::eod_task_spec(value, title, "w1", symbols))));
  try {
    const std::string time = sc::schedule_time_from_watchlist(value);
    check(time.size() == 5 && time >= "08:00" && time <= "09:20");
    check(hex16(sc::day_trading_config_key(sc::day_trading_task_spec(value, time, sc::schedule_cron_for_time(time)))));
  } catch (const quenlor::app::AppError&) {
  }
  const auto [market, zone] = sc::dashboard_market(symbols);
  const auto dashboard = sc::dashboard_task_spec(value, symbols, market, zone);
  check(hex16(sc::dashboard_config_key(dashboard)));
  const unsigned minute = sc::dashboard_minute(sc::string_at(value, "id").value_or(""));
  check(minute >= 10 && minute <= 55);
  return 0;
}
