#pragma once
// Questions a tool server asks the user ("elicitation/create") and progress
// of its tool calls, carried into the session's events.
//
// ElicitationRequestManager keeps the questions waiting for an answer, by
// (server name, request id). A sender parks a question, sends the
// "elicitation_request" event (Event id "mcp_elicitation_request") and
// waits, without a time-out, until resolve() brings the user's answer. A
// second question under the same key ends the first waiter with
// "elicitation request channel closed unexpectedly". A waiter that goes
// away (its connection ended, its wait was cancelled or dropped) takes its
// entry with it, so nothing stays parked for a question nobody waits on;
// resolve() then answers "elicitation request not found".
//
// The progress sender turns each progress notification into a
// "mcp_tool_call_progress" event (Event id "mcp_tool_call_progress") whose
// call_id is the notification's token as text.
//
// Events go to an McpEventSink: the session's event channel. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_data.h"
#include "ordano/records/approval_events.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/mcp_init.h"

namespace ordano {

// Delivers one event to the session's views; never blocks for long and
// never fails (a closed channel drops the event).
using McpEventSink = std::function<void(Event)>;

// The answer to one question: "accept", "decline" or "cancel", with the
// answer's fields when there are any.
struct ElicitationResponse {
  ElicitationAction action = ElicitationAction::Cancel;
  std::optional<quenlor::codec::JsonData> content;
  bool operator==(const ElicitationResponse&) const = default;
  // {"action":"accept","content":{...}}
  quenlor::codec::JsonData to_json() const;
};

struct McpProgressUpdate {
  std::string progress_token;
  double progress = 0;
  std::optional<double> total;
  std::optional<std::string> message;
};

struct ElicitationKey {
  std::string server_name;
  mcp::RequestId id;
  bool operator==(const ElicitationKey&) const = default;
};

struct ElicitationKeyHash {
  std::size_t operator()(const ElicitationKey& key) const noexcept;
};

// The waiter's side: the answer, or McpError.
using ElicitationRequestSender =
    std::function<boost::asio::awaitable<ElicitationResponse>(mcp::RequestId id, std::string message)>;
using ToolProgressSender = std::function<void(const McpProgressUpdate&)>;

class ElicitationRequestManager {
 public:
  ElicitationRequestManager();

  ElicitationRequestSender make_sender(std::string server_name, McpEventSink events) const;
  static ToolProgressSender make_progress_sender(McpEventSink events);

  // Throws McpError "elicitation request not found".
  void resolve(const std::string& server_name, const mcp::RequestId& id, ElicitationResponse response) const;

  // Questions now waiting (for tests).
  std::size_t pending_count() const;

  struct Table;

 private:
  std::shared_ptr<Table> table_;
};

}  // namespace ordano
