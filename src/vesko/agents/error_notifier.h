#pragma once
// ErrorNotifier: the latest errors of an agent for the interface. notify
// appends a record and hands it to every handler in registration order;
// only the newest `max_records` records stay (50 for every agent).
//
// A record is what the interface shows of a failure without the error at
// hand: its display text, when (UTC), where (the recorder's context) and,
// from the error itself wherever the recorder left them out, the request
// id, the HTTP status, the user's message and the recovery hint, plus the
// detail behind a status or a failed stream (at most kErrorDetailBytes of
// it: a provider's error page can be large and 50 records are kept).

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"
#include "vesko/agents/error.h"

namespace vesko {

inline constexpr std::size_t kAgentErrorRecords = 50;
inline constexpr std::size_t kErrorDetailBytes = 4096;

// Where an error happened, as the recorder says, and what a person needs
// of it (notify fills in what the recorder leaves out).
struct ErrorContext {
  std::string operation;                       // "turn", "interrupt", ...
  std::optional<std::string> conversation_id;
  std::optional<std::uint32_t> attempt;        // the failing attempt of a turn
  std::optional<std::string> request_id;       // of an unexpected status or a spent retry limit
  std::optional<std::uint16_t> http_status;
  std::string user_message;                    // to_user_message
  std::optional<std::string> recovery_hint;
};

struct ErrorRecord {
  std::string message;  // the error's display text
  std::chrono::system_clock::time_point at;
  ErrorContext context;
  std::optional<std::string> detail;  // AgentError::detail, cut to kErrorDetailBytes
  std::shared_ptr<const AgentError> error;
};

using ErrorHandler = std::function<void(const ErrorRecord&)>;

class ErrorNotifier {
 public:
  explicit ErrorNotifier(std::size_t max_records = kAgentErrorRecords) : max_records_(max_records) {}

  boost::asio::awaitable<void> add_handler(ErrorHandler handler);
  boost::asio::awaitable<void> notify(const AgentError& error, ErrorContext context);
  // The kept records, oldest first.
  boost::asio::awaitable<std::vector<ErrorRecord>> records();
  std::size_t max_records() const noexcept { return max_records_; }

 private:
  std::shared_ptr<quenlor::async::AsyncLocked<std::vector<ErrorHandler>>> handlers_ =
      std::make_shared<quenlor::async::AsyncLocked<std::vector<ErrorHandler>>>();
  std::shared_ptr<quenlor::async::AsyncLocked<std::deque<ErrorRecord>>> records_ =
      std::make_shared<quenlor::async::AsyncLocked<std::deque<ErrorRecord>>>();
  std::size_t max_records_;
};

}  // namespace vesko
