#pragma once
// The dispatcher: how one IPC call is decoded, run and answered.
//
// A call names a command, carries one argument object (camelCase keys),
// the calling window ("main" unless said) and a reply handle that answers
// exactly once. dispatch() looks the name up (commands.h):
//   - a bound row: a main row's body runs to its end inside the call, on
//     the calling thread (the main thread), and its reply is sent before
//     dispatch returns; a runtime row's body is spawned on the runtime and
//     dispatch returns at once;
//   - "plugin:NAME|COMMAND" of a plugin that has the command: the same,
//     after the grant check (a refusal is answered here);
//   - anything else: false, nothing answered; the caller (the window, the
//     `quenlor ipc` loop) rejects it with "Command X not found", naming
//     exactly what was sent.
// A body's value resolves the call; what it throws rejects it (app_error.h).
//
// The dispatcher keeps the calls whose runtime bodies have not answered
// yet, so that the exit can wait for them a while and then reject the rest
// ("application is exiting"); a reply that comes after that is dropped.
//
// Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::codec {
class Content;
}  // namespace quenlor::codec

namespace quenlor::app {

class App;

// Exactly one answer: the first resolve or reject is delivered, every
// later one is dropped. Copies share the answer.
class Reply {
 public:
  using Deliver = std::function<void(bool ok, const codec::JsonValue& value)>;

  Reply() = default;
  explicit Reply(Deliver deliver);

  // True when this answer was the one delivered.
  bool resolve(const codec::JsonValue& value) const;
  bool reject(const codec::JsonValue& error) const;
  bool reject_text(std::string_view text) const;
  bool answered() const;

 private:
  friend class Dispatcher;
  struct State {
    std::atomic<bool> done{false};
    Deliver deliver;
  };
  bool answer(bool ok, const codec::JsonValue& value) const;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string command;
  // The argument object; an empty object when the caller sent none.
  std::shared_ptr<const codec::JsonValue> args;
  std::string window = "main";
  bool from_app = false;
  // The caller sent raw bytes instead of an argument object (`args` is
  // empty then); commands that read keys refuse such a call.
  bool bytes_payload = false;
  // The argument object as read from the caller's text, repeated keys kept
  // (see CommandContext::args_source); null when the call did not come as text.
  std::shared_ptr<const codec::Content> args_source;
  Reply reply;
};

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False when no command has the call's name; the call is untouched then.
  bool dispatch(Call& call);
  // dispatch(), rejecting an unknown name as the window shell does.
  void dispatch_or_reject(Call call);

  std::size_t in_flight() const;
  // Waits until no runtime call is in flight or `grace` has passed, then
  // rejects those still running with `text`; how many it rejected.
  std::size_t settle(std::chrono::milliseconds grace, std::string_view text);

 private:
  Reply track(const Reply& reply);
  void run(const struct Binding& binding, Call& call);

  App& app_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::map<std::uint64_t, Reply> pending_;
  std::uint64_t next_id_ = 0;
};

// The value a body's exception rejects with: a CommandError's value, any
// other exception's text.
codec::JsonValue rejection_of(std::exception_ptr failure);

}  // namespace quenlor::app
