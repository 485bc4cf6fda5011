#pragma once
// GetKl: one Qot_RequestHistoryKL per command, and bars of 2 to 60 minutes
// composed here from one-minute bars when the command's req_num is -N
// (-60 to -2).
//
// The request: rehab type and security from the command (the code as sent),
// begin and end time as given unless blank (then the UTC date 365 days ago
// and today, "%Y-%m-%d"), the k-line type, max_ack_kl_num req_num when it is
// positive, extended_time only when true, session only when not 0. When
// composing: k-line type 1 (Min1) whatever the command says, and 5000 bars.
// No paging: next_req_key is never sent, and one in the reply is passed on.
//
// The reply is the whole Response ("ok" = ret_type is 0). When composing and
// OpenD accepted, its s2c.kl_list is replaced by the composed bars; a list
// one element of which cannot be read as a QotKLine composes to [] ("ok"
// stays true). Refusals: "missing get_kl arg", "missing security".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "futu_opend/proto/qot_request_history_kl.pb.h"
#include "futulink/command_reader.h"

namespace futulink::cmd {

// One bar in the bridge's own form; its JSON form has exactly these keys in
// this order. Read from JSON: keys in any order, unknown ones skipped,
// is_blank may be absent (false); the prices and timestamp are numbers,
// volume an integer of 64 signed bits; or an array of the seven values.
struct QotKLine {
  bool is_blank = false;
  double open_price = 0.0;
  double high_price = 0.0;
  double low_price = 0.0;
  double close_price = 0.0;
  std::int64_t volume = 0;
  double timestamp = 0.0;

  QUENLOR_RECORD(QotKLine, QUENLOR_FIELD(is_blank, "is_blank").with_default().required_in_sequence(),
                 QUENLOR_FIELD(open_price, "open_price"), QUENLOR_FIELD(high_price, "high_price"),
                 QUENLOR_FIELD(low_price, "low_price"), QUENLOR_FIELD(close_price, "close_price"),
                 QUENLOR_FIELD(volume, "volume"), QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const QotKLine&) const = default;
};

// Bars of `minutes` minutes from one-minute bars: blank bars and bars whose
// timestamp (truncated to whole seconds) is below 1 are skipped; each run of
// consecutive bars in one bucket of minutes × 60 seconds (aligned to the
// Unix epoch) becomes one bar: the first open, the highest high, the lowest
// low, the last close, the summed volume, the bucket's start as timestamp.
// Below 2 minutes the input comes back unchanged.
std::vector<QotKLine> compose_kline_minutes(std::vector<QotKLine> bars, std::int64_t minutes);

// The composition of a req_num: N for -60 to -2, else none.
std::optional<std::int64_t> composed_minutes(std::int32_t req_num);

// The request of a GetKl argument whose security is present, at `now`.
futu_opend::pb::qot_request_history_kl::Request build_history_kl_request(
    const futu_cmd::GetKLArg& arg, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace futulink::cmd
