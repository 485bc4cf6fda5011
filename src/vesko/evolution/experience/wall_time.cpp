/*
 * Makes and converts the instants of experience records. Both readers reject a time outside their
 * range before the arithmetic, so the signed 64-bit nanosecond count cannot overflow. RecordTime
 * goes through its two integer parts and keeps the exact nanosecond; SummaryTime goes through one
 * double, which near the present day resolves only fractions of a microsecond.
 */
#include "vesko/evolution/experience/wall_time.h"

#include <cmath>

namespace vesko::evolution::experience {

WallTime system_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

WallTime wall_time_from_seconds(double seconds) {
  // Whole seconds and the fraction apart: seconds x 1e9 in one double would
  // lose the nanoseconds of a present-day time.
  const double whole = std::floor(seconds);
  // Flooring keeps the fraction non-negative: -1.25 gives whole -2 and 750,000,000 nanos. A
  // fraction rounding up to 1,000,000,000 simply carries into the next second in the sum.
  const auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
  return WallTime(std::chrono::nanoseconds(static_cast<std::int64_t>(whole) * 1'000'000'000 + nanos));
}

}  // namespace vesko::evolution::experience

namespace quenlor::codec {

using vesko::evolution::experience::RecordTime;
using vesko::evolution::experience::SummaryTime;
using vesko::evolution::experience::WallTime;

void ValueCodec<RecordTime>::read(Content& c, RecordTime& out, const ReadContext& ctx) {
  Parts parts;
  ValueCodec<Parts>::read(c, parts, ctx);
  // The count ends at about 9,223,372,036.85 seconds, so this last allowed second fits with any
  // nanosecond part.
  if (parts.nanos_since_epoch >= 1'000'000'000u || parts.secs_since_epoch > 9'223'372'035ULL) {
    throw_message(ctx, "invalid value: timestamp out of range");
  }
  out.time = WallTime(std::chrono::nanoseconds(static_cast<std::int64_t>(parts.secs_since_epoch) * 1'000'000'000 +
                                               parts.nanos_since_epoch));
}

void ValueCodec<RecordTime>::debug(DebugWriter& d, const RecordTime& value) {
  const std::int64_t nanos = value.time.time_since_epoch().count();
  // Rounds towards minus infinity so that tv_nsec stays non-negative: -1 gives tv_sec -1 and
  // tv_nsec 999,999,999.
  const std::int64_t secs = nanos >= 0 ? nanos / 1'000'000'000 : -((-nanos + 999'999'999) / 1'000'000'000);
  d.begin_record("SystemTime");
  d.field("tv_sec");
  d.int64(secs);
  d.field("tv_nsec");
  d.int64(nanos - secs * 1'000'000'000);
  d.end_record();
}

double ValueCodec<SummaryTime>::seconds(const SummaryTime& value) noexcept {
  const std::int64_t nanos = value.time.time_since_epoch().count();
  if (nanos < 0) return 0.0;
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

void ValueCodec<SummaryTime>::read(Content& c, SummaryTime& out, const ReadContext& ctx) {
  const double seconds = read_f64(c, ctx);
  // The negated test also rejects NaN, for which both comparisons are false.
  if (!(seconds >= 0.0 && seconds < 9.2e9)) throw_message(ctx, "invalid value: timestamp out of range");
  out.time = vesko::evolution::experience::wall_time_from_seconds(seconds);
}

}  // namespace quenlor::codec
