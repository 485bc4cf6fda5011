#pragma once
// Reading one ticker's raw signal map: the per-bar arrays and 0-D settings a
// script's evaluation leaves for the backtester ("Buy", "SellPrice",
// "PositionScore", "__BuyDelay", "__SellAtOpen", ...), bar by bar, into
// trade signals.
//
// Reads follow the arrays' declared element types: per-bar arrays are rank
// 1, read at a bar index; settings are rank 0 ("scalars") of i64. A wrong
// element type, a wrong rank or a bar past the end is the array library's
// error (InterpreterError TensorError). Signal codes accept u8, u32, i64,
// f32 and f64 elements; any other type is the TypeError "Unsupported signal
// dtype". Errors surface at the read that meets them, never earlier.
//
// Signal codes: 0 none, 1 the base signal (Buy, Sell, Short, Cover), 2 a
// scale-out and 4 a scale-in (Buy and Short only), anything else none.
// Integer codes clamp to 1..255 (negatives give 1); float codes round to the
// nearest integer, halves away from zero, then clamp (so any finite non-zero
// value below 1.5 gives 1); NaN and infinities give 0.
//
// Trade delays: "__{Name}Delay" moves the bar a signal is read from that
// many bars back. A negative delay counts as 0: reading a later bar would
// act on the future.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/array/array.h"
#include "zir/array/named_arrays.h"
#include "zir/backtest/signal_records.h"

namespace zir {

using RawSignalMap = NamedArrays;

enum class SignalName : std::uint8_t { Buy, Sell, Short, Cover };
std::string_view to_string(SignalName name) noexcept;

// Score, size and sizing method of the bar a signal is sized from.
struct SignalPayload {
  double score = 0;
  double size = 100;
  std::uint8_t method = kSpsPercentOfEquity;
  bool operator==(const SignalPayload&) const = default;
};

// A view of one raw signal map with every array looked up once; the map must
// outlive the reader.
class RawSignalReader {
 public:
  explicit RawSignalReader(const RawSignalMap& raw);

  bool empty() const noexcept { return empty_; }

  // "__{Name}Delay": absent 0, negative 0.
  std::uint64_t delay(SignalName name) const;
  // "__{Name}AtOpen" is present and non-zero.
  bool at_open(SignalName name) const;
  // "__CausalTradePayload" is present and non-zero: size from the delayed bar.
  bool causal_payload() const;

  // The signal `name` asks for at `bar` (dated `time`), or none. Its code
  // comes from the delayed bar, its price from `bar` itself (the "{Name}Price"
  // element, else `fallback`), its payload from the delayed bar when the
  // payload is causal, else from `bar`.
  std::optional<TradeSignal> signal(SignalName name, std::size_t bar, UtcDateTime time, double fallback) const;
  // Whether no name has a code at `bar` (each read where signal() would
  // read it, `first` first when given, then Buy, Sell, Short and Cover):
  // signal() then gives none for any name. Throws what those reads throw.
  bool quiet(std::size_t bar, std::optional<SignalName> first = std::nullopt) const;
  // The first bar from `bar` before `end` that is not quiet, found over the
  // code arrays in place; a bar whose reads cannot be made in place (another
  // element type, past an array's end) ends the search there, where quiet()
  // reads as it does. `end` when every bar is quiet. With `known`, says
  // whether the bar returned is known not to be quiet: a code found there,
  // with every code array read in place at that bar (quiet() would give
  // false there without a read that can fail).
  std::size_t next_not_quiet(std::size_t bar, std::size_t end, bool* known = nullptr) const;
  // Whether no read signal(), quiet(), price() or payload() make at a bar
  // before `bars` can fail: every setting an i64 scalar, every code array
  // read in place (u8 flags or an f64 series) and every price and payload
  // column an f64 series (the sizing method u8 flags), each at least `bars`
  // long. A caller may then leave out the reads whose results it does not
  // use.
  bool reads_in_place(std::size_t bars) const;
  // What every read takes in place once reads_in_place(bars) held: per name
  // its codes (u8 flags or f64 codes, neither when absent), delay, price
  // column (none: the fallback) and at-open flag; the payload's columns and
  // whether it is causal. Reads the settings (they cannot fail then).
  struct InPlace {
    struct Name {
      const std::uint8_t* flags = nullptr;
      const double* codes = nullptr;
      std::uint64_t delay = 0;
      const double* price = nullptr;
      bool at_open = false;
    };
    Name names[4];
    const double* score = nullptr;
    const double* size = nullptr;           // with method, else the default size and method
    const std::uint8_t* method = nullptr;
    bool causal = false;
  };
  InPlace in_place() const;
  // The bars from `bar` on at which some code array holds a code, in order
  // (bars past the last one read may follow). Only once reads_in_place held.
  std::span<const std::size_t> code_bars_from(std::size_t bar) const;
  // "{Name}Price" at the bar; `fallback` when the map is empty or has none.
  double price(SignalName name, std::size_t bar, double fallback) const;
  // The score ("PositionScore", 0 without), and size and method
  // ("PositionSize", "PositionSizeMethod"; 100 and 2 unless both exist).
  SignalPayload payload(std::size_t bar) const;

 private:
  // A per-bar column, checked once on its first read (a failed check is
  // repeated on every read, so errors still surface where they are met).
  struct Column {
    const Array* array = nullptr;
    mutable const void* data = nullptr;
    mutable std::size_t size = 0;
    mutable DType dtype = DType::F64;  // of `data`, for the signal codes
  };
  // A 0-D setting, read once.
  struct Setting {
    const Array* array = nullptr;
    mutable std::optional<std::int64_t> value;
  };

  template <StoredElement T>
  static bool direct(const Column& column);
  // The reads below take the in-place path once a column has been checked
  // (its data set), else the out-of-line one, which checks it or throws.
  std::int64_t read(const Setting& setting) const { return setting.value ? *setting.value : read_array(setting); }
  std::int64_t read_array(const Setting& setting) const;
  double f64_at(const Column& column, std::size_t bar) const {
    if (column.data != nullptr && bar < column.size) return static_cast<const double*>(column.data)[bar];
    return f64_at_slow(column, bar);
  }
  double f64_at_slow(const Column& column, std::size_t bar) const;
  std::uint8_t u8_at(const Column& column, std::size_t bar) const;
  std::uint8_t code_at(const Column& column, std::size_t bar) const {
    if (column.data != nullptr && bar < column.size && column.dtype == DType::U8) {
      return static_cast<const std::uint8_t*>(column.data)[bar];
    }
    return code_at_slow(column, bar);
  }
  std::uint8_t code_at_slow(const Column& column, std::size_t bar) const;
  // Whether the codes can be read in place (u8 flags or an f64 series).
  bool direct_codes(const Column& column) const;
  // The bars from `from_bar` on at which a code array read in place holds a
  // code, in order, and the first bar at which one of them is no longer
  // read in place; worked out on next_not_quiet's first call (again for an
  // earlier bar), in place only when every code array can be read in place.
  enum class Scans : std::uint8_t { Unknown, InPlace, Checked };
  void prepare_scans(std::size_t from_bar) const;

  const RawSignalMap* raw_;
  mutable Scans scans_state_ = Scans::Unknown;
  mutable std::vector<std::size_t> code_bars_;
  mutable std::size_t in_place_end_ = 0;
  mutable std::size_t code_cursor_ = 0;
  mutable std::size_t listed_from_ = 0;  // the first bar code_bars_ covers
  bool empty_;
  Column signals_[4];
  Column prices_[4];
  Setting delays_[4];
  Setting at_open_[4];
  Setting causal_;
  Column score_;
  Column size_;
  Column method_;
};

// One-call forms over a whole map (each looks the arrays up anew).
std::optional<TradeSignal> signal_from_raw(double fallback, SignalName name, const RawSignalMap& raw,
                                           std::size_t bar, UtcDateTime time);
double get_signal_price(const RawSignalMap& raw, SignalName name, std::size_t bar, double fallback);
SignalPayload get_signal_payload(const RawSignalMap& raw, std::size_t bar);

// The code a signal array holds at `bar`, mapped to a signal type for `name`
// (none for 0 and for codes the name has no signal for).
std::optional<SignalType> signal_type_for_code(SignalName name, std::uint8_t code) noexcept;

// Per-bar reads shared with the state machine (rank-1 arrays).
double read_f64_at(const Array& array, std::size_t bar);
std::uint8_t read_u8_at(const Array& array, std::size_t bar);
// The signal code at `bar` by the rules above.
std::uint8_t read_signal_code(const Array& array, std::size_t bar);

}  // namespace zir
