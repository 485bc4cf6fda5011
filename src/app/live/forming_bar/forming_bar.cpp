/*
 * Keeps the latest provisional daily bar for each run and symbol in one process-wide store, and
 * merges such a bar into lists of daily rows. Publishing and clearing take the store's lock
 * exclusively, while lookups share it and hand back a copy, so merging runs without any lock.
 * overlay_payload_rows joins the two halves: it looks a symbol up and passes the bar found to
 * overlay_into_rows.
 */
#include "app/live/forming_bar/forming_bar.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "common/ascii_case.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

struct Store {
  std::shared_mutex lock;
  // The transparent std::less<> lets runs be found by string_view without building a string. A run
  // has an entry only while it holds at least one bar.
  std::map<std::string, std::map<std::string, FormingDailyBar>, std::less<>> runs;
};

Store& store() {
  static Store s;
  return s;
}

std::mutex& publish_lock() {
  static std::mutex m;
  return m;
}

JsonValue price(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(); }

const std::string* date_of(const JsonValue& row) {
  if (!row.is_object()) return nullptr;
  const auto found = row.find("Date");
  if (found == row.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Equal members with equal values, in any order.
bool same_members(const JsonValue& a, const JsonValue& b) {
  // With equal sizes and unique keys, finding each member of `a` in `b` is enough; `b` cannot hold
  // an extra one.
  if (a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    const auto other = b.find(it.key());
    if (other == b.end() || *other != it.value()) return false;
  }
  return true;
}

}  // namespace

bool is_replay_run_id(std::string_view run_id) noexcept {
  constexpr std::string_view kMark = "-replay-";
  // The last mark decides: "x-replay-12" is a replay, while "x-replay-12-replay-y" and "x-replay-"
  // are not.
  const auto at = run_id.rfind(kMark);
  if (at == std::string_view::npos) return false;
  const std::string_view rest = run_id.substr(at + kMark.size());
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string forming_symbol_key(std::string_view symbol) {
  return ascii_upper(codec::trim_unicode_white_space(symbol));
}

void publish_forming_bar(std::string_view run_id, std::string_view symbol, FormingDailyBar bar) {
  std::lock_guard publishing(publish_lock());
  std::unique_lock held(store().lock);
  auto run = store().runs.find(run_id);
  if (run == store().runs.end()) run = store().runs.emplace(std::string(run_id), std::map<std::string, FormingDailyBar>{}).first;
  run->second.insert_or_assign(forming_symbol_key(symbol), std::move(bar));
}

std::optional<FormingDailyBar> lookup_live_forming_bar(std::string_view symbol) {
  const std::string key = forming_symbol_key(symbol);
  std::shared_lock held(store().lock);
  // Runs are visited in byte order of their ids, so when live runs "a" and "b" both hold the
  // symbol, "a" answers even if "b" published later.
  for (const auto& [run_id, bars] : store().runs) {
    if (is_replay_run_id(run_id)) continue;
    if (const auto found = bars.find(key); found != bars.end()) return found->second;
  }
  return std::nullopt;
}

void clear_forming_symbol(std::string_view run_id, std::string_view symbol) {
  std::unique_lock held(store().lock);
  const auto run = store().runs.find(run_id);
  if (run == store().runs.end()) return;
  run->second.erase(forming_symbol_key(symbol));
  // Dropping the emptied run keeps finished runs from piling up in the map that each lookup walks.
  if (run->second.empty()) store().runs.erase(run);
}

void clear_forming_run(std::string_view run_id) {
  std::unique_lock held(store().lock);
  if (const auto run = store().runs.find(run_id); run != store().runs.end()) store().runs.erase(run);
}

bool overlay_into_rows(std::vector<JsonValue>& rows, const FormingDailyBar& bar) {
  auto target = std::find_if(rows.begin(), rows.end(), [&](const JsonValue& row) {
    const std::string* date = date_of(row);
    return date != nullptr && *date == bar.date;
  });
  // Starting from a copy of the row keeps its other members and leaves the original for the
  // comparison below.
  JsonValue candidate = target != rows.end() ? *target : JsonValue::object();
  candidate["Date"] = bar.date;
  candidate["Open"] = price(bar.open);
  candidate["High"] = price(bar.high);
  candidate["Low"] = price(bar.low);
  candidate["Close"] = price(bar.close);
  candidate["Volume"] = bar.volume;
  candidate["Forming"] = true;
  if (target != rows.end()) {
    if (same_members(candidate, *target)) return false;
    *target = std::move(candidate);
    return true;
  }
  rows.push_back(std::move(candidate));
  // "%Y%m%d" text sorts as dates do: a bar of 20240302 appended after 20240301 and 20240304 moves
  // between them. Two undated rows compare as equal, which the sort needs for a consistent order.
  std::stable_sort(rows.begin(), rows.end(), [](const JsonValue& a, const JsonValue& b) {
    const std::string* da = date_of(a);
    const std::string* db = date_of(b);
    if (da == nullptr || db == nullptr) return da == nullptr && db != nullptr;
    return *da < *db;
  });
  return true;
}

bool overlay_payload_rows(std::string_view symbol, std::vector<JsonValue>& rows) {
  const auto bar = lookup_live_forming_bar(symbol);
  return bar && overlay_into_rows(rows, *bar);
}

}  // namespace quenlor::app
