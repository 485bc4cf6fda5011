#pragma once
// The waits of a run's broker conversations, one set per execution handler,
// so that tests and developer runs against a local broker can shorten them
// all at once. A real broker gets the defaults.
#include <chrono>

namespace zir {

struct ExecutionTimings {
  // Between the five reads of the broker's open orders that confirm a
  // protective action.
  std::chrono::milliseconds confirm_pause{400};
  // How long an acknowledgement is awaited when nothing sets a deadline: a
  // dispatched order whose intent has none, a protective order the open
  // orders never showed.
  std::chrono::milliseconds ack_window{5000};
  // Between the wind-down attempts of a halted frontier.
  std::chrono::milliseconds wind_down_pause{1500};

  bool operator==(const ExecutionTimings&) const = default;
};

// No pauses, the acknowledgement window kept (tests against brokers that
// answer at once).
inline constexpr ExecutionTimings kNoPauses{std::chrono::milliseconds(0), ExecutionTimings{}.ack_window,
                                            std::chrono::milliseconds(0)};

}  // namespace zir
