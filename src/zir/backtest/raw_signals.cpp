#include "zir/backtest/raw_signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zir/error/interpreter_error.h"

namespace zir {
namespace raw_signals_detail {

constexpr std::string_view kSignalKeys[4] = {"Buy", "Sell", "Short", "Cover"};
constexpr std::string_view kPriceKeys[4] = {"BuyPrice", "SellPrice", "ShortPrice", "CoverPrice"};
constexpr std::string_view kDelayKeys[4] = {"__BuyDelay", "__SellDelay", "__ShortDelay", "__CoverDelay"};
constexpr std::string_view kAtOpenKeys[4] = {"__BuyAtOpen", "__SellAtOpen", "__ShortAtOpen", "__CoverAtOpen"};

[[noreturn]] void throw_array(ArrayErrorKind kind, std::string message) {
  throw InterpreterError(ArrayError(kind, message));
}

// The elements of a per-bar array, checked for rank and the bar's position.
template <StoredElement T>
T element(const Array& array, std::size_t bar) {
  if (array.rank() != 1) {
    throw_array(ArrayErrorKind::ShapeMismatch,
                "a per-bar array must have rank 1, this one has shape " + array.shape().to_string());
  }
  std::span<const T> values;
  try {
    values = array.values<T>();
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
  if (bar >= values.size()) {
    throw_array(ArrayErrorKind::OutOfRange,
                "index " + std::to_string(bar) + " out of range for " + std::to_string(values.size()) + " elements");
  }
  return values[bar];
}

std::size_t index(SignalName name) noexcept { return static_cast<std::size_t>(name); }

std::uint8_t code_from_integer(std::int64_t x) noexcept {
  if (x == 0) return 0;
  if (x < 1) return 1;
  return x > 255 ? 255 : static_cast<std::uint8_t>(x);
}

std::uint8_t code_from_float(double x) noexcept {
  if (x == 0 || !std::isfinite(x)) return 0;
  const double rounded = std::round(x);  // halves away from zero
  if (rounded < 1) return 1;
  return rounded > 255 ? 255 : static_cast<std::uint8_t>(rounded);
}

// The first position in [from, to) whose flag is not 0, else `to`: 32 flags
// a step while they are all 0 (eight without SSE2).
std::size_t first_raised_flag(const std::uint8_t* flags, std::size_t from, std::size_t to) noexcept {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 32 <= to; i += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i + 16));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(low, high), zero)) == 0xFFFF) continue;
    // Bit k: flag i + k is raised.
    const unsigned raised = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero))) & 0xFFFFU;
    if (raised != 0) return i + static_cast<std::size_t>(__builtin_ctz(raised));
    const unsigned raised_high = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero))) & 0xFFFFU;
    return i + 16 + static_cast<std::size_t>(__builtin_ctz(raised_high));
  }
#endif
  for (; i + 8 <= to; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, flags + i, sizeof word);
    if (word != 0) break;
  }
  while (i < to && flags[i] == 0) ++i;
  return i;
}

// The first position in [from, to) whose f64 code is not 0, else `to`.
std::size_t first_raised_code(const double* values, std::size_t from, std::size_t to) noexcept {
  std::size_t i = from;
  while (i < to && (values[i] == 0 || !std::isfinite(values[i]))) ++i;
  return i;
}

}  // namespace raw_signals_detail

namespace rsd = raw_signals_detail;

std::string_view to_string(SignalName name) noexcept { return rsd::kSignalKeys[rsd::index(name)]; }

double read_f64_at(const Array& array, std::size_t bar) { return rsd::element<double>(array, bar); }

std::uint8_t read_u8_at(const Array& array, std::size_t bar) { return rsd::element<std::uint8_t>(array, bar); }

std::uint8_t read_signal_code(const Array& array, std::size_t bar) {
  switch (array.dtype()) {
    case DType::U8: return rsd::element<std::uint8_t>(array, bar);
    case DType::U32: return rsd::code_from_integer(rsd::element<std::uint32_t>(array, bar));
    case DType::I64: return rsd::code_from_integer(rsd::element<std::int64_t>(array, bar));
    case DType::F32: return rsd::code_from_float(rsd::element<float>(array, bar));
    case DType::F64: return rsd::code_from_float(rsd::element<double>(array, bar));
    default: throw InterpreterError(InterpreterError::TypeError{"Unsupported signal dtype"});
  }
}

std::optional<SignalType> signal_type_for_code(SignalName name, std::uint8_t code) noexcept {
  static constexpr SignalType kBase[4] = {SignalType::Buy, SignalType::Sell, SignalType::Short, SignalType::Cover};
  const bool entry = name == SignalName::Buy || name == SignalName::Short;
  switch (code) {
    case 1: return kBase[rsd::index(name)];
    case 2: return entry ? std::optional(SignalType::ScaleOut) : std::nullopt;
    case 4: return entry ? std::optional(SignalType::ScaleIn) : std::nullopt;
    default: return std::nullopt;
  }
}

RawSignalReader::RawSignalReader(const RawSignalMap& raw) : raw_(&raw), empty_(raw.empty()) {
  // One pass over the map's entries, each name matched against the keys the
  // reader knows (the map's keys are unique, so this finds what a lookup of
  // every key would).
  for (const auto& [name, array] : raw) {
    const std::string_view key = name;
    const Array* entry = &array;
    bool matched = false;
    for (std::size_t k = 0; k < 4 && !matched; ++k) {
      if (key == rsd::kSignalKeys[k]) {
        signals_[k].array = entry;
      } else if (key == rsd::kPriceKeys[k]) {
        prices_[k].array = entry;
      } else if (key == rsd::kDelayKeys[k]) {
        delays_[k].array = entry;
      } else if (key == rsd::kAtOpenKeys[k]) {
        at_open_[k].array = entry;
      } else {
        continue;
      }
      matched = true;
    }
    if (matched) continue;
    if (key == "__CausalTradePayload") {
      causal_.array = entry;
    } else if (key == "PositionScore") {
      score_.array = entry;
    } else if (key == "PositionSize") {
      size_.array = entry;
    } else if (key == "PositionSizeMethod") {
      method_.array = entry;
    }
  }
}

std::int64_t RawSignalReader::read_array(const Setting& setting) const {
  if (setting.value) return *setting.value;
  const Array& array = *setting.array;
  if (array.rank() != 0) {
    rsd::throw_array(ArrayErrorKind::ShapeMismatch,
                     "a setting must be a scalar, this one has shape " + array.shape().to_string());
  }
  try {
    setting.value = array.values<std::int64_t>()[0];
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
  return *setting.value;
}

template <StoredElement T>
bool RawSignalReader::direct(const Column& column) {
  if (column.data != nullptr) return true;
  const Array& array = *column.array;
  if (array.rank() != 1 || array.dtype() != dtype_of<T> || array.element_count() == 0) return false;
  const std::span<const T> values = array.values<T>();
  column.data = values.data();
  column.size = values.size();
  return true;
}

// Each read takes the direct path when the column is as expected, and
// otherwise the checked one, which throws what it finds.
double RawSignalReader::f64_at_slow(const Column& column, std::size_t bar) const {
  if (direct<double>(column) && bar < column.size) return static_cast<const double*>(column.data)[bar];
  return read_f64_at(*column.array, bar);
}

std::uint8_t RawSignalReader::u8_at(const Column& column, std::size_t bar) const {
  if (direct<std::uint8_t>(column) && bar < column.size) return static_cast<const std::uint8_t*>(column.data)[bar];
  return read_u8_at(*column.array, bar);
}

bool RawSignalReader::direct_codes(const Column& column) const {
  // The usual codes, f64 series or u8 flags (comparisons and Cross), are read
  // in place; anything else through the checked reader.
  if (column.data == nullptr) {
    const Array& array = *column.array;
    if (array.rank() == 1 && array.element_count() > 0 &&
        (array.dtype() == DType::F64 || array.dtype() == DType::U8)) {
      column.dtype = array.dtype();
      column.data = array.raw_data();
      column.size = array.element_count();
    }
  }
  return column.data != nullptr;
}

std::uint8_t RawSignalReader::code_at_slow(const Column& column, std::size_t bar) const {
  if (!direct_codes(column) || bar >= column.size) return read_signal_code(*column.array, bar);
  if (column.dtype == DType::U8) return static_cast<const std::uint8_t*>(column.data)[bar];
  return rsd::code_from_float(static_cast<const double*>(column.data)[bar]);
}

std::uint64_t RawSignalReader::delay(SignalName name) const {
  const Setting& setting = delays_[rsd::index(name)];
  if (setting.array == nullptr) return 0;
  const std::int64_t bars = read(setting);
  return bars < 0 ? 0 : static_cast<std::uint64_t>(bars);
}

bool RawSignalReader::at_open(SignalName name) const {
  const Setting& setting = at_open_[rsd::index(name)];
  return setting.array != nullptr && read(setting) != 0;
}

bool RawSignalReader::causal_payload() const { return causal_.array != nullptr && read(causal_) != 0; }

double RawSignalReader::price(SignalName name, std::size_t bar, double fallback) const {
  const Column& column = prices_[rsd::index(name)];
  if (column.array == nullptr) return fallback;
  return f64_at(column, bar);
}

SignalPayload RawSignalReader::payload(std::size_t bar) const {
  SignalPayload out;
  if (empty_) return out;
  if (score_.array != nullptr) out.score = f64_at(score_, bar);
  if (size_.array == nullptr || method_.array == nullptr) return out;
  out.size = f64_at(size_, bar);
  out.method = u8_at(method_, bar);
  return out;
}

bool RawSignalReader::quiet(std::size_t bar, std::optional<SignalName> first) const {
  if (empty_) return true;
  auto has_code = [&](SignalName name) {
    const std::uint64_t delay_bars = delay(name);
    const Column& codes = signals_[rsd::index(name)];
    if (bar < delay_bars || codes.array == nullptr) return false;
    return code_at(codes, bar - static_cast<std::size_t>(delay_bars)) != 0;
  };
  if (first && has_code(*first)) return false;
  return !has_code(SignalName::Buy) && !has_code(SignalName::Sell) && !has_code(SignalName::Short) &&
         !has_code(SignalName::Cover);
}

std::size_t RawSignalReader::first_raised(const Column& column, std::size_t from, std::size_t to) const {
  // Elements [quiet_from, quiet_to) are known to hold no code: a walk over
  // the bars asks again from a bar inside that run, and only the part past
  // it is read.
  std::size_t start = from;
  if (from >= column.quiet_from && from <= column.quiet_to) {
    if (column.quiet_to >= to) return to;
    start = column.quiet_to;
  } else {
    column.quiet_from = from;
  }
  const std::size_t found = column.dtype == DType::U8
                                ? rsd::first_raised_flag(static_cast<const std::uint8_t*>(column.data), start, to)
                                : rsd::first_raised_code(static_cast<const double*>(column.data), start, to);
  column.quiet_to = found;
  return found;
}

void RawSignalReader::prepare_scans() const {
  // Bars before a delay read nothing; bar i reads element i - delay, in
  // place while that is before the array's end. A setting that cannot be
  // read throws here, on the walk's first question, as every later read of
  // it would.
  std::size_t count = 0;
  bool direct = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const Column& codes = signals_[k];
    if (codes.array == nullptr) continue;
    const std::uint64_t delay_bars = delay(static_cast<SignalName>(k));
    if (!direct_codes(codes)) direct = false;
    CodeScan& scan = code_scans_[count++];
    scan.name = k;
    scan.delay = delay_bars;
    scan.in_place_end = codes.size > std::numeric_limits<std::size_t>::max() - delay_bars
                            ? std::numeric_limits<std::size_t>::max()
                            : codes.size + static_cast<std::size_t>(delay_bars);
  }
  scan_count_ = count;
  scans_state_ = direct ? Scans::InPlace : Scans::Checked;
}

std::size_t RawSignalReader::next_not_quiet(std::size_t bar, std::size_t end, bool* known) const {
  if (known != nullptr) *known = false;
  if (empty_) return std::max(bar, end);
  if (scans_state_ == Scans::Unknown) prepare_scans();
  std::size_t next = std::max(bar, end);
  // An array whose codes cannot be read in place ends the search at once.
  if (scans_state_ == Scans::Checked) return bar;
  bool raised = false;  // a code was found at `next`
  for (std::size_t k = 0; k < scan_count_ && next > bar; ++k) {
    const CodeScan& scan = code_scans_[k];
    const std::size_t from = scan.delay > bar ? static_cast<std::size_t>(std::min<std::uint64_t>(scan.delay, next)) : bar;
    const std::size_t in_place_end = std::min(next, scan.in_place_end);
    std::size_t i = from;
    if (i < in_place_end) {
      const std::size_t shift = static_cast<std::size_t>(scan.delay);
      i = first_raised(signals_[scan.name], i - shift, in_place_end - shift) + shift;
    }
    if (i < next || (i == next && i < in_place_end)) raised = i < in_place_end;
    next = std::min(next, i);
  }
  if (known != nullptr && raised && next < end) {
    // quiet() reads every code array at `next`: in place for each of them,
    // it finds the code without a read that can fail.
    bool in_place = true;
    for (std::size_t k = 0; k < scan_count_; ++k) {
      in_place = in_place && (next < code_scans_[k].delay || next < code_scans_[k].in_place_end);
    }
    *known = in_place;
  }
  return next;
}

std::optional<TradeSignal> RawSignalReader::signal(SignalName name, std::size_t bar, UtcDateTime time,
                                                   double fallback) const {
  if (empty_) return std::nullopt;
  const std::uint64_t delay_bars = delay(name);
  const Column& codes = signals_[rsd::index(name)];
  if (bar < delay_bars || codes.array == nullptr) return std::nullopt;
  const std::size_t source_bar = bar - static_cast<std::size_t>(delay_bars);
  const std::optional<SignalType> type = signal_type_for_code(name, code_at(codes, source_bar));
  if (!type) return std::nullopt;

  TradeSignal out;
  out.date = time;
  out.signal_type = *type;
  out.status = SignalStatus::Pending;
  out.is_long = name == SignalName::Buy || name == SignalName::Sell;
  out.price = price(name, bar, fallback);
  const SignalPayload payload = this->payload(causal_payload() ? source_bar : bar);
  out.position_score = payload.score;
  out.position_size = payload.size;
  out.position_size_method = payload.method;
  out.shares = 0;
  return out;
}

std::optional<TradeSignal> signal_from_raw(double fallback, SignalName name, const RawSignalMap& raw, std::size_t bar,
                                           UtcDateTime time) {
  return RawSignalReader(raw).signal(name, bar, time, fallback);
}

double get_signal_price(const RawSignalMap& raw, SignalName name, std::size_t bar, double fallback) {
  if (raw.empty()) return fallback;
  return RawSignalReader(raw).price(name, bar, fallback);
}

SignalPayload get_signal_payload(const RawSignalMap& raw, std::size_t bar) { return RawSignalReader(raw).payload(bar); }

}  // namespace zir
