#pragma once
// The vocabulary of replay datasets and their JSON forms: the enumerations
// of a replay source, the session range, the dataset manifest with its
// validation, the prepare request, the fill policy check, the web view's
// provider names and the reply of `execution_market_data_status`.
//
//   ReplayProvider        "tws" "futu"                      (display Tws, Futu)
//   ReplayDatasetSource   "ib_historical_trades" "ib_historical_bars"
//                         "futu_captured_ticker" "futu_recent_ticker_cache"
//                         "futu_historical_minute_bars"     (display IbHistoricalTrades, ...)
//   ReplayFidelity        "trade_ticks" "intraday_bars" "recent_trade_ticks" "minute_bars"
//   ReplaySuitability     "paper_live_parity" "approximate_paper" "diagnostic_only"
//   ReplaySpeed           "x1" "x10" "x100" "x1000" "max"   (written only)
//   ReplaySessionRange    {"startSession","endSession"} as "YYYY-MM-DD"
//   ReplayDatasetManifest {"schemaVersion","datasetId","datasetHash","provider","source",
//                          "fidelity","suitability","preparedAt","symbols","venue","timezone",
//                          "range","coverage","knownHoles","rthOnly","sizeBytes",
//                          "checksums","notes"}
//   ReplayDatasetPrepareRequest {"manifest"}
//
// Records are the record codec's: every key required, unknown keys skipped,
// a repeated key refused ("duplicate field `k`"), the positional form read
// too ("invalid length 3, expected struct ReplaySessionRange with 2
// elements"), an enumeration read from its exact wire text or {"tws": null}
// ("unknown variant `TWS`, expected `tws` or `futu`"). Read from bytes,
// failures end in " at line L column C". The instant "preparedAt" is RFC
// 3339 in UTC ending in "Z", its fraction only when not zero (3, 6 or 9
// digits); it reads with any offset.
//
// Manifests are written compactly for the web view and pretty (two spaces
// per level, no final line break) into "manifest.json".
//
// Errors: readers throw quenlor::codec::CodecError, the operations of this
// area AppError with the message text; `validate` answers the
// first failed check's text (nothing when it passes):
//   "unsupported replay manifest schema_version {n}; expected 1"
//   dataset_id_refusal's texts (dataset_store.h)
//   "dataset_hash is required"
//   "dataset_hash \"{hash}\" contains unsupported characters; expected hex-like content"
//   "replay end_session {end} precedes start_session {start}"
//   "replay dataset requires at least one symbol"
//   "replay dataset symbols must not be blank"
//   "replay dataset venue is required"
//   "replay dataset timezone is required"
//   "replay dataset source {Source} does not belong to provider {Provider}"
//   "replay dataset source {Source} does not support fidelity {Fidelity}"
//   "replay dataset source {Source} does not support suitability {Suitability}"
// Fill policy: "fill_policy.version is required",
// "fill_policy.slippage_bps must be finite and >= 0, got {value}".
// Web view provider: "unsupported replay provider {text}".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/instruments/session_types.h"
#include "zir/market/market_codecs.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

enum class ReplayProvider : std::uint8_t { Tws, Futu };
enum class ReplayDatasetSource : std::uint8_t {
  IbHistoricalTrades,
  IbHistoricalBars,
  FutuCapturedTicker,
  FutuRecentTickerCache,
  FutuHistoricalMinuteBars,
};
enum class ReplayFidelity : std::uint8_t { TradeTicks, IntradayBars, RecentTradeTicks, MinuteBars };
enum class ReplaySuitability : std::uint8_t { PaperLiveParity, ApproximatePaper, DiagnosticOnly };
enum class ReplaySpeed : std::uint8_t { X1, X10, X100, X1000, Max };

constexpr auto enum_table(ReplayProvider) {
  return codec::enumeration<ReplayProvider>("ReplayProvider",
                                            {{ReplayProvider::Tws, "Tws", "tws"}, {ReplayProvider::Futu, "Futu", "futu"}});
}

constexpr auto enum_table(ReplayDatasetSource) {
  return codec::enumeration<ReplayDatasetSource>(
      "ReplayDatasetSource",
      {{ReplayDatasetSource::IbHistoricalTrades, "IbHistoricalTrades", "ib_historical_trades"},
       {ReplayDatasetSource::IbHistoricalBars, "IbHistoricalBars", "ib_historical_bars"},
       {ReplayDatasetSource::FutuCapturedTicker, "FutuCapturedTicker", "futu_captured_ticker"},
       {ReplayDatasetSource::FutuRecentTickerCache, "FutuRecentTickerCache", "futu_recent_ticker_cache"},
       {ReplayDatasetSource::FutuHistoricalMinuteBars, "FutuHistoricalMinuteBars", "futu_historical_minute_bars"}});
}

constexpr auto enum_table(ReplayFidelity) {
  return codec::enumeration<ReplayFidelity>("ReplayFidelity",
                                            {{ReplayFidelity::TradeTicks, "TradeTicks", "trade_ticks"},
                                             {ReplayFidelity::IntradayBars, "IntradayBars", "intraday_bars"},
                                             {ReplayFidelity::RecentTradeTicks, "RecentTradeTicks", "recent_trade_ticks"},
                                             {ReplayFidelity::MinuteBars, "MinuteBars", "minute_bars"}});
}

constexpr auto enum_table(ReplaySuitability) {
  return codec::enumeration<ReplaySuitability>(
      "ReplaySuitability", {{ReplaySuitability::PaperLiveParity, "PaperLiveParity", "paper_live_parity"},
                            {ReplaySuitability::ApproximatePaper, "ApproximatePaper", "approximate_paper"},
                            {ReplaySuitability::DiagnosticOnly, "DiagnosticOnly", "diagnostic_only"}});
}

// Wire texts and display names (the names inside validation messages).
std::string_view wire_text(ReplayProvider value) noexcept;
std::string_view wire_text(ReplayDatasetSource value) noexcept;
std::string_view wire_text(ReplayFidelity value) noexcept;
std::string_view wire_text(ReplaySuitability value) noexcept;
std::string_view wire_text(ReplaySpeed value) noexcept;
std::string_view display_name(ReplayProvider value) noexcept;
std::string_view display_name(ReplayDatasetSource value) noexcept;
std::string_view display_name(ReplayFidelity value) noexcept;
std::string_view display_name(ReplaySuitability value) noexcept;
// Exact wire text, else nothing.
std::optional<ReplayProvider> parse_replay_provider(std::string_view text) noexcept;
std::optional<ReplayDatasetSource> parse_replay_dataset_source(std::string_view text) noexcept;
std::optional<ReplayFidelity> parse_replay_fidelity(std::string_view text) noexcept;

// The one provider, fidelity and suitability each source admits.
struct ReplaySourceRules {
  ReplayProvider provider;
  ReplayFidelity fidelity;
  ReplaySuitability suitability;
};
ReplaySourceRules replay_source_rules(ReplayDatasetSource source) noexcept;

struct ReplaySessionRange {
  zir::TradingDate start_session{};
  zir::TradingDate end_session{};

  QUENLOR_RECORD(ReplaySessionRange,
                 QUENLOR_FIELD(start_session, "startSession"),
                 QUENLOR_FIELD(end_session, "endSession"))
  bool operator==(const ReplaySessionRange&) const = default;
};

// Nothing when end is not before start, else the end_session text.
std::optional<std::string> validate_session_range(const ReplaySessionRange& range);

inline constexpr std::uint32_t kReplayDatasetSchemaVersion = 1;

struct ReplayDatasetManifest {
  std::uint32_t schema_version = kReplayDatasetSchemaVersion;
  std::string dataset_id;
  std::string dataset_hash;
  ReplayProvider provider = ReplayProvider::Tws;
  ReplayDatasetSource source = ReplayDatasetSource::IbHistoricalTrades;
  ReplayFidelity fidelity = ReplayFidelity::TradeTicks;
  ReplaySuitability suitability = ReplaySuitability::PaperLiveParity;
  zir::UtcDateTime prepared_at{};
  std::vector<std::string> symbols;
  std::string venue;
  std::string timezone;
  ReplaySessionRange range;
  std::vector<ReplaySessionRange> coverage;
  std::vector<ReplaySessionRange> known_holes;
  bool rth_only = false;
  std::uint64_t size_bytes = 0;
  std::map<std::string, std::string> checksums;
  std::vector<std::string> notes;

  QUENLOR_RECORD(ReplayDatasetManifest,
                 QUENLOR_FIELD(schema_version, "schemaVersion"),
                 QUENLOR_FIELD(dataset_id, "datasetId"),
                 QUENLOR_FIELD(dataset_hash, "datasetHash"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(fidelity, "fidelity"),
                 QUENLOR_FIELD(suitability, "suitability"),
                 QUENLOR_FIELD(prepared_at, "preparedAt"),
                 QUENLOR_FIELD(symbols, "symbols"),
                 QUENLOR_FIELD(venue, "venue"),
                 QUENLOR_FIELD(timezone, "timezone"),
                 QUENLOR_FIELD(range, "range"),
                 QUENLOR_FIELD(coverage, "coverage"),
                 QUENLOR_FIELD(known_holes, "knownHoles"),
                 QUENLOR_FIELD(rth_only, "rthOnly"),
                 QUENLOR_FIELD(size_bytes, "sizeBytes"),
                 QUENLOR_FIELD(checksums, "checksums"),
                 QUENLOR_FIELD(notes, "notes"))
  bool operator==(const ReplayDatasetManifest&) const = default;

  // The first failed check's text; nothing when every check passes.
  std::optional<std::string> validate() const;
};

struct ReplayDatasetPrepareRequest {
  ReplayDatasetManifest manifest;

  QUENLOR_RECORD(ReplayDatasetPrepareRequest, QUENLOR_FIELD(manifest, "manifest"))
  bool operator==(const ReplayDatasetPrepareRequest&) const = default;
};

// The manifest's texts: compact (IPC), pretty (manifest.json).
std::string manifest_compact_text(const ReplayDatasetManifest& manifest);
std::string manifest_pretty_text(const ReplayDatasetManifest& manifest);
// Reads the bytes of a manifest.json (nothing but JSON white space after
// the value). Throws CodecError.
ReplayDatasetManifest read_manifest_text(std::string_view text);
// Reads the parsed value of an IPC argument (an object or an array).
ReplayDatasetManifest read_manifest_value(codec::JsonValue value);
ReplayDatasetPrepareRequest read_prepare_request_value(codec::JsonValue value);

struct ReplayFillPolicy {
  std::string version;
  double slippage_bps = 0;

  std::optional<std::string> validate() const;
};

// The web view's provider names: trimmed, ASCII lower-cased; "tws" and "ib"
// are TWS, "futu" is Futu. Throws AppError otherwise.
ReplayProvider parse_frontend_provider(std::string_view text);

// The dataset-id rule: after trimming, not empty, not "." or "..", only
// ASCII letters, digits, ".", "_" and "-". Nothing for a valid id, else the
// refusal's text (dataset_store.h lists them).
std::optional<std::string> dataset_id_refusal(std::string_view id);

// The text of `text` in double quotes, with the quotation mark and the
// backslash after a backslash, line feed, carriage return, tab and NUL as
// \n, \r, \t, \0 and other control characters as \u{hex} (the record
// codec's diagnostic text of a string).
std::string quoted_debug_text(std::string_view text);

// {"providers": [...], "leases": [...]} of the process-wide execution
// market-data manager, copied under its lock.
codec::JsonValue execution_market_data_status();

}  // namespace quenlor::app
