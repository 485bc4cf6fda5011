/*
 * Finds the microphone a recording should use and opens its stream. The choice lives in the
 * settings store, read afresh by each function that needs it, while the devices come from the
 * audio host passed in. A caller resolves a device first, gives the result to start_input_stream,
 * and can park the running stream in a StreamSlot until it is closed. Errors of the audio host and
 * the store are turned into AppError on the way out.
 */
#include "app/mic_recorder/devices.h"

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/settings_store.h"
#include "common/log/log.h"

namespace quenlor::app {

namespace {

// The host's text, as the callers report it.
template <class F>
auto host_call(F&& call) -> decltype(call()) {
  // Only AudioError is translated; an AppError thrown inside the call, such as the one for a
  // missing default device, passes through unchanged.
  try {
    return call();
  } catch (const audio::AudioError& e) {
    throw AppError(e.what());
  }
}

std::optional<std::string> stored_choice(SettingsStore& store) {
  const auto value = store.get(kSelectedDeviceKey);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::shared_ptr<SettingsStore> mic_settings_store(SettingsStores& stores) {
  try {
    return stores.open(kSettingsStorePath);
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to get store: ") + e.what());
  }
}

std::vector<std::string> available_input_devices(audio::AudioHost& host) {
  return host_call([&] {
    std::vector<std::string> names;
    for (const auto& device : host.input_devices()) {
      // The try sits inside the loop, so one unreadable name costs that device alone and not the
      // whole list.
      try {
        names.push_back(device->name());
      } catch (const audio::AudioError&) {
        // A device whose name cannot be read is left out.
      }
    }
    return names;
  });
}

std::optional<std::string> selected_input_device(SettingsStores& stores) {
  return stored_choice(*mic_settings_store(stores));
}

void set_selected_input_device(SettingsStores& stores, const std::string& name) {
  auto store = mic_settings_store(stores);
  // The new name is set before the save, so a failed save throws after the store object has
  // already been changed.
  store->set(kSelectedDeviceKey, name);
  try {
    store->save();
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to save store: ") + e.what());
  }
  log::info("Saved selected microphone device to store: " + name);
}

ResolvedDevice resolve_input_device(SettingsStores& stores, audio::AudioHost& host) {
  const std::optional<std::string> choice = stored_choice(*mic_settings_store(stores));
  log::debug("Starting recording with device from store: " +
             (choice ? nlohmann::json(*choice).dump() : std::string("None")));
  return host_call([&] {
    std::shared_ptr<audio::Device> device;
    if (!choice) {
      log::info("Using default input device.");
    } else {
      for (const auto& candidate : host.input_devices()) {
        std::string name;
        try {
          name = candidate->name();
        } catch (const audio::AudioError&) {
          // A device that cannot give its name cannot match the choice, so the search moves on.
          continue;
        }
        if (name == *choice) {
          device = candidate;
          // Names need not be unique: with devices A, B, B and the choice B, the second device is
          // taken.
          break;
        }
      }
      if (device) {
        log::info("Using selected input device: " + *choice);
      } else {
        log::warn("Selected input device '" + *choice + "' not found in plugin. Falling back to default.");
      }
    }
    // Reached with no device both when nothing was chosen and when the chosen one is absent, so
    // the two cases share the fallback.
    if (!device) device = host.default_input_device();
    if (!device) throw AppError("No default input device available");
    ResolvedDevice out{device, device->default_input_config()};
    log::debug("Audio stream config: " + audio::describe(out.config));
    return out;
  });
}

std::unique_ptr<audio::InputStream> start_input_stream(const ResolvedDevice& resolved, audio::DataCallback on_data,
                                                       audio::ErrorCallback on_error) {
  return host_call([&] {
    auto stream = resolved.device->build_input_stream(resolved.config, std::move(on_data), std::move(on_error));
    // The stream is started before it is handed out; if play throws, the local stream is destroyed
    // and the caller gets only the error.
    stream->play();
    return stream;
  });
}

void StreamSlot::put(std::unique_ptr<audio::InputStream> stream) {
  std::lock_guard lock(mutex_);
  // A stream already in the slot is destroyed by this assignment, under the lock, so a close from
  // another thread waits until that is over.
  stream_ = std::move(stream);
}

void StreamSlot::close() {
  std::lock_guard lock(mutex_);
  stream_.reset();
}

}  // namespace quenlor::app
