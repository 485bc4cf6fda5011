/*
 * Gives each corporate action a text identity, picks the actions that are due, rescales earlier
 * bars by them and infers a split from a daily price gap. Selection and duplicate removal compare
 * identity_key(), so two records of one event count as one when their keys match. The bar
 * rescaling keeps no record of what it did, so a caller that repeats the cycle must put the keys
 * of applied actions into the set given to due_corporate_actions.
 */
#include "zir/history/corporate_action.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "zir/market/text_rules.h"

namespace zir {

namespace {

// "%.12f", with the spellings of the non-finite values that stored keys use.
std::string corporate_factor_text(double factor) {
  // Handled before printf, whose spelling of NaN and infinity varies between platforms and would
  // make keys differ.
  if (std::isnan(factor)) return "NaN";
  if (std::isinf(factor)) return factor > 0 ? "inf" : "-inf";
  // The first call only measures; the second writes the text, its terminator landing on the
  // string's own final null.
  const int length = std::snprintf(nullptr, 0, "%.12f", factor);
  std::string out(static_cast<std::size_t>(length), '\0');
  std::snprintf(out.data(), out.size() + 1, "%.12f", factor);
  return out;
}

std::string corporate_source_key(std::string_view source) {
  std::string out(instruments_text::trim(source));
  // Folds ASCII letters only, independent of the locale, so "Manual" and "manual" give the same
  // key everywhere.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Volume times a factor, rounded half away from zero, saturating at the
// limits of the signed 64-bit range.
std::int64_t scaled_corporate_volume(std::int64_t volume, double factor) {
  const double scaled = std::round(static_cast<double>(volume) * factor);
  // Casting NaN or an out-of-range double to an integer is undefined, so these tests must precede
  // the cast. The upper test uses >= because 2^63 is exact as a double but one above the largest
  // int64; -2^63 itself fits. Volume 101 with factor 0.5 gives 50.5, hence 51.
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (scaled < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

// Keys computed once per element for the sorts below.
struct KeyedAction {
  CorporateAction action;
  // Left empty when the sort does not compare tickers.
  std::string ticker_key;
  std::string identity;
};

std::vector<KeyedAction> with_corporate_keys(std::vector<CorporateAction>& actions, bool ticker_keys) {
  std::vector<KeyedAction> keyed;
  keyed.reserve(actions.size());
  for (CorporateAction& action : actions) {
    // Both keys are read before the action is moved away. The caller's vector then holds
    // moved-from elements until take_corporate_actions refills it.
    std::string identity = action.identity_key();
    std::string ticker = ticker_keys ? ticker_json_key(action.ticker) : std::string();
    keyed.push_back({std::move(action), std::move(ticker), std::move(identity)});
  }
  return keyed;
}

void take_corporate_actions(std::vector<KeyedAction>& keyed, std::vector<CorporateAction>& out) {
  out.clear();
  for (KeyedAction& k : keyed) out.push_back(std::move(k.action));
}

}  // namespace

// The factor serves as a divisor for prices, so zero, negative, NaN and infinite values are ruled
// out.
bool CorporateAction::is_usable() const noexcept { return std::isfinite(factor) && factor > 0; }

std::string CorporateAction::identity_key() const {
  // An explicit id wins unchanged. Otherwise the key joins ticker, time, factor and source with
  // '|', a factor of 2 reading "2.000000000000". Changing this format would stop new keys from
  // matching ones already recorded as applied.
  if (id) return *id;
  std::string time = format_rfc3339_utc(effective_at);
  if (!time.empty() && time.back() == 'Z') time.replace(time.size() - 1, 1, "+00:00");
  std::string key = ticker_json_key(ticker);
  key += '|';
  key += time;
  key += '|';
  key += corporate_factor_text(factor);
  key += '|';
  key += corporate_source_key(source);
  return key;
}

std::vector<CorporateAction> due_corporate_actions(UtcDateTime as_of, std::span<const CorporateAction> scheduled,
                                                   std::span<const CorporateAction> incoming,
                                                   const std::unordered_set<std::string>& applied) {
  std::vector<CorporateAction> due;
  std::unordered_set<std::string> taken;
  // Incoming comes first, so its copy wins when both lists hold the same identity.
  for (const std::span<const CorporateAction> list : {incoming, scheduled}) {
    for (const CorporateAction& action : list) {
      // An action effective exactly at as_of is already due.
      if (!action.is_usable() || action.effective_at > as_of) continue;
      std::string key = action.identity_key();
      if (applied.contains(key) || !taken.insert(std::move(key)).second) continue;
      due.push_back(action);
    }
  }
  sort_canonical_order(due);
  return due;
}

// Bars before the effective time have prices divided and volume multiplied: factor 2 turns a close
// of 100 into 50 and a volume of 1000 into 2000. Several actions compound, and a second call with
// the same action rescales again.
void apply_corporate_actions_to_bars(std::unordered_map<Ticker, std::vector<Bar>>& bars,
                                     std::span<const CorporateAction> actions) {
  if (actions.empty() || bars.empty()) return;
  auto rescale = [](double& price, double factor) {
    // Zero, negative and non-finite prices stay as they are.
    if (std::isfinite(price) && price > 0) price /= factor;
  };
  for (const CorporateAction& action : actions) {
    if (!action.is_usable()) continue;
    const auto found = bars.find(action.ticker);
    if (found == bars.end()) continue;
    for (Bar& bar : found->second) {
      // The bar at the effective time already trades at the new scale.
      if (bar.t >= action.effective_at) continue;
      rescale(bar.o, action.factor);
      rescale(bar.h, action.factor);
      rescale(bar.l, action.factor);
      rescale(bar.c, action.factor);
      bar.v = scaled_corporate_volume(bar.v, action.factor);
    }
  }
}

void sort_canonical_order(std::vector<CorporateAction>& actions) {
  std::vector<KeyedAction> keyed = with_corporate_keys(actions, false);
  std::stable_sort(keyed.begin(), keyed.end(), [](const KeyedAction& a, const KeyedAction& b) {
    if (a.action.effective_at != b.action.effective_at) return a.action.effective_at < b.action.effective_at;
    return a.identity < b.identity;
  });
  take_corporate_actions(keyed, actions);
}

void sort_replay_order(std::vector<CorporateAction>& actions) {
  std::vector<KeyedAction> keyed = with_corporate_keys(actions, true);
  std::stable_sort(keyed.begin(), keyed.end(), [](const KeyedAction& a, const KeyedAction& b) {
    if (a.action.effective_at != b.action.effective_at) return a.action.effective_at < b.action.effective_at;
    // Comparing tickers before identities matters because an explicit id need not begin with the
    // ticker.
    if (a.ticker_key != b.ticker_key) return a.ticker_key < b.ticker_key;
    return a.identity < b.identity;
  });
  take_corporate_actions(keyed, actions);
}

std::vector<CorporateAction> dedup_fetched_corporate_actions(std::vector<CorporateAction> actions) {
  sort_canonical_order(actions);
  std::vector<CorporateAction> out;
  std::string previous;
  for (CorporateAction& action : actions) {
    std::string key = action.identity_key();
    // Comparing with the last kept key suffices for neighbours, which the sort provides for equal
    // keys at the same time; being stable, it lets the first fetched copy survive. The emptiness
    // test protects a first action whose key is empty.
    if (!out.empty() && key == previous) continue;
    previous = std::move(key);
    out.push_back(std::move(action));
  }
  return out;
}

std::vector<CorporateAction> keep_first_of_each_identity(std::vector<CorporateAction> actions) {
  std::vector<CorporateAction> out;
  std::unordered_set<std::string> seen;
  for (CorporateAction& action : actions) {
    // The set catches duplicates at any distance, so input order is kept without sorting.
    if (seen.insert(action.identity_key()).second) out.push_back(std::move(action));
  }
  return out;
}

std::optional<CorporateAction> infer_split_from_daily_discontinuity(const Ticker& ticker, BarSize bar_size,
                                                                    const std::optional<Bar>& previous,
                                                                    const Bar& current, bool disabled) {
  if (disabled || bar_size.kind() != BarSize::Kind::Daily || !ticker.is_stock() || !previous) return std::nullopt;
  auto usable = [](double price) { return std::isfinite(price) && price > 0; };
  const double before = previous->c;
  // The open is nearest to the overnight gap; the close stands in when the open is unusable.
  const double after = usable(current.o) ? current.o : current.c;
  if (!usable(before) || !usable(after)) return std::nullopt;
  const double ratio = before / after;
  // Moves within 0.8 to 1.25, ends included, count as ordinary trading; a division that overflows
  // is dropped too.
  if (!std::isfinite(ratio) || (ratio >= 0.8 && ratio <= 1.25)) return std::nullopt;

  static constexpr std::array<double, 21> kCandidates = {0.01, 0.02, 0.04, 0.05, 0.1, 0.2, 0.25,
                                                         1.0 / 3.0, 0.5, 2.0 / 3.0, 4.0 / 3.0, 1.5, 2, 3,
                                                         4, 5, 10, 20, 25, 50, 100};
  double factor = kCandidates[0];
  double best = std::fabs(ratio / factor - 1.0);
  for (const double candidate : kCandidates) {
    // Distance is relative, so small and large factors are judged alike. A close of 100 followed
    // by an open of 50.5 gives a ratio of about 1.98, some 1% from 2, so the factor is 2.
    const double distance = std::fabs(ratio / candidate - 1.0);
    if (distance < best) {
      best = distance;
      factor = candidate;
    }
  }
  // A ratio of 7 is 30% away from its nearest candidate, 10, and yields no split.
  if (best > 0.05) return std::nullopt;
  // Stamped with the current bar's time, so applying it rescales only earlier bars. Without an id,
  // inferring the same split again builds the same key.
  return CorporateAction{ticker, current.t, factor, std::string(kInferredSplitSource), std::nullopt};
}

}  // namespace zir
