#pragma once
// The fake bridge's simulated account: what a broker behind the bridge keeps
// between commands, so that a client that restarts meets the orders it sent
// before. Commands no script rule serves go to it; it answers the ones it
// knows (the acknowledgement and the publications that follow it) and
// leaves the rest to the bridge's plain "OK".
//
// Script: "account": {...} beside "rules" (fake_bridge.h lists the keys).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::testing::fake_bridge_detail {

struct SimAnswer {
  std::string ack = "OK";
  std::vector<std::pair<std::string, std::string>> publish;  // topic, payload, in order
};

class SimAccount {
 public:
  virtual ~SimAccount() = default;
  // The answer to one verified command (its text form, the command type
  // always present), or nothing when the account does not serve it.
  // `allocate` gives the next order id of the bridge.
  virtual std::optional<SimAnswer> handle(const nlohmann::json& command, const std::function<std::int64_t()>& allocate) = 0;
};

// The account a script describes for its bridge ("tws" or "futu"); throws
// std::runtime_error for a bad description.
std::unique_ptr<SimAccount> sim_account_from_script(const nlohmann::json& account, const std::string& bridge);

}  // namespace quenlor::testing::fake_bridge_detail
