// zir live edges --venue V --date D --open TIME --close TIME --at TIME
//                [--realization R] [--margin S] [--fired EDGE,...]
// The auction schedule of one session (as the swing runtime computes it) and
// the edges due at --at that are not in --fired, as one JSON line:
//   {"schedule": {...}, "due": [{"session","edge","at","deadline","deadline_passed"}, ...]}
// V: nyse, nasdaq, hkex or unknown_us. TIME: the exchange's local time of
// day on D ("09:30", "16:00:00") or an RFC 3339 instant. The final close is
// the close, 10 minutes later on hkex. R (default native_moc, hk_auction on
// hkex): native_moc, hk_auction, timed_market_near_close, disabled. S: the
// safety margin in whole seconds (default 0). EDGE: pre_close_decision,
// auction_submit, canonical_close, open_reconcile.
// Exit codes: 0 done; 1 a refused schedule ("invalid swing auction schedule:
// " and the reason) or margin; 2 usage.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error_line.h"
#include "live_commands.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/session_resolution.h"
#include "zir/live/auction_schedule_json.h"
#include "zir/live/session_edge_clock.h"

namespace zir_tool {
namespace {

// Joins the schedule and the due edges in one record, so that they come out as a single JSON
// object.
struct EdgesOutput {
  zir::AuctionScheduleJson schedule;
  std::vector<zir::SessionEdgeEvent> due;
  QUENLOR_RECORD(EdgesOutput, QUENLOR_FIELD(schedule, "schedule"), QUENLOR_FIELD(due, "due"))
};

// An enumeration value from its JSON text.
template <class E>
std::optional<E> enum_from_text(std::string_view text) {
  // `E{}` only picks the table that belongs to the enumeration; its value is not used. The
  // comparison is exact, so case and stray spaces matter.
  for (const auto& entry : enum_table(E{}).entries) {
    if (entry.wire == text) return entry.value;
  }
  return std::nullopt;
}

// "HH:MM" or "HH:MM:SS" as seconds after midnight.
std::optional<std::int64_t> time_of_day(std::string_view text) {
  // Reads two digits at `at`, checking the length first so that a short text gives nothing instead
  // of a read past its end. "09" gives 0 * 10 + 9 = 9.
  const auto two = [&](std::size_t at) -> std::optional<int> {
    if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') {
      return std::nullopt;
    }
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
  };
  // Fixing the length first makes the direct reads of `text[2]` and `text[5]` below valid. It also
  // turns away an RFC 3339 instant, which is longer, and leaves it to the caller's second attempt.
  if (text.size() != 5 && text.size() != 8) return std::nullopt;
  const auto h = two(0);
  const auto m = two(3);
  const auto s = text.size() == 8 ? two(6) : std::optional<int>(0);
  // The tests for missing parts stand before the range tests, which dereference them. The latest
  // time taken is 23:59:59; "24:00" is refused.
  if (!h || !m || !s || text[2] != ':' || (text.size() == 8 && text[5] != ':') || *h > 23 || *m > 59 || *s > 59) {
    return std::nullopt;
  }
  // "09:30" gives 9 * 3600 + 30 * 60 = 34200.
  return *h * 3600 + *m * 60 + *s;
}

// Puts the text in JSON quotes so that the date's own codec does the parsing and the command
// accepts the same dates as the JSON forms do. A codec error becomes an empty result, which the
// caller reports as a usage problem.
std::optional<zir::TradingDate> date_from_text(std::string_view text) {
  try {
    std::string quoted;
    quenlor::codec::append_json_string(quoted, text);
    return quenlor::codec::read_json_text<zir::TradingDate>(quoted);
  } catch (const quenlor::codec::CodecError&) {
    return std::nullopt;
  }
}

// Every venue other than `Hkex` is read in New York time, `unknown_us` included.
std::string_view venue_zone(zir::VenueKey venue) {
  return venue == zir::VenueKey::Hkex ? "Asia/Hong_Kong" : "America/New_York";
}

int edges_usage(std::string_view problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "zir live edges: %.*s\n", static_cast<int>(problem.size()), problem.data());
  std::fputs("usage: zir live edges --venue V --date D --open TIME --close TIME --at TIME [--realization R] "
             "[--margin S] [--fired EDGE,...]\n",
             stderr);
  return 2;
}

}  // namespace

int run_live_edges_command(const std::vector<std::string>& args) {
  // Kept as optional texts until all words are read, so that an option left out differs from one
  // given an empty value, and parsing does not depend on the order of the options.
  std::optional<std::string> venue_text, date_text, open_text, close_text, at_text, realization_text, margin_text,
      fired_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Stays null when no name matches, which marks the word as unexpected. The names differ, so at
    // most one of these tests sets it.
    std::optional<std::string>* slot = nullptr;
    if (args[i] == "--venue") slot = &venue_text;
    if (args[i] == "--date") slot = &date_text;
    if (args[i] == "--open") slot = &open_text;
    if (args[i] == "--close") slot = &close_text;
    if (args[i] == "--at") slot = &at_text;
    if (args[i] == "--realization") slot = &realization_text;
    if (args[i] == "--margin") slot = &margin_text;
    if (args[i] == "--fired") slot = &fired_text;
    if (!slot) return edges_usage("unexpected argument '" + args[i] + "'");
    // Given twice, the last value would silently win over the first.
    if (*slot) return edges_usage("option " + args[i] + " given twice");
    // Guards the `args[++i]` below against a read past the end.
    if (i + 1 >= args.size()) return edges_usage("option " + args[i] + " needs a value");
    *slot = args[++i];
  }
  // Only these five are required. The first one missing, in this order, is the one reported.
  for (const auto& [name, slot] :
       {std::pair{"--venue", &venue_text}, std::pair{"--date", &date_text}, std::pair{"--open", &open_text},
        std::pair{"--close", &close_text}, std::pair{"--at", &at_text}}) {
    if (!*slot) return edges_usage(std::string("missing ") + name);
  }
  const std::optional<zir::VenueKey> venue = enum_from_text<zir::VenueKey>(*venue_text);
  if (!venue) return edges_usage("unknown venue '" + *venue_text + "' (nyse, nasdaq, hkex, unknown_us)");
  const std::optional<zir::TradingDate> date = date_from_text(*date_text);
  if (!date) return edges_usage("--date wants YYYY-MM-DD, not '" + *date_text + "'");
  // The default depends on the venue, so the venue has to be parsed first. A given `--realization`
  // replaces it without being compared with the venue here.
  zir::AuctionRealization realization =
      *venue == zir::VenueKey::Hkex ? zir::AuctionRealization::HkAuction : zir::AuctionRealization::NativeMoc;
  if (realization_text) {
    const auto parsed = enum_from_text<zir::AuctionRealization>(*realization_text);
    if (!parsed) return edges_usage("unknown realization '" + *realization_text + "'");
    realization = *parsed;
  }
  std::int64_t margin = 0;
  if (margin_text) {
    // `from_chars` stops at the first character that does not fit, so the end must be checked too:
    // "30s" yields 30 but stops at the "s" and is refused. A number too large for 64 bits is
    // refused through `ec`. A minus sign passes this parse.
    const auto [end, ec] = std::from_chars(margin_text->data(), margin_text->data() + margin_text->size(), margin);
    if (ec != std::errc() || end != margin_text->data() + margin_text->size()) {
      return edges_usage("--margin wants whole seconds, not '" + *margin_text + "'");
    }
  }
  std::unordered_set<zir::SessionEdge> fired;
  if (fired_text) {
    std::size_t from = 0;
    // For "canonical_close,open_reconcile" (30 characters) the first comma is at 15 and `from`
    // becomes 16; the second search finds none, so the name ends at 30, `from` becomes 31 and the
    // loop ends.
    while (from <= fired_text->size()) {
      // Without a further comma `find` returns `npos`, which `min` cuts down to the end of the
      // text.
      const std::size_t comma = std::min(fired_text->find(',', from), fired_text->size());
      const std::string_view name = std::string_view(*fired_text).substr(from, comma - from);
      // Empty names are passed over, so a trailing comma or an empty list is accepted.
      if (!name.empty()) {
        const auto edge = enum_from_text<zir::SessionEdge>(name);
        if (!edge) return edges_usage("unknown edge '" + std::string(name) + "'");
        fired.insert(*edge);
      }
      from = comma + 1;
    }
  }
  try {
    // The time of day is tried first and is placed on `--date` in the venue's zone. An instant on
    // another day, such as an `--at` after midnight, therefore has to be given in RFC 3339 form.
    // The command has no instrument, so the venue's text is passed as the ticker.
    const auto instant = [&](const std::string& text, std::string_view label) -> std::optional<zir::UtcDateTime> {
      if (const auto seconds = time_of_day(text)) {
        return zir::resolve_local_market_time(venue_zone(*venue), *date, *seconds, zir::Ticker::symbol(*venue_text),
                                              label);
      }
      return zir::parse_rfc3339(text);
    };
    const auto open = instant(*open_text, "open");
    const auto close = instant(*close_text, "close");
    const auto at = instant(*at_text, "evaluation time");
    if (!open || !close || !at) return edges_usage("a time wants HH:MM[:SS] or an RFC 3339 instant");
    // The session is built from the options alone. It has a single segment from open to close, so
    // no midday break is represented, on `hkex` either.
    zir::ResolvedExchangeSession session;
    session.segments = {{*open, *close}};
    session.session = zir::SessionKey{*venue, *date};
    session.session_open = *open;
    session.session_close = *close;
    session.completed_at = *close + zir::session_completion_grace(*venue);
    // Midnight UTC of the date itself, whatever the venue's zone.
    session.canonical_daily_timestamp = zir::utc_midnight(*date);
    const zir::AuctionSchedule schedule = zir::auction_schedule_for_session(session, realization, margin);
    std::string refusal;
    // `create` returns nothing for a schedule it refuses and leaves the reason in `refusal`, which
    // is printed after the common prefix.
    const std::optional<zir::SessionEdgeClock> clock = zir::SessionEdgeClock::create(schedule, &refusal);
    if (!clock) {
      print_error_line("live edges", std::string(zir::kInvalidSwingSchedulePrefix) + refusal);
      return 1;
    }
    // Nothing is remembered between calls: an edge already handled is left out only if the caller
    // names it in `--fired`.
    const EdgesOutput output{zir::auction_schedule_json(schedule), clock->due_edges(*at, fired)};
    const std::string text = quenlor::codec::to_json_text(output);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const zir::InterpreterError& error) {
    // A runtime error prints its bare message; other kinds print their full text.
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line("live edges", runtime ? runtime->message : error.text());
    return 1;
  }
}

}  // namespace zir_tool
