#pragma once
// FakeTws: a scriptable stand-in for TWS or IB Gateway speaking our wire
// (src/twslink/api/wire.h), for tests (in process) and for checks by hand
// (build/tests/fake-tws). It listens on 127.0.0.1 only, reads each request
// with the client's own request table, answers by script and logs what it
// received.
//
// Script (JSON object):
//   "server_version"  the version it answers with (1)
//   "next_valid_id"   sent in nextValidId after startApi (1)
//   "accounts"        sent in managedAccounts after startApi (["DU1"])
//   "handshake"       "ok", "wrong_version" (answers version 999) or
//                     "silent" (never answers)
//   "rules"           [RULE...], tried in order for every request
//   "timeline"        [CALLBACK with "at_ms": ms after startApi]
//   "connections"     {"refuse": N (the first N connections are closed at
//                     once), "close_after_ms": [ms, ...] (connection K is
//                     closed that long after startApi)}
//   "account"         {"id" (the first of "accounts"), "summary": [{"tag",
//                     "value", "currency"}], "positions": [{"contract",
//                     "position", "average_cost", "market_price",
//                     "market_value", "unrealized_pnl", "realized_pnl"}],
//                     "contracts": [contract details records], "what_if":
//                     an order state record, "fill": bool, "fill_price"
//                     (100), "ignore_what_if": bool}: a broker holding
//                     that account (below)
// RULE: {"on": {"request": NAME, "args.N...": value}, "times": N,
//        "send": [CALLBACK...], "close": true}; paths are matched against
//        {"request": NAME, "args": [...]}, values compared as JSON.
// CALLBACK: {"callback": NAME, "args": [the arguments in order; records as
//        objects keyed as their published JSON], "delay_ms": ms}. In its
//        strings ${req.N...} (the request's argument at that path) and
//        ${now_s} are replaced; a string that is only a placeholder becomes
//        its value.
// Without a rule: reqCurrentTime gets currentTime, reqManagedAccts
// managedAccounts, reqHistoricalData its empty historicalDataEnd,
// reqHistoricalTicks its empty end (historicalTicksLast for TRADES,
// historicalTicksBidAsk for BID_ASK, else historicalTicks), and anything
// else nothing. With an "account", also without a rule: reqAccountSummary
// gets its rows and the end; reqAccountUpdates (subscribe) the rows as
// account values, a portfolio update per position, the time and the
// download end; reqPositions the positions and the end; reqPnL one pnl; a
// what-if placeOrder an openOrder with "what_if" as its state, a live one
// (or any with "ignore_what_if", as a broker that dropped the flag) an
// openOrder and an orderStatus "Submitted", then with "fill" an
// orderStatus "Filled", an execDetails (request id -1) and a
// commissionReport; cancelOrder of a working order "Cancelled" (else error
// 10147); reqOpenOrders and reqAllOpenOrders the working orders and the
// end; reqCompletedOrders the filled and cancelled ones and the end;
// reqExecutions the fills, the end and their commissions;
// reqContractDetails the contracts matching conId, symbol and secType (each
// when set) and the end; reqMatchingSymbols the contracts whose symbol
// begins with the pattern. Orders carry the session's client id.
//
// Log: one entry per event, also written to the log file as a JSON line:
//   {"at_ms","conn","event":"connected"|"closed"|"handshake"|"startApi"} and
//   {"at_ms","conn","request":NAME,"args":[...]}; a request it cannot read
//   {"at_ms","conn","error":TEXT}. at_ms counts from the fake's start, conn
//   from 1.
//
// Errors: the constructor throws std::runtime_error for a bad script
// (unknown keys, callbacks, or arguments that are not what the callback
// takes) or a port that cannot be bound.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::testing {

class FakeTws {
 public:
  using Json = nlohmann::ordered_json;

  explicit FakeTws(std::string_view script_json, std::uint16_t port = 0,
                   std::optional<std::filesystem::path> log = std::nullopt);
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  std::uint16_t port() const noexcept;

  std::vector<Json> log() const;
  // The request entries of `name` so far.
  std::vector<Json> requests(std::string_view name) const;
  bool wait_until(const std::function<bool(const std::vector<Json>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_requests(std::string_view name, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Sends a callback on every open connection that has started its API
  // session (a test's own timeline).
  void send(const Json& callback);
  // Closes every open connection (TWS going away).
  void drop_connections();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The frame payload of one CALLBACK object (its "args" filled in), for
// tests and benchmarks that feed a client without a socket. Throws
// std::runtime_error as the constructor does.
std::string fake_tws_callback_payload(const nlohmann::ordered_json& callback);

}  // namespace quenlor::testing
