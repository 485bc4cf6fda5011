#pragma once
// ErrorNotifier: the latest errors of an agent for the interface. notify
// appends a record and hands it to every handler in registration order;
// only the newest `max_records` records stay (50 for every agent).

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"
#include "vesko/agents/error.h"

namespace vesko {

inline constexpr std::size_t kAgentErrorRecords = 50;

// Where an error happened, as the recorder says.
struct ErrorContext {
  std::string operation;                       // "turn", "interrupt", ...
  std::optional<std::string> conversation_id;
  std::optional<std::uint32_t> attempt;
};

struct ErrorRecord {
  std::string message;  // the error's display text
  std::chrono::system_clock::time_point at;
  ErrorContext context;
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
