/*
 * Connects trade alerts to the application: two commands, the observer of recorded fills, the
 * broker status hook and the development ops. install_trade_alerts binds the commands and stores
 * the hooks. Once install_fill_observer has run, a recorded batch passes through the process-wide
 * announcer to on_fills_recorded, which starts a task; the exit participant takes the application
 * out of the announcer again. trade_alerts_dev_op needs no application and runs the alert
 * functions on JSON, so their results can be compared without a broker or a window.
 */
#include "app/trade_alerts/trade_alert_commands.h"

#include <mutex>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/trade_alerts/broker_alerts.h"
#include "app/trade_alerts/delivery.h"
#include "app/trade_alerts/fill_alerts.h"
#include "app/usage/usage_commands.h"
#include "common/codec/json_value_codec.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

namespace trade_alerts {

// The same names as severity_text gives; keep the two alike when an enumerator is added.
constexpr auto enum_table(AlertSeverity) {
  return codec::enumeration<AlertSeverity>("AlertSeverity", {{AlertSeverity::Success, "success", "success"},
                                                             {AlertSeverity::Warning, "warning", "warning"},
                                                             {AlertSeverity::Danger, "danger", "danger"}});
}

constexpr auto enum_table(AlertClip) {
  return codec::enumeration<AlertClip>(
      "AlertClip", {{AlertClip::FillBought, "FillBought", "FillBought"},
                    {AlertClip::FillSold, "FillSold", "FillSold"},
                    {AlertClip::ClosedProfit, "ClosedProfit", "ClosedProfit"},
                    {AlertClip::ClosedLoss, "ClosedLoss", "ClosedLoss"},
                    {AlertClip::TwsDisconnected, "TwsDisconnected", "TwsDisconnected"},
                    {AlertClip::TwsDegraded, "TwsDegraded", "TwsDegraded"},
                    {AlertClip::TwsRestored, "TwsRestored", "TwsRestored"},
                    {AlertClip::FutuDisconnected, "FutuDisconnected", "FutuDisconnected"},
                    {AlertClip::FutuDegraded, "FutuDegraded", "FutuDegraded"},
                    {AlertClip::FutuRestored, "FutuRestored", "FutuRestored"}});
}

// This record and the next serve the dev ops. An event's keys are written by the op fill_events
// and read by fill_alert, so the output of one can be fed to the other.
QUENLOR_RECORD_OF(TradeAlert, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(message, "message"),
                  QUENLOR_FIELD(speech, "speech"), QUENLOR_FIELD(severity, "severity"), QUENLOR_FIELD(clip, "clip"))

QUENLOR_RECORD_OF(FillEvent, QUENLOR_FIELD(realized_pnl, "realized_pnl").null_when_absent(),
                  QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(order_id, "order_id"),
                  QUENLOR_FIELD(currency, "currency").null_when_absent(),
                  QUENLOR_FIELD(time, "time").null_when_absent(), QUENLOR_FIELD(qty, "qty"),
                  QUENLOR_FIELD(price, "price"), QUENLOR_FIELD(position_after, "position_after"),
                  QUENLOR_FIELD(paper, "paper"), QUENLOR_FIELD(side, "side"))

}  // namespace trade_alerts

// The op settle reads a track and returns it after the call, so a caller can carry one through a
// series of status changes.
QUENLOR_RECORD_OF(BrokerTrack, QUENLOR_FIELD(status, "status").null_when_absent(),
                  QUENLOR_FIELD(detail, "detail").null_when_absent(),
                  QUENLOR_FIELD(alerted_key, "alerted_key").null_when_absent(),
                  QUENLOR_FIELD(generation, "generation").with_default(),
                  QUENLOR_FIELD(was_connected, "was_connected").with_default())

namespace {

using boost::asio::awaitable;
using codec::JsonValue;
using trade_alerts::TradeAlert;

// The application whose tasks announce recorded fills: the one that
// installed the process's observer, until it ends.
struct FillAnnouncer {
  // Guards app, and is held while the observer uses it, so an ending application waits for that
  // call before it is taken out.
  std::mutex mutex;
  App* app = nullptr;
};
FillAnnouncer& announcer() {
  static FillAnnouncer one;
  return one;
}

// announce_fills takes its arguments by value, so the records are copied before this returns and
// `recorded` may end at once. trades is the whole run and fills the new part; both have one type,
// so a swap would compile and replay the wrong list.
void on_fills_recorded(App& app, const zir::LiveFillsRecorded& recorded) {
  app.runtime().spawn("trade alert fills",
                      trade_alerts::announce_fills(app, recorded.run_id, recorded.trades, recorded.fills,
                                                   recorded.capital_currency));
}

JsonValue set_trade_alert_preferences(CommandContext& call) {
  // Both are read before either changes, so a bad call changes nothing.
  const bool notifications = call.arg<bool>("systemNotifications");
  const bool audio = call.arg<bool>("audio");
  trade_alerts::set_preferences(notifications, audio);
  return nullptr;
}

awaitable<JsonValue> test_trade_alert_audio(CommandContext call) {
  App& app = call.app();
  std::string audio = co_await trade_alerts::synthesize(app, std::string(trade_alerts::kTestSentence));
  if (auto failure = co_await trade_alerts::play(app, std::move(audio), "speech", std::nullopt)) {
    throw AppError(std::move(*failure));
  }
  co_return nullptr;
}

// A null member counts as present and goes to the codec; optional_member is for members where null
// means absent. Codec errors are rethrown with the key in front.
template <class T>
T member_as(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end()) throw AppError(std::string("missing `") + key + "`");
  try {
    return codec::read_json_value<T>(JsonValue(*found));
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("`") + key + "`: " + e.message());
  }
}

// Absent and null both give nothing, but a value of the wrong type still throws.
template <class T>
std::optional<T> optional_member(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || found->is_null()) return std::nullopt;
  return member_as<T>(line, key);
}

#ifdef QUENLOR_DEV_COMMANDS
DevOp fills_recorded_op() {
  return [](App& app, JsonValue line) -> awaitable<JsonValue> {
    const std::string run_id = member_as<std::string>(line, "runId");
    const auto trades = member_as<std::vector<zir::LiveFillRecord>>(line, "fills");
    const auto fills = member_as<std::vector<zir::LiveFillRecord>>(line, "newFills");
    const auto currency = optional_member<std::string>(line, "currency");
    // Filled by position: the new fills come before the whole run here, while on_fills_recorded
    // hands them on the other way round.
    const zir::LiveFillsRecorded recorded{run_id, fills, trades, currency, zir::ExecutionMode::PaperLive};
    on_fills_recorded(app, recorded);
    co_return nullptr;
  };
}
#endif

}  // namespace

void install_trade_alerts(AppServices& services, CommandRegistry& commands) {
  commands.bind("set_trade_alert_preferences", SyncBody(set_trade_alert_preferences));
  commands.bind("test_trade_alert_audio", AsyncBody(test_trade_alert_audio));
  services.install_fill_observer = [](App& app) {
    {
      // The application is set before the observer is installed, so the first recording already
      // finds it. The inner block frees the mutex first, since the observer locks it too.
      std::lock_guard held(announcer().mutex);
      announcer().app = &app;
    }
    (void)zir::set_live_fill_observer([](const zir::LiveFillsRecorded& recorded) {
      // The observer captures nothing and asks the announcer each time, so it may stay installed
      // after the application ends; it then does nothing.
      std::lock_guard held(announcer().mutex);
      if (announcer().app != nullptr) on_fills_recorded(*announcer().app, recorded);
    });
  };
  // The application that ends takes its announcer with it.
  services.exit_participants.push_back(ExitParticipant{ExitPhase::after_cleanup, "trade alerts", [](App& app) -> awaitable<void> {
    std::lock_guard held(announcer().mutex);
    // Another application may have installed itself since, and its entry must stay.
    if (announcer().app == &app) announcer().app = nullptr;
    co_return;
  }});
  services.observe_broker_status = [](App& app, std::string broker, std::uint64_t generation) {
    return trade_alerts::settle_broker_status(app, std::move(broker), generation, trade_alerts::kBrokerSettle);
  };
#ifdef QUENLOR_DEV_COMMANDS
  services.dev_ops["fills_recorded"] = fills_recorded_op();
#endif
}

JsonValue trade_alerts_dev_op(const JsonValue& line) {
  const std::string op = member_as<std::string>(line, "op");
  if (op == "fill_events") {
    const auto events = trade_alerts::fill_events(member_as<std::vector<zir::LiveFillRecord>>(line, "fills"),
                                                  member_as<std::vector<zir::LiveFillRecord>>(line, "newFills"),
                                                  optional_member<std::string>(line, "currency"));
    return JsonValue{{"events", codec::to_json_value(events)}};
  }
  if (op == "fill_alert") {
    const auto event = member_as<trade_alerts::FillEvent>(line, "event");
    return codec::to_json_value(trade_alerts::fill_alert(event, member_as<std::string>(line, "name"),
                                                         member_as<std::string>(line, "broker")));
  }
  if (op == "stale") {
    // The caller gives the current time, so the answer does not depend on the clock.
    const auto now = zir::parse_rfc3339(member_as<std::string>(line, "now"));
    if (!now) throw AppError("`now` must be an RFC 3339 time");
    return JsonValue{{"stale", trade_alerts::fill_is_stale(optional_member<std::string>(line, "time"),
                                                           std::chrono::system_clock::time_point(
                                                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                                   now->time_since_epoch())))}};
  }
  if (op == "settle") {
    // Without a track the call starts from a fresh one. The answer is built after
    // settled_broker_alert has run, so it shows the track as that left it.
    BrokerTrack track = optional_member<BrokerTrack>(line, "track").value_or(BrokerTrack{});
    const auto alert = trade_alerts::settled_broker_alert(track, member_as<std::string>(line, "broker"),
                                                          member_as<std::string>(line, "status"),
                                                          optional_member<std::string>(line, "detail"));
    return JsonValue{{"track", codec::to_json_value(track)},
                     {"alert", alert ? codec::to_json_value(*alert) : JsonValue(nullptr)}};
  }
  if (op == "workers_base") {
    // A missing value is passed as a null pointer, which keeps it distinct from an empty string.
    const auto value = optional_member<std::string>(line, "value");
    return JsonValue{{"base", workers_base_from(value ? value->c_str() : nullptr)}};
  }
  throw AppError("unknown op: " + op);
}

}  // namespace quenlor::app
