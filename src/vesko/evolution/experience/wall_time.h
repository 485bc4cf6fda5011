#pragma once
// Wall-clock instants of experience records and summaries, with the two JSON
// forms they travel in. The tracker never reads the system clock itself: it
// is given a WallClock, so that a run (and its tests) repeat.
//
//   RecordTime   {"secs_since_epoch": integer, "nanos_since_epoch": integer};
//                writing an instant before 1970-01-01 UTC fails with
//                "SystemTime must be later than UNIX_EPOCH" (CodecError), and
//                with it the whole conversion.
//   SummaryTime  a number: the seconds since 1970 with the fraction of the
//                second added, or 0 for an instant before 1970.

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/codec/record.h"

namespace vesko::evolution::experience {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
using WallClock = std::function<WallTime()>;

// The system's clock, for a run that is not replayed.
WallTime system_now();

// An instant from seconds since 1970 (fractions and negative values kept to
// the nanosecond).
WallTime wall_time_from_seconds(double seconds);

struct RecordTime {
  WallTime time{};
  bool operator==(const RecordTime&) const = default;
};

// The wire form of a RecordTime.
struct SystemTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;
  QUENLOR_RECORD(SystemTime, QUENLOR_FIELD(secs_since_epoch, "secs_since_epoch"),
                 QUENLOR_FIELD(nanos_since_epoch, "nanos_since_epoch"))
};

struct SummaryTime {
  WallTime time{};
  bool operator==(const SummaryTime&) const = default;
};

}  // namespace vesko::evolution::experience

namespace quenlor::codec {

template <>
struct ValueCodec<vesko::evolution::experience::RecordTime> {
  using Parts = vesko::evolution::experience::SystemTime;
  static Parts parts(const vesko::evolution::experience::RecordTime& value, ErrorOrigin origin) {
    const std::int64_t nanos = value.time.time_since_epoch().count();
    if (nanos < 0) throw CodecError(origin, "SystemTime must be later than UNIX_EPOCH");
    return Parts{static_cast<std::uint64_t>(nanos / 1'000'000'000),
                 static_cast<std::uint32_t>(nanos % 1'000'000'000)};
  }
  template <class W>
  static void write(W& w, const vesko::evolution::experience::RecordTime& value) {
    ValueCodec<Parts>::write(w, parts(value, writer_origin(w)));
  }
  static void read(Content& c, vesko::evolution::experience::RecordTime& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const vesko::evolution::experience::RecordTime& value);
};

template <>
struct ValueCodec<vesko::evolution::experience::SummaryTime> {
  static double seconds(const vesko::evolution::experience::SummaryTime& value) noexcept;
  template <class W>
  static void write(W& w, const vesko::evolution::experience::SummaryTime& value) {
    w.float64(seconds(value));
  }
  static void read(Content& c, vesko::evolution::experience::SummaryTime& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const vesko::evolution::experience::SummaryTime& value) {
    d.float64(seconds(value));
  }
};

}  // namespace quenlor::codec
