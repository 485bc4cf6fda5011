#pragma once
// The microphone choice: the input devices by name, the chosen name kept
// in the view's settings store ".settings" under
// "mic_recorder_selected_device", and the device a start opens.
//
// resolve_input_device: the stored name's first device in the host's
// order, else (no choice, a value that is no string, or no such device:
// warned, the choice kept) the system's default device; "No default input
// device available" when that is needed and there is none. Then the
// device's default input configuration, logged at debug as "Audio stream
// config: ...".
//
// Errors: AppError: "Failed to get store: E", "Failed to save store: E",
// "No default input device available", or the host's text.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/audio_host.h"

namespace quenlor::app {

class SettingsStore;
class SettingsStores;

inline constexpr const char* kSelectedDeviceKey = "mic_recorder_selected_device";
inline constexpr const char* kSettingsStorePath = ".settings";

struct ResolvedDevice {
  std::shared_ptr<audio::Device> device;
  audio::StreamConfig config;
};

// The store ".settings" of the data folder.
std::shared_ptr<SettingsStore> mic_settings_store(SettingsStores& stores);

std::vector<std::string> available_input_devices(audio::AudioHost& host);
std::optional<std::string> selected_input_device(SettingsStores& stores);
void set_selected_input_device(SettingsStores& stores, const std::string& name);
ResolvedDevice resolve_input_device(SettingsStores& stores, audio::AudioHost& host);

// The device's input stream on its configuration, started; AppError with
// the host's text.
std::unique_ptr<audio::InputStream> start_input_stream(const ResolvedDevice& resolved, audio::DataCallback on_data,
                                                       audio::ErrorCallback on_error);

// Where a mode keeps its running stream, under a lock of its own.
class StreamSlot {
 public:
  void put(std::unique_ptr<audio::InputStream> stream);
  // Stops the stream (its thread ended, no callback after) and empties the slot.
  void close();

 private:
  std::mutex mutex_;
  std::unique_ptr<audio::InputStream> stream_;
};

}  // namespace quenlor::app
