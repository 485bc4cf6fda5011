#pragma once
// A host whose input devices are the WAV files of one folder, for tests
// and checks without a microphone (QUENLOR_AUDIO_INPUT=wav-dir:DIR).
//
// Devices: the ".wav" files of the folder, in byte order of their names,
// each named by its file name without ".wav"; the first is the default.
// A device's default input configuration is the file's channel count, rate
// and sample format (8-bit PCM is unsigned, 24-bit is I24, 64-bit float
// F64: formats the recorder refuses). A started stream delivers the file in
// 10 ms buffers at `speed` times real time (0: as fast as the callback
// takes them), then nothing more; a file whose name ends ".unplug.wav"
// then reports kDeviceGone to the error callback.
//
// Errors: AudioError: a folder that cannot be listed; a file that is no
// RIFF/WAVE file of PCM or float samples ("not a WAV file: NAME: REASON").

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/audio_host.h"

namespace quenlor::audio {

struct WavData {
  StreamConfig config;
  std::vector<unsigned char> samples;  // sample_bytes(format) each, native order
  std::size_t sample_count = 0;
};

// The file read whole.
WavData read_wav_file(const std::filesystem::path& path);
// The bytes of a file; `path` names it in errors.
WavData parse_wav(std::string_view bytes, const std::filesystem::path& path);

class WavFolderHost final : public AudioHost {
 public:
  WavFolderHost(std::filesystem::path folder, double speed) : folder_(std::move(folder)), speed_(speed) {}
  std::vector<std::shared_ptr<Device>> input_devices() override;
  std::shared_ptr<Device> default_input_device() override;

 private:
  std::filesystem::path folder_;
  double speed_;
};

}  // namespace quenlor::audio
