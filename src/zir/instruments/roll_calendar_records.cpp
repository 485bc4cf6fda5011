/*
 * Reads roll-calendar JSON into records, builds the texts of the two calendar errors and puts root
 * names into their normal form. The decoders hand the text to the codec, which follows the field
 * tables below; the calendar's table in turn calls the observation reader. A change to a key's
 * name or to whether it may be left out therefore belongs in a table.
 */
#include "zir/instruments/roll_calendar.h"

// The roll-calendar records and their readers: no files and no network
// here, so fuzz targets can take them alone.

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

// Observations are kept as their compact JSON text.
void read_roll_observations(quenlor::codec::Content& content, std::vector<std::string>& out,
                            const quenlor::codec::ReadContext& ctx) {
  // Anything but an array is reported as the codec's own type error before as_array is reached.
  if (content.kind() != quenlor::codec::Content::Kind::Array) {
    quenlor::codec::throw_invalid_type(ctx, content, "a sequence");
  }
  out.clear();
  for (quenlor::codec::Content& element : content.as_array()) {
    // An observation may be any JSON value: it is turned back into text without a check of its
    // shape.
    out.push_back(quenlor::codec::content_to_json_value(element, ctx.may_move).dump());
  }
}

}  // namespace

// Keys marked with_default may be left out, so a text with just a root reads as a calendar without
// segments, which plan_segments later reports as NoSegments.
QUENLOR_RECORD_OF(RollSegment, QUENLOR_FIELD(contract, "contract"), QUENLOR_FIELD(start, "start"),
                  QUENLOR_FIELD(end, "end"), QUENLOR_FIELD(offset, "offset"))
QUENLOR_RECORD_OF(RollCalendar, QUENLOR_FIELD(root, "root"),
                  QUENLOR_FIELD(source_version, "source_version").with_default(),
                  QUENLOR_FIELD(segments, "segments").with_default(),
                  QUENLOR_FIELD(observations, "observations").with_default().read_with(read_roll_observations))
QUENLOR_RECORD_OF(RollCalendarFile, QUENLOR_FIELD(calendars, "calendars").with_default())

RollCalendarError RollCalendarError::malformed(std::string root, std::string reader_error) {
  // The text is built first, while root still holds its value; the return statement moves it away.
  std::string text = "roll calendar for " + root + " is malformed: " + reader_error;
  return RollCalendarError(Kind::Malformed, std::move(root), std::move(text));
}

RollCalendarError RollCalendarError::not_found(std::string root) {
  std::string text = "no roll calendar for " + root + ": not on the data API, no cached copy, no local file";
  return RollCalendarError(Kind::NotFound, std::move(root), std::move(text));
}

std::string normalize_roll_root(std::string_view root) {
  return instruments_text::ascii_upper(instruments_text::trim(root));
}

RollCalendar decode_roll_calendar(std::string_view text) {
  return quenlor::codec::read_json_text<RollCalendar>(text);
}

RollCalendarFile decode_roll_calendar_file(std::string_view text) {
  return quenlor::codec::read_json_text<RollCalendarFile>(text);
}

std::optional<RollCalendar> extract_from_combined(const RollCalendarFile& file, std::string_view root) {
  for (const RollCalendar& calendar : file.calendars) {
    // When a file lists a root twice the earlier entry wins. The result is a copy, so it may
    // outlive the file record.
    if (instruments_text::equals_ignoring_ascii_case(calendar.root, root)) return calendar;
  }
  return std::nullopt;
}

}  // namespace zir
