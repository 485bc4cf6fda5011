// bridge-client: one bridge's commands from the command line, for checks by
// hand and the tests of the bridges (futulink, twslink, fake-bridge).
//
//   bridge-client --bridge futu|tws --endpoint HOST:PUB:CMD [--token T]
//                 [--topic PREFIX]... [--listen-ms N] COMMAND...
//
// Subscribes to each PREFIX (default "futu:" or "ibtws:"), waits 250 ms,
// then sends each COMMAND on a request socket of its own (after a frame of
// the launch token when --token is given) and prints {"ack": TEXT}, or
// {"ack": null, "error": TEXT} when no acknowledgement came (5 s); then
// prints each publication until N ms (2000) after the last acknowledgement
// as {"topic": T, "payload": P}, P the payload's text itself when it is one
// JSON value, else the payload as a JSON string. A COMMAND is the command's
// text form (flatc's JSON of the bridge's schema, e.g.
// {"type_":"GetGlobalState","req_id":7}) or hex:BYTES.
//
// Exit status: 0; 2 for a bad command line (nothing sent then).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_bridge/fake_bridge.h"
#include "zir/bridge/bridge.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: bridge-client --bridge futu|tws --endpoint HOST:PUB:CMD [--token T] [--topic PREFIX]... "
    "[--listen-ms N] COMMAND...";

int usage(const std::string& problem) {
  std::cerr << "bridge-client: " << problem << "\n" << kUsage << "\n";
  return 2;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<zir::bridge::BridgeEndpoint> endpoint_of(const std::string& text) {
  const std::size_t second = text.rfind(':');
  if (second == std::string::npos || second == 0) return std::nullopt;
  const std::size_t first = text.rfind(':', second - 1);
  if (first == std::string::npos || first == 0) return std::nullopt;
  const auto pub = number<std::uint16_t>(std::string_view(text).substr(first + 1, second - first - 1));
  const auto cmd = number<std::uint16_t>(std::string_view(text).substr(second + 1));
  if (!pub || !cmd) return std::nullopt;
  return zir::bridge::BridgeEndpoint{text.substr(0, first), *pub, *cmd, {}};
}

std::optional<std::string> hex_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto byte = [&]() -> std::optional<unsigned> {
      unsigned value = 0;
      const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
      if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
      return value;
    }();
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

void print(const ordered_json& line) {
  std::cout << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bridge;
  std::optional<zir::bridge::BridgeEndpoint> endpoint;
  std::string token;
  std::vector<std::string> topics;
  std::chrono::milliseconds listen = 2000ms;
  std::vector<std::string> command_texts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--bridge" || arg == "--endpoint" || arg == "--token" || arg == "--topic" || arg == "--listen-ms") {
      const std::optional<std::string> given = value();
      if (!given) return usage("missing value after " + arg);
      if (arg == "--bridge") {
        if (*given != "futu" && *given != "tws") return usage("--bridge takes futu or tws");
        bridge = *given;
      } else if (arg == "--endpoint") {
        endpoint = endpoint_of(*given);
        if (!endpoint) return usage("bad --endpoint '" + *given + "' (HOST:PUB:CMD)");
      } else if (arg == "--token") {
        token = *given;
      } else if (arg == "--topic") {
        topics.push_back(*given);
      } else {
        const auto ms = number<std::uint32_t>(*given);
        if (!ms) return usage("--listen-ms takes a number of milliseconds");
        listen = std::chrono::milliseconds(*ms);
      }
    } else if (arg.starts_with("--")) {
      return usage("unknown option " + arg);
    } else {
      command_texts.push_back(arg);
    }
  }
  if (bridge.empty()) return usage("--bridge is required");
  if (!endpoint) return usage("--endpoint is required");
  endpoint->token = token;
  if (topics.empty()) topics.push_back(bridge == "futu" ? "futu:" : "ibtws:");
  std::vector<std::string> commands;
  for (const std::string& text : command_texts) {
    if (text.starts_with("hex:")) {
      std::optional<std::string> bytes = hex_bytes(std::string_view(text).substr(4));
      if (!bytes) return usage("bad hex command '" + text + "'");
      commands.push_back(std::move(*bytes));
      continue;
    }
    try {
      commands.push_back(quenlor::testing::command_from_text(bridge, text));
    } catch (const std::invalid_argument& error) {
      return usage("bad command '" + text + "': " + error.what());
    }
  }

  zir::bridge::ZmqStatus status;
  zir::bridge::Socket subscriber = zir::bridge::open_subscriber(endpoint->pub_endpoint(), topics, 100ms, status);
  if (!status.ok()) {
    print(ordered_json{{"ack", nullptr}, {"error", "subscriber: " + status.text()}});
    return 0;
  }
  std::this_thread::sleep_for(250ms);
  for (const std::string& command : commands) {
    const auto bytes = std::as_bytes(std::span<const char>(command.data(), command.size()));
    const zir::bridge::AckOutcome outcome = zir::bridge::exchange_command(*endpoint, bytes, 5000ms);
    if (outcome.received()) {
      print(ordered_json{{"ack", outcome.ack}});
    } else {
      const std::string error = zir::bridge::ack_failure_text(bridge == "futu" ? "Futu" : "TWS", outcome);
      print(ordered_json{{"ack", nullptr}, {"error", error}});
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + listen;
  for (;;) {
    zir::bridge::PushOutcome push = zir::bridge::receive_push_until(subscriber, deadline);
    if (!push.status.ok()) break;
    const std::string& payload = push.message->payload;
    const std::string topic = zir::bridge::utf8_lossy(push.message->topic);
    std::string line = "{\"topic\":" + ordered_json(topic).dump() + ",\"payload\":";
    if (ordered_json::accept(payload)) {
      line += payload;
    } else {
      line += ordered_json(zir::bridge::utf8_lossy(payload)).dump();
    }
    line += "}";
    std::cout << line << std::endl;
  }
  return 0;
}
