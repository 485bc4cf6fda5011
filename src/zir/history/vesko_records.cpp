/*
 * Decodes one downloaded parquet file into time-sorted price records, scales them by their
 * adjusted close on request, and turns them into the column lists a TickerData is built from. The
 * three public functions are separate steps that hand on a vector of PriceRecord. Decoding keeps
 * the raw prices beside adj_close, so an adjustment can be chosen later without reading the file
 * again. It fetches and type-checks the needed columns first, then walks the rows with one index
 * shared by the dates and all value spans. A failure is thrown, so a caller gets no partial list.
 */
#include "zir/history/vesko_records.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "zir/error/interpreter_error.h"
#include "zir/parquet/parquet.h"

namespace zir {

namespace {

[[noreturn]] void vesko_fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// A table error becomes the DataFrameError variant with its own text.
template <class F>
auto vesko_frame_call(F&& f) -> decltype(f()) {
  // Just ParquetError is translated; anything else, such as std::bad_alloc, passes through
  // unchanged.
  try {
    return f();
  } catch (const parquet::ParquetError& e) {
    throw InterpreterError(FrameError(e.what()));
  }
}

// The result refers into `table`, which must outlive it. The lambda spells out its reference
// return type because a deduced one would copy the column and leave this function returning a
// dangling reference.
const parquet::Column& vesko_column(const parquet::Table& table, std::string_view name) {
  return vesko_frame_call([&]() -> const parquet::Column& { return table.column(name); });
}

// Moves `pos` past at most `max_digits` digits and gives nothing when there is no digit at `pos`.
// The small limits the callers pass (4 and 2) also keep `value` far from overflow.
std::optional<std::int64_t> vesko_digits(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  const std::size_t start = pos;
  std::int64_t value = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

// Midnight UTC of a "YYYY-MM-DD" text (one-digit months and days accepted).
std::optional<UtcDateTime> vesko_date_midnight(std::string_view text) {
  std::size_t pos = 0;
  const auto year = vesko_digits(text, pos, 4);
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto month = vesko_digits(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto day = vesko_digits(text, pos, 2);
  // The whole text must be used up, so "2024-01-05T14:30:00Z" gives nothing here and vesko_dates
  // can go on to try it as an RFC 3339 time.
  if (!day || pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // Digits alone do not make a date: without this check 2023-02-30 would roll over to 2 March in
  // the conversion below.
  if (!ymd.ok()) return std::nullopt;
  return UtcDateTime{std::chrono::sys_days(ymd)};
}

// The first `n` characters (UTF-8 sequences) of a text.
std::string_view vesko_first_chars(std::string_view text, std::size_t n) {
  // Each round takes one lead byte and the continuation bytes (10xxxxxx) after it, so the cut does
  // not split a character. A shorter text comes back whole.
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < n && pos < text.size(); ++chars) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

// Rounds down rather than towards zero, so 1969-12-31 18:00 stays on its own day instead of moving
// to 1970-01-01.
UtcDateTime vesko_day_of(UtcDateTime t) { return std::chrono::floor<std::chrono::days>(t); }

// The bar time of every row of the "date" column.
std::vector<UtcDateTime> vesko_dates(const parquet::Column& column, bool intraday) {
  const std::size_t rows = column.size();
  // The typed loops below read values without looking at nulls, so nulls are ruled out first. One
  // null date therefore fails the whole file, even in a row whose prices are null too.
  for (std::size_t row = 0; row < rows; ++row) {
    if (column.is_null(row)) vesko_fail("Missing date");
  }
  std::vector<UtcDateTime> out;
  out.reserve(rows);
  switch (column.type()) {
    case parquet::ColumnType::Utf8: {
      for (std::size_t row = 0; row < rows; ++row) {
        const std::string_view text = column.bytes_at(row);
        if (!intraday) {
          const std::string_view day = vesko_first_chars(text, 10);
          const std::optional<UtcDateTime> midnight = vesko_date_midnight(day);
          if (!midnight) vesko_fail("Failed to parse date: " + std::string(day));
          out.push_back(*midnight);
          continue;
        }
        // A plain date in an intraday file stands for midnight; any other text has to be a full
        // RFC 3339 time.
        std::optional<UtcDateTime> t = vesko_date_midnight(text);
        if (!t) t = parse_rfc3339(text);
        if (!t) vesko_fail("Failed to parse date: " + std::string(text));
        out.push_back(*t);
      }
      return out;
    }
    case parquet::ColumnType::Date: {
      for (const std::int32_t days : column.int32_values()) {
        out.push_back(UtcDateTime{std::chrono::sys_days(std::chrono::days(days))});
      }
      return out;
    }
    case parquet::ColumnType::Timestamp: {
      // Milliseconds unless the column says otherwise. For microseconds to_nanos is 1'000'000'000
      // / 1'000'000 = 1000, for nanoseconds it is 1.
      std::int64_t per_second = 1000;
      if (column.time_unit() == parquet::TimeUnit::Micros) per_second = 1'000'000;
      if (column.time_unit() == parquet::TimeUnit::Nanos) per_second = 1'000'000'000;
      const std::int64_t to_nanos = 1'000'000'000 / per_second;
      for (const std::int64_t value : column.int64_values()) {
        std::int64_t nanos = 0;
        // Signed overflow is undefined, and 64-bit nanoseconds end in the year 2262, so a later
        // millisecond or microsecond value is refused here.
        if (__builtin_mul_overflow(value, to_nanos, &nanos)) vesko_fail("Invalid datetime");
        const UtcDateTime t{std::chrono::nanoseconds(nanos)};
        out.push_back(intraday ? t : vesko_day_of(t));
      }
      return out;
    }
    default:
      vesko_fail("Unsupported date dtype: " + column.type_name());
  }
}

// One optional value per row of a nullable f64 column.
struct VeskoDoubles {
  // Borrowed from the table, like the span. Ask present(row) before using values[row], since the
  // slot of a null row holds no price.
  const parquet::Column* column;
  std::span<const double> values;
  bool present(std::size_t row) const { return !column->is_null(row); }
};

VeskoDoubles vesko_doubles(const parquet::Table& table, std::string_view name) {
  const parquet::Column& column = vesko_column(table, name);
  return {&column, vesko_frame_call([&] { return column.float64_values(); })};
}

}  // namespace

std::vector<PriceRecord> records_from_single_parquet(std::string_view symbol, std::span<const std::uint8_t> bytes,
                                                     bool intraday) {
  // Declared outside the try block because the column references and spans taken below point into
  // it until the records are built.
  parquet::Table table;
  try {
    table = parquet::read_parquet(bytes);
  } catch (const parquet::ParquetError& e) {
    vesko_fail(std::string("Failed to read single parquet bytes: ") + e.what());
  }
  // Dates come before the price columns, so a file without rows is reported as such even if price
  // columns are missing.
  const std::vector<UtcDateTime> dates = vesko_dates(vesko_column(table, "date"), intraday);
  if (dates.empty()) vesko_fail("No rows returned for symbol: " + std::string(symbol));

  const VeskoDoubles open = vesko_doubles(table, "open");
  const VeskoDoubles high = vesko_doubles(table, "high");
  const VeskoDoubles low = vesko_doubles(table, "low");
  const VeskoDoubles close = vesko_doubles(table, "close");
  const parquet::Column& volume = vesko_column(table, "volume");
  // Volumes are taken as i64 or not at all; a floating-point column is an error, not rounded.
  if (volume.type() != parquet::ColumnType::Int64) {
    throw InterpreterError(FrameError("column \"volume\" holds " + volume.type_name() + " values, not i64"));
  }
  const std::span<const std::int64_t> volumes = volume.int64_values();
  const VeskoDoubles adj_close = vesko_doubles(table, "adj_close");

  std::vector<PriceRecord> records;
  records.reserve(dates.size());
  for (std::size_t row = 0; row < dates.size(); ++row) {
    if (!open.present(row) || !high.present(row) || !low.present(row) || !close.present(row)) continue;
    PriceRecord r;
    r.time = dates[row];
    r.open = open.values[row];
    r.high = high.values[row];
    r.low = low.values[row];
    r.close = close.values[row];
    r.volume = volume.is_null(row) ? 0 : volumes[row];
    // Falling back to the close makes the later ratio 1, so adjustment leaves such a row as it is.
    r.adj_close = adj_close.present(row) ? adj_close.values[row] : r.close;
    records.push_back(r);
  }
  if (records.empty()) vesko_fail("No usable rows returned for symbol: " + std::string(symbol));
  std::stable_sort(records.begin(), records.end(),
                   [](const PriceRecord& a, const PriceRecord& b) { return a.time < b.time; });
  return records;
}

// With close 200, adj_close 100 and open 196 the ratio is 0.5: open becomes 98 and close 100.
// Since close then equals adj_close, a second pass over finite prices changes nothing.
std::vector<PriceRecord> apply_adjustment_to_prices(std::vector<PriceRecord> records, AdjustType adjust) {
  if (adjust == AdjustType::None) return records;
  for (PriceRecord& r : records) {
    // A zero close would make the ratio infinite or NaN; the row stays in the list with its prices
    // untouched.
    if (r.close == 0) continue;
    const double ratio = r.adj_close / r.close;
    r.open *= ratio;
    r.high *= ratio;
    r.low *= ratio;
    r.close = r.adj_close;
  }
  return records;
}

// Turns rows into columns in the order given. `adjust` is just passed on and no price is scaled
// here, so apply_adjustment_to_prices has to run first with the same value.
SharedTickerData ticker_data_from_records(const std::vector<PriceRecord>& records, BarSize bar_size,
                                          AdjustType adjust) {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::vector<UtcDateTime> dates;
  for (std::vector<double>* column : {&open, &high, &low, &close}) column->reserve(records.size());
  volume.reserve(records.size());
  dates.reserve(records.size());
  for (const PriceRecord& r : records) {
    open.push_back(r.open);
    high.push_back(r.high);
    low.push_back(r.low);
    close.push_back(r.close);
    volume.push_back(r.volume);
    dates.push_back(r.time);
  }
  return TickerData::from_lists(std::move(open), std::move(high), std::move(low), std::move(close), std::move(volume),
                                dates, bar_size, adjust);
}

}  // namespace zir
