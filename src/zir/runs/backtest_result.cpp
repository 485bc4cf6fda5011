/*
 * Builds a backtest's result with its tables in name order and writes it as JSON text or as sink
 * events. The sink overload passes on each statistic by itself; the text path goes through
 * BacktestResultWriter, which keeps the escaped keys of recent name lists and assembles a row's
 * members in one buffer. Both end in write_after_statistics, so the optional sections follow the
 * same steps in either form. A writer changes its cache and buffer as it writes, so concurrent
 * writes need separate writers.
 */
#include "zir/runs/backtest_result.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/codec/event_sink.h"
#include "common/codec/json_text_writer.h"
#include "common/float_text.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace backtest_result_detail {

// The map's entries in byte order of their names: the entries are put in
// order by address and each name is copied once, into its place.
template <class T>
void assign_by_name(std::vector<std::pair<std::string, T>>& out, const std::unordered_map<std::string, T>& map) {
  // Pointers into the map stay valid because it is not changed here. Names in a map are unique, so
  // a plain sort already gives a single order.
  std::vector<const std::pair<const std::string, T>*> order;
  order.reserve(map.size());
  for (const auto& entry : map) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.clear();
  out.reserve(order.size());
  for (const auto* entry : order) out.emplace_back(entry->first, entry->second);
}

// Keys are copied 16 bytes at a time: the copy may read and write up to 15
// bytes past a key's end, which the room for the number after it absorbs
// (a number's room is kFloatTextCapacity, more than 15).
constexpr std::size_t kKeyChunk = 16;
static_assert(quenlor::kFloatTextCapacity >= kKeyChunk);

// What follows the statistics, for either kind of writer.
template <class W>
void write_after_statistics(W& out, const BacktestResult& result) {
  if (!result.custom_metrics.empty()) {
    out.key("customMetrics");
    out.begin_object();
    for (const auto& [name, metric] : result.custom_metrics) {
      out.key(name);
      out.begin_object();
      out.key("value");
      out.float64(metric.value);
      out.key("decimals");
      out.int64(metric.decimals);
      out.end_object();
    }
    out.end_object();
  }
  if (!result.corporate_actions.empty()) {
    out.key("CorporateActions");
    out.begin_array();
    for (const AppliedCorporateActionReport& action : result.corporate_actions) {
      out.begin_object();
      out.key("symbol");
      out.string(action.symbol);
      out.key("effectiveAt");
      out.string(action.effective_at);
      out.key("factor");
      out.float64(action.factor);
      out.key("source");
      out.string(action.source);
      out.key("positionsAdjusted");
      out.uint64(action.positions_adjusted);
      out.key("sharesBefore");
      out.uint64(action.shares_before);
      out.key("sharesAfter");
      out.uint64(action.shares_after);
      out.end_object();
    }
    out.end_array();
  }
}

}  // namespace backtest_result_detail

BacktestResult BacktestResult::of(const std::unordered_map<std::string, double>& statistics,
                                  const std::unordered_map<std::string, CustomMetric>& custom_metrics,
                                  const std::vector<AppliedCorporateAction>& corporate_actions) {
  BacktestResult result;
  {
    std::vector<std::pair<std::string, double>> entries;
    backtest_result_detail::assign_by_name(entries, statistics);
    result.statistics = StatisticsRow(entries);
  }
  backtest_result_detail::assign_by_name(result.custom_metrics, custom_metrics);
  result.corporate_actions.reserve(corporate_actions.size());
  for (const AppliedCorporateAction& applied : corporate_actions) {
    result.corporate_actions.push_back(AppliedCorporateActionReport::of(applied));
  }
  return result;
}

const double* BacktestResult::statistic(std::string_view name) const {
  return statistics.find(name);
}

std::string backtest_result_json(const BacktestResult& result) {
  std::string text;
  quenlor::codec::JsonTextWriter out(text);
  write_backtest_result(out, result);
  return text;
}

void write_backtest_result(quenlor::codec::JsonTextWriter& out, const BacktestResult& result) {
  // A writer made for one call reuses no keys; to write many rows, keep one BacktestResultWriter
  // across them.
  BacktestResultWriter().write(out, result);
}

void write_backtest_result(quenlor::codec::EventSink& out, const BacktestResult& result) {
  out.begin_object();
  for (const auto& [name, value] : result.statistics) {
    out.key(name);
    out.float64(value);
  }
  backtest_result_detail::write_after_statistics(out, result);
  out.end_object();
}

// Finds the prepared keys by the address of the name list, not its contents, and makes them on a
// miss. The reference holds only until the next call, which may grow kept_ or overwrite the entry.
const BacktestResultWriter::Keys& BacktestResultWriter::keys_of(
    const std::shared_ptr<const std::vector<std::string>>& names) {
  if (last_ < kept_.size() && kept_[last_].names == names) return kept_[last_];
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].names == names) {
      last_ = i;
      return kept_[i];
    }
  }
  if (kept_.size() < kKeptLists) {
    last_ = kept_.size();
    kept_.emplace_back();
  } else {
    // Replacement goes round in the order the entries were filled, whatever was used since: the
    // 33rd list takes entry 0, the 34th entry 1, the 65th entry 0 again.
    last_ = replace_;
    replace_ = (replace_ + 1) % kKeptLists;
  }
  Keys& keys = kept_[last_];
  keys.names = names;
  keys.text.clear();
  keys.ends.clear();
  keys.ends.reserve(names->size());
  for (const std::string& name : *names) {
    // For the names a and bc the text is "a":,"bc": and the ends are 4 and 10; write later puts
    // each value after its key.
    if (!keys.text.empty()) keys.text.push_back(',');
    quenlor::codec::append_json_string(keys.text, name);
    keys.text.push_back(':');
    keys.ends.push_back(static_cast<std::uint32_t>(keys.text.size()));
  }
  // Room for the last key's copy to read past its end.
  keys.text.append(backtest_result_detail::kKeyChunk, ' ');
  // Grows but never shrinks, so a later hit on a kept list finds enough room without checking
  // again.
  members_.resize(std::max(members_.size(), keys.text.size() + names->size() * quenlor::kFloatTextCapacity));
  return keys;
}

void BacktestResultWriter::write(quenlor::codec::JsonTextWriter& out, const BacktestResult& result) {
  using backtest_result_detail::kKeyChunk;
  out.begin_object();
  const StatisticsRow& statistics = result.statistics;
  if (!statistics.empty()) {
    // Must come before members_.data() is read: on a miss keys_of may resize members_ and so move
    // it.
    const Keys& row_keys = keys_of(statistics.names());
    // The members are put together in members_, which has room for every
    // key and the longest number each, and appended in one piece.
    char* const begin = members_.data();
    char* o = begin;
    const char* const keys = row_keys.text.data();
    std::uint32_t key_start = 0;
    for (std::size_t i = 0; i < statistics.size(); ++i) {
      const std::uint32_t key_end = row_keys.ends[i];
      // A 20-byte key takes two copies, 32 bytes in all, but o moves on by 20; the 12 spare bytes
      // are overwritten by what follows or left out of the append.
      for (std::uint32_t at = key_start; at < key_end; at += kKeyChunk) {
        std::memcpy(o + (at - key_start), keys + at, kKeyChunk);
      }
      o += key_end - key_start;
      key_start = key_end;
      const double value = statistics.value(i);
      // JSON has no form for NaN or infinity; the 4 bytes of null fit the room set aside for a
      // number.
      if (std::isfinite(value)) {
        o += quenlor::write_float_text(o, value);
      } else {
        std::memcpy(o, "null", 4);
        o += 4;
      }
    }
    out.out().append(begin, o);
    // The bytes bypassed the writer's own calls and end without a comma, so it has to be told that
    // members are in place before the next key.
    out.appended_members();
  }
  backtest_result_detail::write_after_statistics(out, result);
  out.end_object();
}

}  // namespace zir
