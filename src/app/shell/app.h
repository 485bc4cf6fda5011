#pragma once
// App: the application handle every command, task and area holds. It owns
// the runtime (runtime.h), the main thread's loop (main_thread.h), the
// command registry and dispatcher, the managed states, and the event bus
// between the application and its views.
//
// Events to the views: emit() hands an event and its JSON payload to the
// view sink (every window, or the output of `quenlor ipc`); a sink that
// refuses gives its error text. Without a sink an event goes nowhere and
// that is no error.
//
// Events from the views (the web view's own emit): listeners registered
// with listen() receive the payload as JSON text, on the thread that
// delivers it; they are to return quickly (start a task for real work).
//
// Managed states: one object per type, put under management once (a later
// attempt is ignored) and shared for the life of the App:
//
//   app.manage(std::make_shared<RecentDocsState>());
//   if (auto docs = app.try_state<RecentDocsState>()) ...
//
// Thread-safe. The destructor stops the runtime first, so no task outlives
// what it uses.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/shell/folders.h"
#include "app/shell/main_thread.h"
#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class AppRuntime;
class CommandRegistry;
class Dispatcher;
struct AppServices;

class ViewSink {
 public:
  virtual ~ViewSink() = default;
  // Delivers the event to every window; the error text when refused.
  virtual std::optional<std::string> deliver(std::string_view event, const codec::JsonValue& payload) = 0;
};

class App {
 public:
  struct Options {
    AppFolders folders;
    std::size_t runtime_threads = 0;  // runtime.h
    std::size_t blocking_threads = 8;
    // The main thread's loop; a HeadlessMainThread when empty.
    std::unique_ptr<MainThread> main_thread;
  };

  App(Options options, std::shared_ptr<const AppServices> services, std::shared_ptr<const CommandRegistry> commands);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppFolders& folders() const { return folders_; }
  AppRuntime& runtime() { return *runtime_; }
  MainThread& main_thread() { return *main_thread_; }
  const AppServices& services() const { return *services_; }
  const CommandRegistry& commands() const { return *commands_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

  // ---- events to the views
  void set_view_sink(std::shared_ptr<ViewSink> sink);
  std::shared_ptr<ViewSink> view_sink() const;
  std::optional<std::string> emit(std::string_view event, const codec::JsonValue& payload);

  // ---- events from the views
  using Listener = std::function<void(std::string_view payload_json)>;
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);
  void deliver_view_event(std::string_view event, std::string_view payload_json);

  // ---- managed states
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state_erased(std::type_index type) const;

  AppFolders folders_;
  std::shared_ptr<const AppServices> services_;
  std::shared_ptr<const CommandRegistry> commands_;
  std::unique_ptr<MainThread> main_thread_;
  std::unique_ptr<Dispatcher> dispatcher_;

  mutable std::mutex mutex_;
  std::shared_ptr<ViewSink> sink_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  struct Registered {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };
  std::vector<Registered> listeners_;
  std::uint64_t next_listener_ = 1;

  // Last, so that it is built when everything it may run on is, and is
  // stopped first of all in the destructor.
  std::unique_ptr<AppRuntime> runtime_;
};

}  // namespace quenlor::app
