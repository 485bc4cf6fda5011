#pragma once
// Durations as record fields: whole seconds (u64) and the nanoseconds left
// over (u32, below one second once read), written as {"secs":1,"nanos":5}
// (BSON: both as 64-bit integers, so seconds of 2^63 or more fail the BSON
// write).
//
// Reading takes an object of exactly those keys ("unknown field `millis`,
// expected `secs` or `nanos`" for another, "missing field `secs`" first,
// then `nanos`; a repeated key fails) or the two-element sequence [secs,
// nanos]; anything else fails with "invalid type: ..., expected struct
// Duration". Nanoseconds of a second or more are carried into the seconds;
// a carry that would pass the largest u64 fails with "invalid value:
// overflow deserializing Duration" rather than wrapping round.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/codec/record.h"

namespace quenlor::codec {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000

  static Duration from(std::chrono::nanoseconds elapsed) {
    const auto count = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
    return Duration{count / 1'000'000'000, static_cast<std::uint32_t>(count % 1'000'000'000)};
  }

  friend bool operator==(const Duration&, const Duration&) = default;
};

// Reads into `out` with the carry and its overflow check (wire_values.cpp).
void read_duration(Content& c, Duration& out, const ReadContext& ctx);

template <>
struct ValueCodec<Duration> {
  template <class W>
  static void write(W& w, const Duration& d) {
    w.begin_object();
    w.key("secs");
    w.uint64(d.secs);
    w.key("nanos");
    w.uint64(d.nanos);
    w.end_object();
  }
  static void read(Content& c, Duration& out, const ReadContext& ctx) { read_duration(c, out, ctx); }
  // 1.5s, 2s, 0.000000001s
  static void debug(DebugWriter& d, const Duration& value) {
    std::string text = std::to_string(value.secs);
    if (value.nanos != 0) {
      std::string fraction = std::to_string(value.nanos);
      fraction.insert(0, 9 - fraction.size(), '0');
      while (fraction.back() == '0') fraction.pop_back();
      text.append(".").append(fraction);
    }
    text.push_back('s');
    d.raw(text);
  }
};

}  // namespace quenlor::codec
