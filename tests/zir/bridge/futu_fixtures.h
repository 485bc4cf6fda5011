#pragma once
// Shared pieces of the Futu client's tests: securities, the fake bridge's
// "futu:sync" envelopes, a provider connected to an in-process fake bridge
// with the Futu settings cleared, and the commands the fake received.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/log_setup.h"

#include "bridge_fixtures.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_link.h"

namespace zir::bridge_test {

inline Ticker hk(const std::string& code = "00700") { return Ticker(FutuSecurity{FutuMarket::HK, code, std::nullopt}); }
inline Ticker us(const std::string& code = "AAPL") { return Ticker(FutuSecurity{FutuMarket::US, code, std::nullopt}); }

// A request the live guard lets through: run "run1", 100 units, Live with
// live orders allowed.
inline OrderRequest live_order(Ticker ticker, BrokerOrderType type, std::optional<double> limit = std::nullopt,
                               OrderRole role = OrderRole::Entry) {
  OrderRequest request;
  request.ticker = std::move(ticker);
  request.side = BrokerSide::Buy;
  request.qty = 100;
  request.order_type = type;
  request.limit_price = limit;
  request.run_id = "run1";
  request.role = role;
  request.execution_mode = ExecutionMode::Live;
  request.allow_live = true;
  return request;
}

// A command's text form as the fake bridge prints it.
inline json futu_text(const FutuCommand& bytes) {
  return json::parse(quenlor::testing::futu_command_text(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// The reply envelope futulink publishes for the command that a rule serves.
inline json futu_envelope(const std::string& type, const json& data, bool ok = true) {
  json envelope = {{"type", type}, {"req_id", "${req_id}"}, {"ok", ok}};
  if (!data.is_null()) envelope["data"] = data;
  return envelope;
}

// A rule answering commands of `cmd_type` with `reply` on "futu:sync".
inline json futu_rule(const std::string& cmd_type, const json& reply) {
  return {{"on", {{"type_", cmd_type}}}, {"publish", {{{"topic", "futu:sync"}, {"json", reply}}}}};
}

// The rules of a script; one rule alone may come as the object it is (a
// braced list of one JSON value is that value, not an array of it).
inline json futu_script(const json& rules) {
  json list = rules.is_object() ? json::array({rules}) : rules;
  return {{"bridge", "futu"}, {"rules", list}};
}

// The commands the fake received, in order, and their types ("Ping" when
// the type holds its default).
inline std::vector<std::string> futu_types(const quenlor::testing::FakeBridge& bridge) {
  std::vector<std::string> out;
  for (const json& command : command_log(bridge)) {
    out.push_back(command.is_object() ? command.value("type_", std::string("Ping")) : std::string("invalid"));
  }
  return out;
}

// The last command of `type` the fake received (null when none).
inline json last_futu_command(const quenlor::testing::FakeBridge& bridge, const std::string& type) {
  json found;
  for (const json& command : command_log(bridge)) {
    if (command.is_object() && command.value("type_", std::string("Ping")) == type) found = command;
  }
  return found;
}

// Collects every log line (debug and above) while it lives; the logger goes
// back to standard error at warning level afterwards.
class LogCapture {
 public:
  LogCapture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::debug,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) {
                           std::lock_guard guard(mutex_);
                           lines_.emplace_back(line);
                         }});
    quenlor::log::set_level(quenlor::log::Level::debug);
  }
  ~LogCapture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines holding `text`.
  std::vector<std::string> matching(const std::string& text) const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FutuTest : public BridgeTest {
 protected:
  ScopedEnv acc_id_{"ZIR_FUTU_ACC_ID", std::nullopt};
  ScopedEnv futu_acc_id_{"FUTU_ACC_ID", std::nullopt};
  ScopedEnv market_{"ZIR_FUTU_TRD_MARKET", std::nullopt};
  ScopedEnv env_{"ZIR_FUTU_TRD_ENV", std::nullopt};
  ScopedEnv pwd_{"ZIR_FUTU_UNLOCK_PWD_MD5", std::nullopt};
  ScopedEnv remote_{"QUENLOR_FUTU_ALLOW_REMOTE_HOST", std::nullopt};

  std::unique_ptr<FutuDataProvider> futu_provider(const quenlor::testing::FakeBridge& bridge) {
    auto provider = std::make_unique<FutuDataProvider>(cache_.path());
    provider->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
    return provider;
  }
};

}  // namespace zir::bridge_test
