/*
 * Exposes microphone recording and voice streaming to the view as the commands of one plugin.
 * Recording and streaming commands read their arguments, then pass a piece of work to
 * on_blocking_pool, which runs it on the shared MicRecorderState away from the calling coroutine.
 * The device commands are synchronous and go straight to the settings stores or the audio host.
 * The shared state is created through state_of and kept by the App, so a stop command reaches the
 * same recorder or stream that the start command used.
 */
#include "app/mic_recorder/mic_commands.h"

#include <functional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/mic_recorder/devices.h"
#include "app/mic_recorder/recorder.h"
#include "app/mic_recorder/vad.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/settings_store.h"

namespace quenlor::app {

// Named, not anonymous: g++ 12 warns of types without linkage kept in a
// coroutine's frame.
namespace mic_detail {

using boost::asio::awaitable;
using codec::JsonValue;

std::shared_ptr<audio::AudioHost> host_now() {
  try {
    return audio::default_host();
  } catch (const audio::AudioError& e) {
    throw AppError(e.what());
  }
}

std::shared_ptr<SettingsStores> stores_of(App& app) {
  auto stores = app.try_state<SettingsStores>();
  if (!stores) throw AppError("the settings stores are not set up");
  return stores;
}

// The plugin's two process-wide states, made at first use.
struct MicRecorderState {
  MicRecorder recorder;
  VadStreaming streaming;
  // host_now is passed as a function and not called here, so building the state does not need a
  // working audio host. The emit callback keeps a reference to app, which must therefore outlive
  // the streaming object.
  explicit MicRecorderState(App& app)
      : recorder(stores_of(app), app.folders().data, host_now),
        streaming(stores_of(app), [&app](std::string_view event, const JsonValue& payload) { return app.emit(event, payload); },
                  host_now) {}
};

std::shared_ptr<MicRecorderState> state_of(App& app) {
  if (auto state = app.try_state<MicRecorderState>()) return state;
  app.manage(std::make_shared<MicRecorderState>(app));
  // Read back from the App, so that the caller gets the instance under management.
  return app.try_state<MicRecorderState>();
}

// A command's work on the plugin's state, run on the blocking pool as a
// named callable (blocking_pool.h).
struct OnState {
  // Shared ownership keeps the state alive until the pool has finished the work.
  std::shared_ptr<MicRecorderState> state;
  std::function<JsonValue(MicRecorderState&)> work;
  JsonValue operator()() const { return work(*state); }
};

// Both parameters are taken by value because they live in the coroutine's frame across the await;
// references to a caller's locals could dangle by then. The state is looked up before the switch
// to the pool.
awaitable<JsonValue> on_blocking_pool(CommandContext call, std::function<JsonValue(MicRecorderState&)> work) {
  OnState task{state_of(call.app()), std::move(work)};
  co_return co_await call.app().runtime().blocking().run(std::move(task));
}

VadConfig options_of(const CommandContext& call) {
  const JsonValue& args = call.args();
  const auto found = args.find("options");
  try {
    // Missing options are passed on as a null pointer, which keeps them distinct from options that
    // are present but malformed; the latter come back as invalid_argument and are reported with
    // the command's name.
    return vad_config_from(found == args.end() ? nullptr : &*found);
  } catch (const std::invalid_argument& e) {
    throw AppError(invalid_args_text(call.command(), "options", e.what()));
  }
}

awaitable<JsonValue> start_recording(CommandContext call) {
  // Read before call is moved away in the next statement. This function is no coroutine itself, so
  // a bad argument throws at the call and no work reaches the pool.
  const bool use_temp_dir = call.arg<bool>("useTempDir");
  return on_blocking_pool(std::move(call), [use_temp_dir](MicRecorderState& state) -> JsonValue {
    state.recorder.start_recording(use_temp_dir);
    return nullptr;
  });
}
awaitable<JsonValue> stop_recording(CommandContext call) {
  return on_blocking_pool(std::move(call), [](MicRecorderState& state) { return JsonValue(state.recorder.stop_recording()); });
}
awaitable<JsonValue> start_streaming(CommandContext call) {
  // Parsed first for the same reason, and then copied into the work, which runs after this
  // function has returned.
  const VadConfig config = options_of(call);
  return on_blocking_pool(std::move(call), [config](MicRecorderState& state) -> JsonValue {
    state.streaming.start(config);
    return nullptr;
  });
}
awaitable<JsonValue> stop_streaming(CommandContext call) {
  return on_blocking_pool(std::move(call), [](MicRecorderState& state) -> JsonValue {
    state.streaming.stop();
    return nullptr;
  });
}

JsonValue available_devices(CommandContext&) {
  JsonValue out = JsonValue::array();
  // The names arrive as strings of their own, so the temporary host handle need not outlive the
  // call that lists them.
  for (std::string& name : available_input_devices(*host_now())) out.push_back(std::move(name));
  return out;
}
JsonValue selected_device(CommandContext& call) {
  auto name = selected_input_device(*stores_of(call.app()));
  // No stored choice becomes JSON null, so the view can tell it from a device name.
  return name ? JsonValue(std::move(*name)) : JsonValue(nullptr);
}
JsonValue select_device(CommandContext& call) {
  set_selected_input_device(*stores_of(call.app()), call.arg<std::string>("deviceName"));
  return nullptr;
}

}  // namespace mic_detail

void add_mic_recorder_plugin(CommandRegistry& commands) {
  using namespace mic_detail;
  // The pointer is moved into the registry at the end, so every bind has to come before that. The
  // synchronous bodies are bound to the main thread, and the asynchronous ones move their blocking
  // part to the pool themselves.
  auto plugin = std::make_shared<Plugin>("mic-recorder");
  plugin->bind("start_recording", true, AsyncBody(start_recording));
  plugin->bind("stop_recording", true, AsyncBody(stop_recording));
  plugin->bind("get_available_input_devices", RunsOn::main, true, SyncBody(available_devices));
  plugin->bind("get_selected_input_device", RunsOn::main, true, SyncBody(selected_device));
  plugin->bind("set_selected_input_device", RunsOn::main, true, SyncBody(select_device));
  plugin->bind("start_streaming_vad", true, AsyncBody(start_streaming));
  plugin->bind("stop_streaming_vad", true, AsyncBody(stop_streaming));
  commands.add_plugin(std::move(plugin));
}

}  // namespace quenlor::app
