#pragma once
// WAV files the microphone tests write for the WAV-folder host: any tag,
// bit depth, channel count and rate, from samples given as integers or
// floats.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mic_testing {

inline void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// `samples` interleaved; integer formats take each value's low `bits`
// bits, float formats (tag 3) its value as float or double.
inline void write_wav(const std::filesystem::path& path, std::uint16_t tag, std::uint16_t bits, std::uint16_t channels,
                      std::uint32_t rate, const std::vector<double>& samples) {
  std::string data;
  for (const double s : samples) {
    if (tag == 3 && bits == 32) {
      const float f = static_cast<float>(s);
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      put(data, u, 4);
    } else if (tag == 3) {
      std::uint64_t u;
      std::memcpy(&u, &s, 8);
      put(data, u, 8);
    } else {
      put(data, static_cast<std::uint64_t>(static_cast<std::int64_t>(s)), bits / 8);
    }
  }
  std::string out = "RIFF";
  put(out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, tag, 2);
  put(out, channels, 2);
  put(out, rate, 4);
  put(out, static_cast<std::uint64_t>(rate) * channels * bits / 8, 4);
  put(out, channels * bits / 8, 2);
  put(out, bits, 2);
  out += "data";
  put(out, data.size(), 4);
  std::ofstream(path, std::ios::binary) << out << data;
}

// `seconds` of a 16-bit mono tone of `amplitude` (0: silence) at `rate`.
inline std::vector<double> tone(double seconds, double amplitude, std::uint32_t rate = 48000) {
  std::vector<double> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * (i % 2 == 0 ? 1 : -1);
  return out;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace mic_testing
