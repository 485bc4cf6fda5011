/*
 * Wires the application's parts together and passes events between them and the views. One mutex
 * guards the view sink, the listeners and the managed states. Outgoing events go to the current
 * sink, incoming ones to the listeners registered under their name; in both directions the
 * receivers are copied under the lock and called after it is released.
 */
#include "app/shell/app.h"

#include <algorithm>

#include "app/shell/commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/main_thread.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"

namespace quenlor::app {

// Null services or commands are replaced by default-built ones, so the accessors can dereference
// without a check. The Dispatcher receives *this before runtime_ is built, so its constructor must
// not call runtime().
App::App(Options options, std::shared_ptr<const AppServices> services, std::shared_ptr<const CommandRegistry> commands)
    : folders_(std::move(options.folders)),
      services_(services ? std::move(services) : std::make_shared<const AppServices>()),
      commands_(commands ? std::move(commands) : std::make_shared<const CommandRegistry>()),
      main_thread_(options.main_thread ? std::move(options.main_thread) : std::make_unique<HeadlessMainThread>()),
      dispatcher_(std::make_unique<Dispatcher>(*this)),
      runtime_(std::make_unique<AppRuntime>(options.runtime_threads, options.blocking_threads)) {}

App::~App() { runtime_->stop(); }

void App::set_view_sink(std::shared_ptr<ViewSink> sink) {
  std::lock_guard held(mutex_);
  sink_ = std::move(sink);
}

std::shared_ptr<ViewSink> App::view_sink() const {
  std::lock_guard held(mutex_);
  return sink_;
}

// The mutex is not recursive, so a sink that calls back into App would deadlock if delivery ran
// under it. The copied pointer keeps the sink alive if another thread replaces it meanwhile. An
// empty result means either delivered or no sink.
std::optional<std::string> App::emit(std::string_view event, const codec::JsonValue& payload) {
  std::shared_ptr<ViewSink> sink;
  {
    std::lock_guard held(mutex_);
    sink = sink_;
  }
  if (!sink) return std::nullopt;
  return sink->deliver(event, payload);
}

std::uint64_t App::listen(std::string event, Listener listener) {
  std::lock_guard held(mutex_);
  const std::uint64_t id = next_listener_++;
  listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

// An unknown id is ignored. A delivery that has already collected its targets may still call the
// listener after this returns.
void App::unlisten(std::uint64_t id) {
  std::lock_guard held(mutex_);
  std::erase_if(listeners_, [id](const Registered& r) { return r.id == id; });
}

void App::deliver_view_event(std::string_view event, std::string_view payload_json) {
  // Shared pointers keep each listener alive through its call, even if it unlistens itself; one
  // added during the delivery waits for the next event.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard held(mutex_);
    for (const Registered& r : listeners_) {
      if (r.event == event) targets.push_back(r.listener);
    }
  }
  for (const auto& listener : targets) (*listener)(payload_json);
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard held(mutex_);
  // emplace leaves an existing entry alone and then yields false, so pointers already handed out
  // keep naming the one managed object.
  return states_.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard held(mutex_);
  const auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second;
}

}  // namespace quenlor::app
