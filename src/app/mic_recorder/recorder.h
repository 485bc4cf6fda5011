#pragma once
// Whole recordings: the chosen microphone (devices.h) written as signed
// 16-bit samples to a WAV file (wav_writer.h), one recording at a time.
//
//   recorder.start_recording(false);              // DATA/mic-recorder/20250131142359.wav
//   std::string path = recorder.stop_recording(); // the finished file
//
// The folder "mic-recorder" of the application data folder, or of the
// system temporary folder (TMPDIR, else /tmp), is created 0700 and must be
// a folder of the user's own ("folder /tmp/mic-recorder is not owned by
// you"): someone else could make it first in a shared temporary folder.
// The file, named by the local time of the start, is opened 0600 without
// following a link; a second start within the same second replaces it.
//
// The audio thread never waits: a buffer that finds the writer busy (stop
// is finishing it) is dropped. A stream error prints "an error occurred on
// stream: E" to standard error and changes nothing: stop still finishes
// the file with what came before it.
//
// Errors: AppError: "Recording is already in progress.", "No recording in
// progress.", "Unsupported sample format", the device texts of devices.h,
// the folder's and the file's texts, the host's. A failed start leaves
// nothing recording.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/audio/audio_host.h"
#include "app/mic_recorder/devices.h"

namespace quenlor::mic {
class WavWriter;
}

namespace quenlor::app {

class SettingsStores;

using AudioHostFactory = std::function<std::shared_ptr<audio::AudioHost>()>;

// base / "mic-recorder", made or checked as above.
std::filesystem::path recording_folder(const std::filesystem::path& base);

class MicRecorder {
 public:
  MicRecorder(std::shared_ptr<SettingsStores> stores, std::filesystem::path data_dir, AudioHostFactory host);
  ~MicRecorder();

  void start_recording(bool use_temp_dir);
  std::string stop_recording();

 private:
  struct WriterSlot {
    std::mutex mutex;
    std::unique_ptr<mic::WavWriter> writer;
  };
  std::filesystem::path save_path(bool use_temp_dir) const;

  std::shared_ptr<SettingsStores> stores_;
  std::filesystem::path data_dir_;
  AudioHostFactory host_;

  std::mutex mutex_;  // held by start and stop for their whole run
  std::atomic<bool> is_recording_{false};
  std::mutex path_mutex_;
  std::optional<std::filesystem::path> save_path_;
  std::shared_ptr<WriterSlot> writer_;
  StreamSlot stream_;
};

}  // namespace quenlor::app
