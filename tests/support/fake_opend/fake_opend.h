#pragma once
// FakeOpend: a scriptable stand-in for a Futu OpenD gateway, for tests (in
// process) and for checks by hand (build/tests/fake-opend). It listens on
// 127.0.0.1 only, cuts the received bytes into frames and decodes each
// request with our message definitions, answers by script, pushes,
// misbehaves on request and logs what it received.
//
// Script (JSON object):
//   "init"        {"conn_id": first id (1001; the next connection gets the
//                 next id), "keep_alive_interval": 10} or {"reply": RESPONSE}
//                 or {"no_reply": true}: the answer to InitConnect when no
//                 rule serves it
//   "rules"       [RULE...], tried in order for every request
//   "timeline"    [PUSH with "at_ms": ms after each handshake, and "conn": K
//                 to send it only on the K-th connection]
//   "connections" {"refuse": N (the first N connections are closed at
//                 once), "close_after_ms": [ms, ...] (connection K is closed
//                 that long after it was accepted)}
//   "broker"      a broker behind the trade requests: orders kept per
//                 account, fills and their pushes (fake_broker.h); rules
//                 are tried before it
// RULE: {"on": {"proto_id": N, "dotted.path": value, ...}, "times": N,
//        one of "reply": RESPONSE | "reply_hex": body bytes | "raw_hex": raw
//        bytes (no frame) | "no_reply": true | "close": true,
//        "delay_ms": ms, "push": [PUSH...]}
//   "on" paths are matched against the request's JSON form
//   ("c2s.security.code"; a number selects an array element), values
//   compared as JSON; a rule with "times" serves that often in all.
// PUSH: {"proto_id": N, one of "body": RESPONSE | "body_hex" | "raw_hex",
//        "serial": S (0), "delay_ms": ms}
// RESPONSE: a Response of the message in its JSON form (absent or null keys
//   are not sent). In its strings ${serial} (the request's), ${now_s},
//   ${now_ms} and ${req.PATH} (a value of the request's JSON form) are
//   replaced; a string that is only one placeholder of a number becomes the
//   number (${req.PATH} becomes the value, whatever it is).
// Without a rule: InitConnect as "init" says, KeepAlive and GetGlobalState
// with the time, Qot_Sub and Trd_SubAccPush ret_type 0 with an empty s2c,
// anything else {"ret_type":-1,"ret_msg":"fake-opend: no rule for proto_id N"}.
//
// Log: one entry per event, also written to the log file as a JSON line:
//   {"at_ms","conn","event":"connected"|"closed"} and
//   {"at_ms","conn","proto_id","serial","request": JSON form or null}.
// at_ms counts from the fake's start, conn from 1.
//
// Errors: the constructor throws std::runtime_error for a bad script or a
// port that cannot be bound.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::testing {

class FakeOpend {
 public:
  using Json = nlohmann::ordered_json;

  explicit FakeOpend(std::string_view script_json, std::uint16_t port = 0,
                     std::optional<std::filesystem::path> log = std::nullopt);
  ~FakeOpend();
  FakeOpend(const FakeOpend&) = delete;
  FakeOpend& operator=(const FakeOpend&) = delete;

  std::uint16_t port() const noexcept;

  // Every log entry so far, in order.
  std::vector<Json> log() const;
  // The request entries of `proto_id` so far.
  std::vector<Json> requests(std::uint32_t proto_id) const;
  // Waits until `done(log)` holds; false when `timeout` passed first.
  bool wait_until(const std::function<bool(const std::vector<Json>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` requests of `proto_id` have arrived.
  bool wait_for_requests(std::uint32_t proto_id, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops serving and closes every connection; the destructor does it too.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::testing
