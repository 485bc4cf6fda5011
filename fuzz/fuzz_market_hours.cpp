// libFuzzer target for the replies of the data service's market-hours
// requests: the trading-hours reply with its session readers, and the roll
// calendar with the planning of legs over it. Any input must end in values
// or the readers' own errors, never a crash or a sanitizer report; every
// plan must keep the promises the continuous futures provider relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/codec/codec_error.h"
#include "zir/instruments/roll_planning.h"
#include "zir/instruments/trading_hours.h"

namespace {

void check_trading_hours(std::string_view text) {
  zir::TradingHoursResponse response;
  try {
    response = zir::decode_trading_hours_response(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  if (!response.data) return;
  for (const zir::TradingHoursMarket& market : response.data->markets) {
    for (const zir::TradingHoursSession& session : market.sessions) {
      if (const std::optional<zir::TradingDate> date = zir::parse_session_date(session.session_date)) {
        if (!date->ok()) std::abort();
      }
      const std::optional<zir::UtcDateTime> open = zir::parse_session_timestamp(session.open_utc);
      const std::optional<zir::UtcDateTime> close = zir::parse_session_timestamp(session.close_utc);
      if (!open || !close) continue;
      const std::vector<zir::TradingSegment> segments =
          zir::trading_segments(*open, zir::parse_session_timestamp(session.break_start_utc),
                                zir::parse_session_timestamp(session.break_end_utc), *close);
      if (segments.empty() || segments.size() > 2) std::abort();
      if (segments.front().start != *open || segments.back().end != *close) std::abort();
      if (segments.size() == 2 && !(segments[0].end < segments[1].start)) std::abort();
    }
  }
}

void check_plan(const zir::RollCalendar& calendar, std::uint8_t offset, zir::UtcDateTime start, zir::UtcDateTime end) {
  std::vector<zir::PlannedSegment> plan;
  try {
    plan = zir::plan_segments(calendar, offset, start, end);
  } catch (const zir::RollPlanError&) {
    return;
  }
  if (plan.empty()) std::abort();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const zir::PlannedSegment& leg = plan[i];
    if (leg.start < start || leg.start > end) std::abort();
    if (leg.end && (*leg.end < leg.start || *leg.end >= end)) std::abort();
    // Legs follow one another without overlapping.
    if (i > 0 && !(plan[i - 1].end && *plan[i - 1].end < leg.start)) std::abort();
  }
}

void check_roll_calendar(std::string_view text) {
  zir::RollCalendar calendar;
  try {
    calendar = zir::decode_roll_calendar(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  const zir::UtcDateTime windows[][2] = {
      {zir::make_utc(2026, 3, 1), zir::make_utc(2026, 4, 1)},
      {zir::make_utc(2000, 1, 1), zir::make_utc(2030, 1, 1)},
      {zir::UtcDateTime::min(), zir::UtcDateTime::max()},
  };
  for (const auto& window : windows) {
    for (std::uint8_t offset : {0, 1}) check_plan(calendar, offset, window[0], window[1]);
  }
  for (const zir::RollSegment& segment : calendar.segments) zir::contract_month_end(segment.contract);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_trading_hours(text);
  check_roll_calendar(text);
  return 0;
}
