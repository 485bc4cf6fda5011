/*
 * Turns the replay enumerations into text and back, checks manifests and fill policies, and moves
 * manifests between records and JSON. Enumeration texts come from the enum tables, except the
 * replay speeds, which are spelled out here. Validation works by refusal: a check yields the text
 * of its first failure or nothing, and manifest validation chains the smaller checks with the
 * rules of the source. The readers here do not call validate themselves. The market-data status is
 * the one part that reads shared process-wide state, under its lock.
 */
#include "app/live/replay/replay_records.h"

#include <cmath>

#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/debug_writer.h"
#include "common/codec/enum_text.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/utf8.h"
#include "common/float_text.h"
#include "zir/live/execution_market_data.h"

namespace quenlor::app {

std::string_view wire_text(ReplayProvider value) noexcept { return codec::enum_wire_text(value); }
std::string_view wire_text(ReplayDatasetSource value) noexcept { return codec::enum_wire_text(value); }
std::string_view wire_text(ReplayFidelity value) noexcept { return codec::enum_wire_text(value); }
std::string_view wire_text(ReplaySuitability value) noexcept { return codec::enum_wire_text(value); }
std::string_view display_name(ReplayProvider value) noexcept { return codec::enum_value_name(value); }
std::string_view display_name(ReplayDatasetSource value) noexcept { return codec::enum_value_name(value); }
std::string_view display_name(ReplayFidelity value) noexcept { return codec::enum_value_name(value); }
std::string_view display_name(ReplaySuitability value) noexcept { return codec::enum_value_name(value); }

std::string_view wire_text(ReplaySpeed value) noexcept {
  switch (value) {
    case ReplaySpeed::X1: return "x1";
    case ReplaySpeed::X10: return "x10";
    case ReplaySpeed::X100: return "x100";
    case ReplaySpeed::X1000: return "x1000";
    case ReplaySpeed::Max: return "max";
  }
  // Reached only by a value outside the five enumerators, such as one cast from an integer.
  return "max";
}

namespace {

// Scans the enum's table in order and compares exactly, so case and surrounding blanks count:
// "futu" gives Futu, while "FUTU" or " futu" gives nothing. E{} serves only to pick the enum_table
// overload, and the table is a compile-time constant.
template <class E>
std::optional<E> parse_wire(std::string_view text) noexcept {
  constexpr auto kTable = enum_table(E{});
  for (const auto& entry : kTable.entries) {
    if (entry.wire == text) return entry.value;
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) noexcept { return codec::trim_unicode_white_space(text); }

}  // namespace

std::optional<ReplayProvider> parse_replay_provider(std::string_view text) noexcept {
  return parse_wire<ReplayProvider>(text);
}
std::optional<ReplayDatasetSource> parse_replay_dataset_source(std::string_view text) noexcept {
  return parse_wire<ReplayDatasetSource>(text);
}
std::optional<ReplayFidelity> parse_replay_fidelity(std::string_view text) noexcept {
  return parse_wire<ReplayFidelity>(text);
}

// Gives the single combination that validate accepts for a source. No source maps to MinuteBars or
// DiagnosticOnly, so a manifest carrying either is refused; futu_historical_minute_bars, for
// instance, needs fidelity intraday_bars.
ReplaySourceRules replay_source_rules(ReplayDatasetSource source) noexcept {
  switch (source) {
    case ReplayDatasetSource::IbHistoricalTrades:
      return {ReplayProvider::Tws, ReplayFidelity::TradeTicks, ReplaySuitability::PaperLiveParity};
    case ReplayDatasetSource::IbHistoricalBars:
      return {ReplayProvider::Tws, ReplayFidelity::IntradayBars, ReplaySuitability::ApproximatePaper};
    case ReplayDatasetSource::FutuCapturedTicker:
      return {ReplayProvider::Futu, ReplayFidelity::TradeTicks, ReplaySuitability::PaperLiveParity};
    case ReplayDatasetSource::FutuRecentTickerCache:
      return {ReplayProvider::Futu, ReplayFidelity::RecentTradeTicks, ReplaySuitability::PaperLiveParity};
    case ReplayDatasetSource::FutuHistoricalMinuteBars:
      return {ReplayProvider::Futu, ReplayFidelity::IntradayBars, ReplaySuitability::ApproximatePaper};
  }
  // A value outside the enumerators gets the same rules as IbHistoricalTrades.
  return {ReplayProvider::Tws, ReplayFidelity::TradeTicks, ReplaySuitability::PaperLiveParity};
}

std::optional<std::string> validate_session_range(const ReplaySessionRange& range) {
  // Equal dates pass, so a range of one session is valid; an end one day before the start is
  // refused.
  if (range.end_session < range.start_session) {
    return "replay end_session " + zir::to_string(range.end_session) + " precedes start_session " +
           zir::to_string(range.start_session);
  }
  return std::nullopt;
}

std::string quoted_debug_text(std::string_view text) {
  std::string out;
  codec::append_debug_text(out, text);
  return out;
}

namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale and the bytes of a
// multi-byte UTF-8 character are refused.
bool is_allowed_id_character(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::optional<std::string> dataset_id_refusal(std::string_view id) {
  const std::string_view trimmed = codec::trim_unicode_white_space(id);
  if (trimmed.empty()) return std::string("dataset_id is required");
  // Both names consist of allowed characters, so the loop below would let them through; as path
  // components they mean the current and the parent directory.
  if (trimmed == "." || trimmed == "..") return std::string("dataset_id must not be '.' or '..'");
  for (const char c : trimmed) {
    if (!is_allowed_id_character(c)) {
      return "dataset_id " + quoted_debug_text(trimmed) + " contains unsupported characters; expected [A-Za-z0-9._-]";
    }
  }
  return std::nullopt;
}

// Checks run in a fixed order and stop at the first failure, so a manifest with both a blank venue
// and a wrong fidelity reports the venue. Trimming applies only to the text being checked; the
// fields stay as they are.
std::optional<std::string> ReplayDatasetManifest::validate() const {
  if (schema_version != kReplayDatasetSchemaVersion) {
    return "unsupported replay manifest schema_version " + std::to_string(schema_version) + "; expected " +
           std::to_string(kReplayDatasetSchemaVersion);
  }
  if (auto refused = dataset_id_refusal(dataset_id)) return refused;
  const std::string_view hash = trimmed(dataset_hash);
  if (hash.empty()) return std::string("dataset_hash is required");
  for (const char c : hash) {
    // Hyphen and underscore count as well as hexadecimal digits, so "ab12-9f" passes, while a
    // prefix such as "sha256-" is refused at its "s".
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-' || c == '_';
    if (!ok) {
      return "dataset_hash " + quoted_debug_text(hash) + " contains unsupported characters; expected hex-like content";
    }
  }
  if (auto refused = validate_session_range(range)) return refused;
  if (symbols.empty()) return std::string("replay dataset requires at least one symbol");
  for (const auto& symbol : symbols) {
    if (trimmed(symbol).empty()) return std::string("replay dataset symbols must not be blank");
  }
  if (trimmed(venue).empty()) return std::string("replay dataset venue is required");
  if (trimmed(timezone).empty()) return std::string("replay dataset timezone is required");
  // Coverage and known holes may be empty; each entry is checked on its own, not against the main
  // range.
  for (const auto& entry : coverage) {
    if (auto refused = validate_session_range(entry)) return refused;
  }
  for (const auto& entry : known_holes) {
    if (auto refused = validate_session_range(entry)) return refused;
  }
  const ReplaySourceRules rules = replay_source_rules(source);
  const std::string source_name(display_name(source));
  // The source is taken as given and the other three fields are compared with its rules, so each
  // mismatch text names the source. With source futu_captured_ticker and provider tws, the text
  // ends in "FutuCapturedTicker does not belong to provider Tws".
  if (rules.provider != provider) {
    return "replay dataset source " + source_name + " does not belong to provider " +
           std::string(display_name(provider));
  }
  if (rules.fidelity != fidelity) {
    return "replay dataset source " + source_name + " does not support fidelity " +
           std::string(display_name(fidelity));
  }
  if (rules.suitability != suitability) {
    return "replay dataset source " + source_name + " does not support suitability " +
           std::string(display_name(suitability));
  }
  return std::nullopt;
}

std::string manifest_compact_text(const ReplayDatasetManifest& manifest) { return codec::to_json_text(manifest); }

std::string manifest_pretty_text(const ReplayDatasetManifest& manifest) {
  std::string out;
  codec::JsonPrettyWriter writer(out, 2);
  codec::ValueCodec<ReplayDatasetManifest>::write(writer, manifest);
  return out;
}

ReplayDatasetManifest read_manifest_text(std::string_view text) {
  return codec::read_json_text<ReplayDatasetManifest>(text);
}

ReplayDatasetManifest read_manifest_value(codec::JsonValue value) {
  // The parameter is held by value and moved on, so a caller that moves its argument in avoids
  // copying the whole JSON tree.
  return codec::read_json_value<ReplayDatasetManifest>(std::move(value));
}

ReplayDatasetPrepareRequest read_prepare_request_value(codec::JsonValue value) {
  return codec::read_json_value<ReplayDatasetPrepareRequest>(std::move(value));
}

std::optional<std::string> ReplayFillPolicy::validate() const {
  if (trimmed(version).empty()) return std::string("fill_policy.version is required");
  // The finiteness test is needed beside the sign test, because NaN < 0 is false and positive
  // infinity is not negative. 0 and 2.5 pass; -1 and NaN are refused.
  if (!std::isfinite(slippage_bps) || slippage_bps < 0) {
    std::string out = "fill_policy.slippage_bps must be finite and >= 0, got ";
    append_plain_float_text(out, slippage_bps);
    return out;
  }
  return std::nullopt;
}

ReplayProvider parse_frontend_provider(std::string_view text) {
  // Normalising comes before the comparison, so " IB " becomes "ib" and gives Tws. The error below
  // carries this normalised text, not the original.
  const std::string lowered = ascii_lower(codec::trim_unicode_white_space(text));
  if (lowered == "tws" || lowered == "ib") return ReplayProvider::Tws;
  if (lowered == "futu") return ReplayProvider::Futu;
  throw AppError("unsupported replay provider " + lowered);
}

codec::JsonValue execution_market_data_status() {
  std::vector<zir::ExecutionProviderStatus> providers;
  std::vector<zir::ExecutionLease> leases;
  {
    // The handle lives only to the end of this block, so the lock covers the copying and is
    // released before the JSON is built. Taking both lists under one lock makes them describe the
    // same moment.
    auto manager = zir::lock_execution_market_data();
    providers = manager->provider_status();
    leases.reserve(manager->leases().size());
    // Only the lease of each entry is copied; its key does not reach the reply.
    for (const auto& entry : manager->leases()) leases.push_back(entry.second);
  }
  codec::JsonValue out = codec::JsonValue::object();
  out["providers"] = codec::to_json_value(providers);
  out["leases"] = codec::to_json_value(leases);
  return out;
}

}  // namespace quenlor::app
