#pragma once
// Finds a number that the JSON form of a run record cannot carry: a JSON
// writer turns a NaN or an infinity into null, which reads back as absent
// where the value is optional but fails the read of the whole file where it
// is required. The store looks for required ones before it writes; tests and
// the fuzz target look for any.
//
// The walk follows the record codec's field tables, so a field added to a
// record is covered without further code; a value of a kind the walk does
// not know fails to compile.
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/codec/record.h"
#include "common/cow_containers.h"
#include "zir/accounting/accounting_records.h"
#include "zir/accounting/risk_records.h"
#include "zir/broker/raw_json.h"
#include "zir/broker/reconciler_records.h"
#include "zir/instruments/session_types.h"
#include "zir/live_state/intent_records.h"
#include "zir/live_state/runtime_state.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir::live_state_detail {

enum class FiniteScope {
  Required,  // only numbers that are not optional
  All,       // optional ones too
};

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsTextMap = false;
template <class T>
inline constexpr bool kIsTextMap<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool kIsVector<quenlor::CowList<T>> = true;
template <class T>
inline constexpr bool kIsTextMap<quenlor::CowMap<T>> = true;
template <class T>
inline constexpr bool kIsSet = false;
template <class T>
inline constexpr bool kIsSet<std::set<T>> = true;
template <class T>
inline constexpr bool kAlwaysFalse = false;

// Values without a number of their own.
template <class T>
inline constexpr bool kHoldsNoNumber =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_enum_v<T> ||
    std::is_same_v<T, Ticker> || std::is_same_v<T, BarSize> || std::is_same_v<T, UtcDateTime> ||
    std::is_same_v<T, TradingDate> || std::is_same_v<T, RiskDecision> || std::is_same_v<T, OrderIndexEntry> ||
    // A broker's own payload is any JSON value: whatever it holds is written
    // and read back as JSON, so it never fails a read.
    std::is_same_v<T, RawJson>;

class NonFiniteFinder {
 public:
  // With `track` false the walk only answers whether there is one (and
  // costs no allocation); with it true it also keeps the path.
  NonFiniteFinder(FiniteScope scope, std::string root, bool track)
      : scope_(scope), track_(track), path_(std::move(root)) {}

  // True when `value` holds a number of the scope that is not finite; path()
  // then names it ("r1.audit[3].strategy_equity").
  template <class T>
  bool find(const T& value) {
    if constexpr (std::is_same_v<T, double>) {
      return !std::isfinite(value);
    } else if constexpr (quenlor::codec::is_optional_v<T>) {
      if (!value) return false;
      if constexpr (std::is_same_v<typename T::value_type, double>) {
        return scope_ == FiniteScope::All && !std::isfinite(*value);
      } else {
        return find(*value);
      }
    } else if constexpr (kHoldsNoNumber<T>) {
      return false;
    } else if constexpr (kIsVector<T> || kIsSet<T>) {
      if constexpr (kHoldsNoNumber<typename T::value_type>) return false;
      std::size_t index = 0;
      for (const auto& element : value) {
        if (descend(Step{{}, index++}, element)) return true;
      }
      return false;
    } else if constexpr (kIsTextMap<T>) {
      if constexpr (kHoldsNoNumber<typename T::mapped_type>) return false;
      for (const auto& [key, element] : value) {
        if (descend(Step{key}, element)) return true;
      }
      return false;
    } else if constexpr (std::is_same_v<T, PaperPositionMap>) {
      for (const auto& [ticker, position] : value) {
        if (descend(Step{ticker.to_string()}, position)) return true;
      }
      return false;
    } else if constexpr (std::is_same_v<T, LedgerEntry>) {
      return descend(Step{{}, 2}, value.ledger);
    } else if constexpr (std::is_same_v<T, ReturnLot>) {
      return descend(Step{{}, 0}, value.entry_price) || descend(Step{{}, 1}, value.remaining_qty);
    } else if constexpr (std::is_same_v<T, PaperFee>) {
      return descend(Step{{}, 1}, value.commission);
    } else if constexpr (std::is_same_v<T, IntentQtyPolicy>) {
      return value.has_value() && descend(Step{"value"}, value.value);
    } else if constexpr (quenlor::codec::Union<T>) {
      return std::visit([this](const auto& alternative) { return find(alternative); }, value.value);
    } else if constexpr (quenlor::codec::Record<T>) {
      return std::apply([&](const auto&... field) { return (descend_field(field, value) || ...); },
                        quenlor::codec::RecordTraits<T>::fields);
    } else {
      static_assert(kAlwaysFalse<T>, "NonFiniteFinder does not know this kind of value");
      return false;
    }
  }

  const std::string& path() const noexcept { return path_; }

 private:
  // One step down: ".key", or "[index]" when the key is empty.
  struct Step {
    std::string_view key;
    std::size_t index = 0;
  };

  template <class T>
  bool descend(Step step, const T& value) {
    if (!track_) return find(value);
    const std::size_t size = path_.size();
    if (step.key.empty()) {
      path_ += '[';
      path_ += std::to_string(step.index);
      path_ += ']';
    } else {
      path_ += '.';
      path_ += step.key;
    }
    if (find(value)) return true;
    path_.resize(size);
    return false;
  }

  template <class Field, class R>
  bool descend_field(const Field& field, const R& record) {
    return descend(Step{field.key}, record.*(field.member));
  }

  FiniteScope scope_;
  bool track_;
  std::string path_;
};

// The place of the first non-finite number of the scope in `value`, named
// from `root`; nothing when there is none.
template <class T>
std::optional<std::string> first_non_finite(const T& value, std::string root, FiniteScope scope) {
  if (!NonFiniteFinder(scope, {}, false).find(value)) return std::nullopt;
  NonFiniteFinder finder(scope, std::move(root), true);
  finder.find(value);
  return finder.path();
}

}  // namespace zir::live_state_detail
