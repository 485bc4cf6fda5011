#pragma once
// Request ids and the initialisation handshake: what the client announces
// (its capabilities and identity) and what the server answers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/codec/json_data.h"
#include "ordano/records/record_rules.h"

namespace ordano::mcp {

using quenlor::codec::JsonData;

// A text or a signed integer, no tag: a string reads as text, an integer in
// the signed 64-bit range as an integer, anything else (7.0 included) fails
// with "data did not match any variant of untagged enum RequestId". The text
// "7" and the integer 7 are different ids.
struct RequestId {
  std::variant<std::string, std::int64_t> value;
  static constexpr auto union_table = quenlor::codec::untagged("RequestId", {"String", "Integer"});
  bool operator==(const RequestId&) const = default;
};

struct RequestIdHash {
  std::size_t operator()(const RequestId& id) const noexcept {
    return std::hash<std::variant<std::string, std::int64_t>>{}(id.value);
  }
};

// The client's "clientInfo" and the server's "serverInfo".
struct Implementation {
  std::string name;
  std::optional<std::string> title;
  std::string version;
  std::optional<std::string> user_agent;  // the one key kept in snake case

  QUENLOR_RECORD(Implementation,
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(version, "version"),
                 QUENLOR_FIELD(user_agent, "user_agent"))
  bool operator==(const Implementation&) const = default;
};

struct ClientCapabilitiesRoots {
  std::optional<bool> list_changed;

  QUENLOR_RECORD(ClientCapabilitiesRoots, QUENLOR_FIELD(list_changed, "listChanged"))
  bool operator==(const ClientCapabilitiesRoots&) const = default;
};

// The JSON-value capabilities hold whatever they are given (an object in the
// protocol), unchecked.
struct ClientCapabilities {
  std::optional<JsonData> elicitation;
  std::optional<JsonData> experimental;
  std::optional<ClientCapabilitiesRoots> roots;
  std::optional<JsonData> sampling;

  QUENLOR_RECORD(ClientCapabilities,
                 QUENLOR_FIELD(elicitation, "elicitation"),
                 QUENLOR_FIELD(experimental, "experimental"),
                 QUENLOR_FIELD(roots, "roots"),
                 QUENLOR_FIELD(sampling, "sampling"))
  bool operator==(const ClientCapabilities&) const = default;
};

struct InitializeRequestParams {
  ClientCapabilities capabilities;
  Implementation client_info;
  std::string protocol_version;

  QUENLOR_RECORD(InitializeRequestParams,
                 QUENLOR_FIELD(capabilities, "capabilities"),
                 QUENLOR_FIELD(client_info, "clientInfo"),
                 QUENLOR_FIELD(protocol_version, "protocolVersion"))
  bool operator==(const InitializeRequestParams&) const = default;
};

struct ServerCapabilitiesTools {
  std::optional<bool> list_changed;

  QUENLOR_RECORD(ServerCapabilitiesTools, QUENLOR_FIELD(list_changed, "listChanged"))
  bool operator==(const ServerCapabilitiesTools&) const = default;
};

struct ServerCapabilitiesResources {
  std::optional<bool> list_changed;
  std::optional<bool> subscribe;

  QUENLOR_RECORD(ServerCapabilitiesResources,
                 QUENLOR_FIELD(list_changed, "listChanged"),
                 QUENLOR_FIELD(subscribe, "subscribe"))
  bool operator==(const ServerCapabilitiesResources&) const = default;
};

struct ServerCapabilitiesPrompts {
  std::optional<bool> list_changed;

  QUENLOR_RECORD(ServerCapabilitiesPrompts, QUENLOR_FIELD(list_changed, "listChanged"))
  bool operator==(const ServerCapabilitiesPrompts&) const = default;
};

struct ServerCapabilities {
  std::optional<JsonData> completions;
  std::optional<JsonData> experimental;
  std::optional<JsonData> logging;
  std::optional<ServerCapabilitiesPrompts> prompts;
  std::optional<ServerCapabilitiesResources> resources;
  std::optional<ServerCapabilitiesTools> tools;

  QUENLOR_RECORD(ServerCapabilities,
                 QUENLOR_FIELD(completions, "completions"),
                 QUENLOR_FIELD(experimental, "experimental"),
                 QUENLOR_FIELD(logging, "logging"),
                 QUENLOR_FIELD(prompts, "prompts"),
                 QUENLOR_FIELD(resources, "resources"),
                 QUENLOR_FIELD(tools, "tools"))
  bool operator==(const ServerCapabilities&) const = default;
};

struct InitializeResult {
  ServerCapabilities capabilities;
  std::optional<std::string> instructions;
  std::string protocol_version;  // the version the server agreed, not checked here
  Implementation server_info;

  QUENLOR_RECORD(InitializeResult,
                 QUENLOR_FIELD(capabilities, "capabilities"),
                 QUENLOR_FIELD(instructions, "instructions"),
                 QUENLOR_FIELD(protocol_version, "protocolVersion"),
                 QUENLOR_FIELD(server_info, "serverInfo"))
  bool operator==(const InitializeResult&) const = default;
};

// The protocol's cancellation notice, declared for completeness: nothing in
// the agent sends or reads it yet.
struct CancelledNotificationParams {
  RequestId request_id;
  std::optional<std::string> reason;

  QUENLOR_RECORD(CancelledNotificationParams,
                 QUENLOR_FIELD(request_id, "requestId"),
                 QUENLOR_FIELD(reason, "reason"))
  bool operator==(const CancelledNotificationParams&) const = default;
};

struct CancelledNotification {
  std::string method = "notifications/cancelled";
  CancelledNotificationParams params;

  QUENLOR_RECORD(CancelledNotification,
                 QUENLOR_FIELD(method, "method").with_default(),
                 QUENLOR_FIELD(params, "params"))
  bool operator==(const CancelledNotification&) const = default;
};

}  // namespace ordano::mcp
