/*
 * Turns a map of named raw arrays into trade signals, bar by bar, and finds the bars that hold a
 * signal code. The reader's constructor files each known array in a slot; reads then use a cached
 * data pointer where the array has the expected type and length, and otherwise a checked path that
 * throws InterpreterError. Searches for code bars use a sorted list, built on the first question
 * and rebuilt when an earlier bar is asked for. The reader points into the map, which must outlive
 * it unchanged, and its const methods fill these caches, so calls on one reader share state.
 */
#include "zir/backtest/raw_signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zir/error/interpreter_error.h"

namespace zir {
namespace raw_signals_detail {

// The order is that of index(): position k here, in the reader's slots and in kBase means the same
// name, so reordering one means reordering them together.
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
  // The rank is checked before the values are taken: a rank-2 array also gives one flat run of
  // values, in which a bar number would pick an element of the wrong row without any error.
  if (array.rank() != 1) {
    throw_array(ArrayErrorKind::ShapeMismatch,
                "a per-bar array must have rank 1, this one has shape " + array.shape().to_string());
  }
  std::span<const T> values;
  // The array's own error, such as a dtype other than T, is wrapped so that callers meet one error
  // type for a bad array.
  try {
    values = array.values<T>();
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
  // An empty array fails here for bar 0 as well; there is no default value for a bar the array
  // does not cover.
  if (bar >= values.size()) {
    throw_array(ArrayErrorKind::OutOfRange,
                "index " + std::to_string(bar) + " out of range for " + std::to_string(values.size()) + " elements");
  }
  return values[bar];
}

std::size_t index(SignalName name) noexcept { return static_cast<std::size_t>(name); }

// Clamps into 0..255 while keeping zero and non-zero apart: -3 becomes 1, 300 becomes 255, and
// only 0 gives 0. A plain cast would turn 256 into 0 and lose the signal.
std::uint8_t code_from_integer(std::int64_t x) noexcept {
  if (x == 0) return 0;
  if (x < 1) return 1;
  return x > 255 ? 255 : static_cast<std::uint8_t>(x);
}

// NaN, infinities and 0 mean no code; any other value gives at least 1, so 0.3, which rounds to 0,
// still becomes 1, and so does -7. 2.5 becomes 3. append_raised_codes relies on this: its test for
// a code must agree with a non-zero result here.
std::uint8_t code_from_float(double x) noexcept {
  if (x == 0 || !std::isfinite(x)) return 0;
  const double rounded = std::round(x);  // halves away from zero
  if (rounded < 1) return 1;
  return rounded > 255 ? 255 : static_cast<std::uint8_t>(rounded);
}

// Appends the bar (its position plus `shift`) of every position at which
// any of `Count` flag arrays of one size is raised, in order and each bar
// once: 64 flags a step while they are all 0.
template <std::size_t Count>
void append_any_raised_flags_of(const std::uint8_t* const* arrays, std::size_t size, std::size_t shift,
                                std::vector<std::size_t>& bars) {
  // The pointers are copied to a local array of fixed length, so the inner loops run over a count
  // known at compile time. All the arrays must hold at least `size` flags.
  const std::uint8_t* flags[Count];
  for (std::size_t k = 0; k < Count; ++k) flags[k] = arrays[k];
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const auto load = [&](std::size_t at) {
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags[0] + at));
    for (std::size_t k = 1; k < Count; ++k) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags[k] + at)));
    }
    return any;
  };
  // The comparison sets a byte to 0xFF where the flag is 0, so the 16-bit mask marks the quiet
  // flags; the XOR turns it into a mask of the raised ones. The result is 64 bits wide because the
  // caller shifts it by up to 48.
  const auto raised_of = [&](__m128i chunk) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero))) ^
                                      0xFFFFU);
  };
  // The bound i + 64 <= size keeps the four 16-byte loads inside the arrays. With 100 flags this
  // loop takes the first 64 and the loop below the other 36.
  for (; i + 64 <= size; i += 64) {
    const __m128i a = load(i);
    const __m128i b = load(i + 16);
    const __m128i c = load(i + 32);
    const __m128i d = load(i + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) continue;
    // Bit k: flag i + k is raised in some array.
    std::uint64_t raised = raised_of(a) | raised_of(b) << 16 | raised_of(c) << 32 | raised_of(d) << 48;
    // Each step takes the lowest set bit and then clears it, which gives the bars in increasing
    // order. With i = 64, shift = 2 and bits 1 and 3 set, bars 67 and 69 are appended.
    for (; raised != 0; raised &= raised - 1) {
      bars.push_back(i + static_cast<std::size_t>(__builtin_ctzll(raised)) + shift);
    }
  }
#endif
  // Takes the flags left over from the blocks of 64, or the whole array where SSE2 is not
  // available.
  for (; i < size; ++i) {
    std::uint8_t any = 0;
    for (std::size_t k = 0; k < Count; ++k) any |= flags[k][i];
    if (any != 0) bars.push_back(i + shift);
  }
}

// The same for one flag array.
void append_raised_flags(const std::uint8_t* flags, std::size_t size, std::size_t shift,
                         std::vector<std::size_t>& bars) {
  append_any_raised_flags_of<1>(&flags, size, shift, bars);
}

// `count` must be 2, 3 or 4: anything else lands in the default case, which reads four pointers
// from `arrays`.
void append_any_raised_flags(const std::uint8_t* const* arrays, std::size_t count, std::size_t size,
                             std::size_t shift, std::vector<std::size_t>& bars) {
  switch (count) {
    case 2: return append_any_raised_flags_of<2>(arrays, size, shift, bars);
    case 3: return append_any_raised_flags_of<3>(arrays, size, shift, bars);
    default: return append_any_raised_flags_of<4>(arrays, size, shift, bars);
  }
}

// The same for f64 codes: a code is any finite value but 0.
void append_raised_codes(const double* values, std::size_t size, std::size_t shift, std::vector<std::size_t>& bars) {
  // The condition is the one under which code_from_float gives a non-zero code, so a listed bar is
  // one that quiet() will also find, and a NaN is passed over by both.
  for (std::size_t i = 0; i < size; ++i) {
    if (values[i] != 0 && std::isfinite(values[i])) bars.push_back(i + shift);
  }
}

}  // namespace raw_signals_detail

namespace rsd = raw_signals_detail;

std::string_view to_string(SignalName name) noexcept { return rsd::kSignalKeys[rsd::index(name)]; }

double read_f64_at(const Array& array, std::size_t bar) { return rsd::element<double>(array, bar); }

std::uint8_t read_u8_at(const Array& array, std::size_t bar) { return rsd::element<std::uint8_t>(array, bar); }

// u8 codes pass unchanged, while the wider types are clamped or rounded into a u8 first. A dtype
// outside these five is a type error, even where the array does not reach `bar`.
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

// Codes 2 and 4 scale a position and so have a meaning only for Buy and Short. A non-zero code can
// therefore give no signal, as 3 does for any name or 2 does for Sell; such a bar still counts as
// not quiet.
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

// Only the addresses of the map's arrays are stored here. Nothing is checked or read yet, so an
// array of the wrong shape or type shows up at the first read that needs it, and names that match
// no key are ignored.
RawSignalReader::RawSignalReader(const RawSignalMap& raw) : raw_(&raw), empty_(raw.empty()) {
  // One pass over the map's entries, each name matched against the keys the
  // reader knows of its length (the map's keys are unique, so this finds
  // what a lookup of every key would).
  for (const auto& [name, array] : raw) {
    const std::string_view key = name;
    const Array** slot = nullptr;
    // Two characters first: a full comparison only where they match.
    const auto is = [&key](std::string_view known) {
      // Reading key[2] needs a key of at least three characters, which the switch on the length
      // ensures, as its shortest case is 3.
      return key[2] == known[2] && key.back() == known.back() && key == known;
    };
    switch (key.size()) {
      case 3:
        if (is("Buy")) slot = &signals_[0].array;
        break;
      case 4:
        if (is("Sell")) slot = &signals_[1].array;
        break;
      case 5:
        if (is("Short")) slot = &signals_[2].array;
        if (is("Cover")) slot = &signals_[3].array;
        break;
      case 8:
        if (is("BuyPrice")) slot = &prices_[0].array;
        break;
      case 9:
        if (is("SellPrice")) slot = &prices_[1].array;
        break;
      case 10:
        if (is("ShortPrice")) slot = &prices_[2].array;
        if (is("CoverPrice")) slot = &prices_[3].array;
        if (is("__BuyDelay")) slot = &delays_[0].array;
        break;
      case 11:
        if (is("__SellDelay")) slot = &delays_[1].array;
        if (is("__BuyAtOpen")) slot = &at_open_[0].array;
        break;
      case 12:
        if (is("__ShortDelay")) slot = &delays_[2].array;
        if (is("__CoverDelay")) slot = &delays_[3].array;
        if (is("__SellAtOpen")) slot = &at_open_[1].array;
        if (is("PositionSize")) slot = &size_.array;
        break;
      case 13:
        if (is("__ShortAtOpen")) slot = &at_open_[2].array;
        if (is("__CoverAtOpen")) slot = &at_open_[3].array;
        if (is("PositionScore")) slot = &score_.array;
        break;
      case 18:
        if (is("PositionSizeMethod")) slot = &method_.array;
        break;
      case 20:
        if (is("__CausalTradePayload")) slot = &causal_.array;
        break;
      default:
        break;
    }
    if (slot != nullptr) *slot = &array;
  }
}

// The value is cached only after a successful read, so a setting that cannot be read throws again
// at each later attempt. The setting must have an array or a cached value; callers check for an
// absent array first.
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
  // A pointer already cached is accepted without checking T again, so a given column must be read
  // as one type throughout. Signal columns, which may hold either of two types, go through
  // direct_codes instead.
  if (column.data != nullptr) return true;
  const Array& array = *column.array;
  // An empty array is refused so that data stays null and the checked reader reports the bar as
  // out of range.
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
      // The dtype is stored with the pointer because data is untyped: code_at_slow, in_place and
      // prepare_scans choose their cast by it.
      column.dtype = array.dtype();
      column.data = array.raw_data();
      column.size = array.element_count();
    }
  }
  return column.data != nullptr;
}

std::uint8_t RawSignalReader::code_at_slow(const Column& column, std::size_t bar) const {
  // Two cases end here: codes of another dtype, such as i64 or f32, which are converted at each
  // read, and a bar past the array's end, which throws.
  if (!direct_codes(column) || bar >= column.size) return read_signal_code(*column.array, bar);
  if (column.dtype == DType::U8) return static_cast<const std::uint8_t*>(column.data)[bar];
  return rsd::code_from_float(static_cast<const double*>(column.data)[bar]);
}

// True means that reads of signals, prices, settings and payloads for bars below `bars` find their
// values in place and do not throw. A delay needs no extra length, as it only moves a read to an
// earlier element. Asking also fills the column caches. An array that is present but empty gives
// false, even for `bars` of 0.
bool RawSignalReader::reads_in_place(std::size_t bars) const {
  if (empty_) return true;
  const auto setting = [](const Setting& s) {
    // An absent setting has a default, and one read before is cached; any other must be an i64
    // scalar, the form read_array accepts.
    return s.array == nullptr || s.value || (s.array->rank() == 0 && s.array->dtype() == DType::I64);
  };
  const auto series = [&](const Column& c) { return c.array == nullptr || (direct<double>(c) && c.size >= bars); };
  for (std::size_t k = 0; k < 4; ++k) {
    if (!setting(delays_[k]) || !setting(at_open_[k]) || !series(prices_[k])) return false;
    const Column& codes = signals_[k];
    if (codes.array != nullptr && !(direct_codes(codes) && codes.size >= bars)) return false;
  }
  return setting(causal_) && series(score_) && series(size_) &&
         (method_.array == nullptr || (direct<std::uint8_t>(method_) && method_.size >= bars));
}

std::uint64_t RawSignalReader::delay(SignalName name) const {
  const Setting& setting = delays_[rsd::index(name)];
  if (setting.array == nullptr) return 0;
  const std::int64_t bars = read(setting);
  // A negative delay would read a later bar's code, so it counts as none: -2 gives 0.
  return bars < 0 ? 0 : static_cast<std::uint64_t>(bars);
}

bool RawSignalReader::at_open(SignalName name) const {
  const Setting& setting = at_open_[rsd::index(name)];
  return setting.array != nullptr && read(setting) != 0;
}

bool RawSignalReader::causal_payload() const { return causal_.array != nullptr && read(causal_) != 0; }

double RawSignalReader::price(SignalName name, std::size_t bar, double fallback) const {
  const Column& column = prices_[rsd::index(name)];
  // The fallback stands in for a missing array only. A price array that is present is read at
  // `bar` itself, without the signal's delay, and must cover it.
  if (column.array == nullptr) return fallback;
  return f64_at(column, bar);
}

SignalPayload RawSignalReader::payload(std::size_t bar) const {
  SignalPayload out;
  if (empty_) return out;
  if (score_.array != nullptr) out.score = f64_at(score_, bar);
  // Size and method are used as a pair: if either array is missing, both keep their defaults, and
  // the one present is not read. The score does not depend on them.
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
    // A bar before the delay has no source element; testing this first keeps the subtraction below
    // from wrapping round.
    if (bar < delay_bars || codes.array == nullptr) return false;
    return code_at(codes, bar - static_cast<std::size_t>(delay_bars)) != 0;
  };
  // `first` is the name the caller expects to hold a code; trying it early can settle the answer
  // without reading the other arrays. It does not change the result, only which array is read
  // first.
  if (first && has_code(*first)) return false;
  return !has_code(SignalName::Buy) && !has_code(SignalName::Sell) && !has_code(SignalName::Short) &&
         !has_code(SignalName::Cover);
}

void RawSignalReader::prepare_scans(std::size_t from_bar) const {
  // Every delay is read here, in the order of the names, on the walk's first
  // question: a setting that cannot be read throws as every later read of it
  // would.
  std::size_t names[4];
  std::uint64_t delays[4];
  std::size_t count = 0;
  bool direct = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const Column& codes = signals_[k];
    if (codes.array == nullptr) continue;
    delays[count] = delay(static_cast<SignalName>(k));
    // The loop goes on after an array that cannot be read in place, so that the remaining delays
    // are still read and a bad one throws now.
    if (!direct_codes(codes)) direct = false;
    names[count++] = k;
  }
  if (!direct) {
    // This state is final: the callers rebuild the list only from Unknown or InPlace, so later
    // searches hand back their starting bar and leave the reading to the checked path.
    scans_state_ = Scans::Checked;
    return;
  }
  // Bars before a delay read nothing; bar i reads element i - delay, in
  // place while that is before the array's end. A delay past every bar
  // leaves its array unread. Only the bars from `from_bar` on are listed (a
  // walk regenerated from a late bar reads no earlier one).
  code_bars_.clear();
  code_bars_.reserve(64);
  // The first bar at which some array has run out. It keeps this maximum when there are no signal
  // arrays, and a search then runs straight to its end.
  std::size_t in_place_end = std::numeric_limits<std::size_t>::max();
  // Flag arrays of one size read with one delay (Buy and Sell of the same
  // length, no delays: most scripts) are looked over in one pass.
  bool one_pass = count > 1;
  for (std::size_t j = 0; j < count && one_pass; ++j) {
    const Column& codes = signals_[names[j]];
    one_pass = codes.dtype == DType::U8 && codes.size == signals_[names[0]].size && delays[j] == delays[0];
  }
  // The test keeps size + shift from overflowing. If it would, the loop below takes over and skips
  // such arrays.
  if (one_pass && signals_[names[0]].size <= std::numeric_limits<std::size_t>::max() - delays[0]) {
    const std::size_t size = signals_[names[0]].size;
    const std::size_t shift = static_cast<std::size_t>(delays[0]);
    // The first element that matters. With 1000 flags, a delay of 2 and from_bar 10, it is 8; the
    // scan then adds 10 to its positions, so element 8 is listed as bar 10, and in_place_end_
    // becomes 1002. A from_bar within the delay starts at element 0, and one past the array leaves
    // nothing to scan.
    const std::size_t first = std::min(from_bar > shift ? from_bar - shift : 0, size);
    const std::uint8_t* arrays[4];
    for (std::size_t j = 0; j < count; ++j) arrays[j] = static_cast<const std::uint8_t*>(signals_[names[j]].data) + first;
    rsd::append_any_raised_flags(arrays, count, size - first, shift + first, code_bars_);
    in_place_end_ = size + shift;
    code_cursor_ = 0;
    listed_from_ = from_bar;
    scans_state_ = Scans::InPlace;
    return;
  }
  for (std::size_t j = 0; j < count; ++j) {
    const Column& codes = signals_[names[j]];
    // A sum that does not fit means a delay no bar can get past, so the array adds no bars and
    // sets no limit on in_place_end.
    if (codes.size > std::numeric_limits<std::size_t>::max() - delays[j]) continue;
    const std::size_t shift = static_cast<std::size_t>(delays[j]);
    in_place_end = std::min(in_place_end, codes.size + shift);
    const std::size_t before = code_bars_.size();
    const std::size_t first = std::min(from_bar > shift ? from_bar - shift : 0, codes.size);
    if (codes.dtype == DType::U8) {
      rsd::append_raised_flags(static_cast<const std::uint8_t*>(codes.data) + first, codes.size - first, shift + first,
                               code_bars_);
    } else {
      rsd::append_raised_codes(static_cast<const double*>(codes.data) + first, codes.size - first, shift + first,
                               code_bars_);
    }
    // Each array's run is sorted in itself, so merging keeps the list sorted, as the binary
    // searches need, and unique() drops bars that two arrays share: 3, 7 merged with 7, 9 gives 3,
    // 7, 9. The first run has nothing to merge with.
    if (before != 0) {
      const auto middle = code_bars_.begin() + static_cast<std::ptrdiff_t>(before);
      std::inplace_merge(code_bars_.begin(), middle, code_bars_.end());
      code_bars_.erase(std::unique(code_bars_.begin(), code_bars_.end()), code_bars_.end());
    }
  }
  in_place_end_ = in_place_end;
  code_cursor_ = 0;
  listed_from_ = from_bar;
  scans_state_ = Scans::InPlace;
}

std::size_t RawSignalReader::next_not_quiet(std::size_t bar, std::size_t end, bool* known) const {
  if (known != nullptr) *known = false;
  if (empty_ || bar >= end) return std::max(bar, end);
  // The list holds nothing before listed_from_, so an earlier question needs a new one; without
  // it, codes between `bar` and listed_from_ would be missed.
  if (scans_state_ == Scans::Unknown || (scans_state_ == Scans::InPlace && bar < listed_from_)) prepare_scans(bar);
  // An array whose codes cannot be read in place ends the search at once.
  if (scans_state_ == Scans::Checked) return bar;
  // The first code bar from `bar`: a walk asks in increasing order, so the
  // cursor moves on a little; an earlier bar is searched for.
  std::size_t c = code_cursor_;
  // The cursor may only move forward if the entries before it lie below `bar`. Otherwise the walk
  // has gone back and the place is found by binary search.
  if (c > 0 && code_bars_[c - 1] >= bar) {
    c = static_cast<std::size_t>(std::lower_bound(code_bars_.begin(), code_bars_.end(), bar) - code_bars_.begin());
  } else {
    while (c < code_bars_.size() && code_bars_[c] < bar) ++c;
  }
  code_cursor_ = c;
  // With code bars 5 and 12, in_place_end_ 10 and end 20, a search from 3 returns 5 with *known
  // true. A search from 6 returns 10 with *known false: an array has run out there, and the caller
  // has to ask quiet(), whose read may throw.
  const std::size_t code_bar = c < code_bars_.size() ? code_bars_[c] : std::numeric_limits<std::size_t>::max();
  // The search ends at the first code, or where an array is no longer read in
  // place (that bar itself when it is already past), or at the end.
  const std::size_t next = std::min(end, std::max(bar, std::min(code_bar, in_place_end_)));
  // quiet() reads every code array at `next`: in place for each of them, it
  // finds the code without a read that can fail.
  if (known != nullptr) *known = next == code_bar && code_bar < in_place_end_ && next < end;
  return next;
}

// Hands out bare pointers for loops that read without calls. A null pointer means that the array
// is absent or cannot be read in place, and the two are not told apart. No lengths are given, so
// the caller must know that the arrays cover its bars, which reads_in_place() can tell. Settings
// are read here and may throw.
RawSignalReader::InPlace RawSignalReader::in_place() const {
  InPlace out;
  if (empty_) return out;
  for (std::size_t k = 0; k < 4; ++k) {
    InPlace::Name& name = out.names[k];
    const Column& codes = signals_[k];
    if (codes.array != nullptr && direct_codes(codes)) {
      if (codes.dtype == DType::U8) {
        name.flags = static_cast<const std::uint8_t*>(codes.data);
      } else {
        name.codes = static_cast<const double*>(codes.data);
      }
    }
    name.delay = delay(static_cast<SignalName>(k));
    name.at_open = at_open(static_cast<SignalName>(k));
    if (prices_[k].array != nullptr && direct<double>(prices_[k])) {
      name.price = static_cast<const double*>(prices_[k].data);
    }
  }
  if (score_.array != nullptr && direct<double>(score_)) out.score = static_cast<const double*>(score_.data);
  // Both pointers are set or neither is, the same pairing that payload() keeps.
  if (size_.array != nullptr && method_.array != nullptr && direct<double>(size_) && direct<std::uint8_t>(method_)) {
    out.size = static_cast<const double*>(size_.data);
    out.method = static_cast<const std::uint8_t*>(method_.data);
  }
  out.causal = causal_payload();
  return out;
}

// The span points into the reader's own list and holds until that list is rebuilt, which a
// question about an earlier bar can cause. An empty span can also mean that the codes cannot be
// read in place. Listed bars may lie past the end of a shorter array.
std::span<const std::size_t> RawSignalReader::code_bars_from(std::size_t bar) const {
  if (empty_) return {};
  if (scans_state_ == Scans::Unknown || (scans_state_ == Scans::InPlace && bar < listed_from_)) prepare_scans(bar);
  if (scans_state_ != Scans::InPlace) return {};
  const auto first = std::lower_bound(code_bars_.begin(), code_bars_.end(), bar);
  return {first, code_bars_.end()};
}

std::optional<TradeSignal> RawSignalReader::signal(SignalName name, std::size_t bar, UtcDateTime time,
                                                   double fallback) const {
  if (empty_) return std::nullopt;
  const std::uint64_t delay_bars = delay(name);
  const Column& codes = signals_[rsd::index(name)];
  if (bar < delay_bars || codes.array == nullptr) return std::nullopt;
  const std::size_t source_bar = bar - static_cast<std::size_t>(delay_bars);
  const std::optional<SignalType> type = signal_type_for_code(name, code_at(codes, source_bar));
  // A code without a meaning for this name ends here, before the price and payload are read, so
  // their arrays need not cover such a bar.
  if (!type) return std::nullopt;

  TradeSignal out;
  out.date = time;
  out.signal_type = *type;
  out.status = SignalStatus::Pending;
  // Sell closes a long position, so it belongs to the long side together with Buy; Short and Cover
  // make up the short side.
  out.is_long = name == SignalName::Buy || name == SignalName::Sell;
  out.price = price(name, bar, fallback);
  // For bar 10 with a delay of 2, the code comes from element 8 and the price from element 10. The
  // score, size and method come from element 8 when the causal setting is on, and from element 10
  // otherwise.
  const SignalPayload payload = this->payload(causal_payload() ? source_bar : bar);
  out.position_score = payload.score;
  out.position_size = payload.size;
  out.position_size_method = payload.method;
  out.shares = 0;
  return out;
}

std::optional<TradeSignal> signal_from_raw(double fallback, SignalName name, const RawSignalMap& raw, std::size_t bar,
                                           UtcDateTime time) {
  // Builds a reader, with its pass over the whole map, for a single answer; a loop over bars does
  // better to keep one reader, which also keeps its cached pointers and settings.
  return RawSignalReader(raw).signal(name, bar, time, fallback);
}

double get_signal_price(const RawSignalMap& raw, SignalName name, std::size_t bar, double fallback) {
  if (raw.empty()) return fallback;
  return RawSignalReader(raw).price(name, bar, fallback);
}

SignalPayload get_signal_payload(const RawSignalMap& raw, std::size_t bar) { return RawSignalReader(raw).payload(bar); }

}  // namespace zir
