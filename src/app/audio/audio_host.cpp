/*
 * Chooses the audio input host from the environment and supplies the small format helpers that
 * hosts, streams and outputs share. The sample sizes given here set how those streams size their
 * buffers and step through them, so they must agree with the layout the hosts deliver.
 */
#include "app/audio/audio_host.h"

#include <cstdlib>

#include "app/audio/alsa_host.h"
#include "app/audio/wav_file_host.h"

namespace quenlor::audio {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U32: return "u32";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  // Reached just by a value outside the enumeration, since each enumerator has its case above.
  return "unknown";
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::F64: return 8;
  }
  return 1;
}

std::string describe(const StreamConfig& config) {
  std::string out = "channels: " + std::to_string(config.channels) + ", sample_rate: " + std::to_string(config.sample_rate);
  // A zero maximum means the host does not know its buffer size, so that part is left out.
  if (config.buffer_max != 0) {
    out += ", buffer_size: " + std::to_string(config.buffer_min) + ".." + std::to_string(config.buffer_max);
  }
  return out + ", sample_format: " + std::string(sample_format_name(config.format));
}

std::shared_ptr<AudioHost> default_host() {
  const char* chosen = std::getenv("QUENLOR_AUDIO_INPUT");
  if (chosen == nullptr || *chosen == '\0') return std::make_shared<AlsaHost>();
  const std::string_view value(chosen);
  constexpr std::string_view kWavDir = "wav-dir:";
  // The prefix alone is refused too, so "wav-dir:" does not quietly stand for an empty folder
  // name.
  if (!value.starts_with(kWavDir) || value.size() == kWavDir.size()) {
    throw AudioError("QUENLOR_AUDIO_INPUT must be wav-dir:FOLDER, not " + std::string(value));
  }
  double speed = 1.0;
  if (const char* text = std::getenv("QUENLOR_AUDIO_SPEED"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    speed = std::strtod(text, &end);
    // The whole text must be a number, so "2x" fails on the rest after the 2. Writing !(speed >=
    // 0) instead of speed < 0 also refuses NaN, which compares false with everything.
    if (end == text || *end != '\0' || !(speed >= 0) || speed > 1e6) {
      throw AudioError("QUENLOR_AUDIO_SPEED must be a number from 0 up, not " + std::string(text));
    }
  }
  return std::make_shared<WavFolderHost>(std::string(value.substr(kWavDir.size())), speed);
}

}  // namespace quenlor::audio
