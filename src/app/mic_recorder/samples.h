#pragma once
// One input sample as the recorder stores it (signed 16 bits) and as the
// voice-activity detector measures it (a float level).
//
//   record: i8 x*256; i16 as is; i32 its upper 16 bits; f32 x*32768
//           truncated toward zero, clamped to -32768..32767, NaN 0
//   level:  i8 x/127; i16 x/32767; i32 x/2147483647 (in double); f32
//           clamped to -1..1 (integers are not clamped)

#include <cmath>
#include <cstdint>

namespace quenlor::mic {

inline std::int16_t record_sample(std::int8_t x) { return static_cast<std::int16_t>(x * 256); }
inline std::int16_t record_sample(std::int16_t x) { return x; }
inline std::int16_t record_sample(std::int32_t x) { return static_cast<std::int16_t>(x >> 16); }
inline std::int16_t record_sample(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::trunc(x * 32768.0f);
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(scaled);
}

inline float level_of(std::int8_t x) { return static_cast<float>(x) / 127.0f; }
inline float level_of(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float level_of(std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483647.0); }
// NaN stays NaN (the comparisons are false). Two clamps in a row rather
// than one nested choice, so that each is one min or max instruction and a
// loop of them vectorises.
inline float level_of(float x) {
  const float upper = x > 1.0f ? 1.0f : x;
  return upper < -1.0f ? -1.0f : upper;
}

}  // namespace quenlor::mic
