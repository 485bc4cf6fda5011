// libFuzzer target for what reaches the microphone from outside: the bytes
// of a WAV file the WAV-folder host reads (any of them ends in samples or
// an AudioError, and what it gives is sized as it says), the voice-activity
// options a page sends (settings or invalid_argument), and raw sample
// buffers of every format through the processor.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/audio/wav_file_host.h"
#include "app/mic_recorder/vad.h"
#include "common/codec/json_value_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      try {
        const audio::WavData wav = audio::parse_wav(text, "fuzz.wav");
        if (wav.samples.size() != wav.sample_count * audio::sample_bytes(wav.config.format)) __builtin_trap();
      } catch (const audio::AudioError&) {
      }
      break;
    }
    case 1: {
      const auto value = codec::JsonValue::parse(text, nullptr, false);
      if (value.is_discarded()) return 0;
      try {
        const app::VadConfig config = app::vad_config_from(&value);
        if (config.analysis_frame_ms < 10 || config.analysis_frame_ms > 30 || config.release_ms < 100) __builtin_trap();
      } catch (const std::invalid_argument&) {
      }
      break;
    }
    default: {
      if (text.size() < 4) return 0;
      const auto channels = static_cast<std::uint16_t>(static_cast<unsigned char>(text[0]) % 9);
      const std::uint32_t rate = 8000u + static_cast<unsigned char>(text[1]) * 200u;
      app::VadConfig config;
      config.release_ms = 100;
      config.min_chunk_ms = 100;
      config.analysis_frame_ms = 10 + static_cast<unsigned char>(text[2]) % 21;
      config.pre_speech_ms = static_cast<unsigned char>(text[3]) * 4u;
      auto channel = std::make_shared<app::VadChannel>();
      app::VadProcessor processor(rate, channels, config, channel);
      const std::string_view body = text.substr(4);
      std::vector<float> floats(body.size() / 4);
      if (!floats.empty()) std::memcpy(floats.data(), body.data(), floats.size() * 4);
      std::vector<std::int16_t> shorts(body.size() / 2);
      if (!shorts.empty()) std::memcpy(shorts.data(), body.data(), shorts.size() * 2);
      for (int round = 0; round < 50; ++round) {
        processor.process_input(std::span<const float>(floats));
        processor.process_input(std::span<const std::int16_t>(shorts));
        processor.process_input(std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(body.data()), body.size()));
      }
      processor.finish(true);
      break;
    }
  }
  return 0;
}
