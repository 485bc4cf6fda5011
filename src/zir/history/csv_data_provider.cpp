#include "zir/history/csv_data_provider.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "common/codec/debug_writer.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/csv_bar_header.h"
#include "zir/history/csv_bar_reader.h"
#include "zir/history/csv_fields.h"
#include "zir/history/csv_records.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

const std::string& plain_symbol(const Ticker& ticker) {
  const std::string* symbol = ticker.if_symbol();
  if (symbol == nullptr) throw InterpreterError::runtime("Unsupported contract type for CSV provider");
  return *symbol;
}

// A symbol names one file inside its bar-size directory; anything that could
// step outside the data directory is refused.
void check_symbol_stays_inside(const std::string& symbol) {
  if (symbol.find('/') == std::string::npos && symbol.find('\\') == std::string::npos &&
      symbol.find("..") == std::string::npos && symbol.find('\0') == std::string::npos) {
    return;
  }
  std::string message = "Invalid symbol for CSV provider: ";
  quenlor::codec::append_debug_text(message, symbol);
  message.append(" (a symbol must not contain path separators, \"..\" or NUL)");
  throw InterpreterError::runtime(std::move(message));
}

std::string system_error_text(int error) { return std::strerror(error); }

// The reader's texts end in "(line N)"; the file goes in front of the line.
[[noreturn]] void fail_record(std::string what, const std::filesystem::path& path) {
  constexpr std::string_view kLine = "(line ";
  if (const std::size_t at = what.rfind(kLine); at != std::string::npos && what.ends_with(')')) {
    what.insert(at + 1, path.string() + " ");
  } else {
    what += " (" + path.string() + ")";
  }
  throw InterpreterError::runtime("Failed to read CSV record: " + what);
}

// How much of a field that does not parse an error quotes.
constexpr std::size_t kQuotedFieldBytes = 40;

// A field that does not parse: what the parser says, the field as written
// (cut short), and where it stands, with a word on how the columns were
// found when the header did not name them.
[[noreturn]] void fail_field(const char* what, const std::string& detail, std::string_view field,
                             const std::filesystem::path& path, std::size_t line, std::size_t column,
                             const std::vector<std::string>& header, bool by_name) {
  std::string message = std::string("Failed to parse ") + what + ": " + detail + ", got ";
  std::string_view shown = field;
  if (shown.size() > kQuotedFieldBytes) {
    std::size_t cut = kQuotedFieldBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    shown = shown.substr(0, cut);
  }
  quenlor::codec::append_debug_text(message, shown);
  if (shown.size() < field.size()) message.append("...");
  message += " (" + path.string() + " line " + std::to_string(line) + ", column " + std::to_string(column + 1);
  if (const std::string_view name = history::header_name(header, column); !name.empty()) {
    message.append(" ");
    quenlor::codec::append_debug_text(message, name);
  }
  message.append(")");
  if (!by_name) message.append("; ").append(history::kReadByPositionNote);
  throw InterpreterError::runtime(std::move(message));
}

[[noreturn]] void fail_header(const std::filesystem::path& path, const std::string& what, std::size_t line) {
  throw InterpreterError::runtime("Invalid CSV header in " + path.string() + ": " + what + " (line " +
                                  std::to_string(line) + ")");
}

[[noreturn]] void fail_order(const std::filesystem::path& path, UtcDateTime time, std::size_t line,
                             UtcDateTime previous, std::size_t previous_line) {
  if (time == previous) {
    throw InterpreterError::runtime("Duplicate bar time in " + path.string() + ": line " + std::to_string(line) +
                                    " repeats the time " + format_rfc3339_utc(time) + " of line " +
                                    std::to_string(previous_line));
  }
  throw InterpreterError::runtime("Bar times out of order in " + path.string() + ": line " + std::to_string(line) +
                                  " has " + format_rfc3339_utc(time) + ", before " + format_rfc3339_utc(previous) +
                                  " on line " + std::to_string(previous_line));
}

// The series of the columns read, without copying them.
SharedTickerData wrap_columns(std::vector<double> open, std::vector<double> high, std::vector<double> low,
                              std::vector<double> close, std::vector<std::int64_t> volume,
                              std::vector<std::int64_t> seconds, const DataRequest& request) {
  Array dates;
  Array columns[5];
  try {
    dates = Array::from_vector(std::move(seconds));
    columns[0] = Array::from_vector(std::move(open));
    columns[1] = Array::from_vector(std::move(high));
    columns[2] = Array::from_vector(std::move(low));
    columns[3] = Array::from_vector(std::move(close));
    columns[4] = Array::from_vector(std::move(volume));
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
  return TickerData::from_tensors(std::move(columns[0]), std::move(columns[1]), std::move(columns[2]),
                                  std::move(columns[3]), std::move(columns[4]), std::move(dates), request.bar_size,
                                  request.adjust_type);
}

}  // namespace

CsvDataProvider::CsvDataProvider(std::filesystem::path data_directory, std::size_t cache_capacity)
    : data_directory_(std::move(data_directory)), cache_(cache_capacity) {}

void CsvDataProvider::load_index(const MarketIndex& index, const std::vector<std::string>& symbols) {
  std::vector<Ticker> tickers;
  tickers.reserve(symbols.size());
  for (const std::string& symbol : symbols) tickers.push_back(Ticker::symbol(symbol));
  indices_.insert_or_assign(index, std::move(tickers));
}

std::string CsvDataProvider::bar_size_directory(BarSize bar_size) {
  std::string name = bar_size.to_string();
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

std::filesystem::path CsvDataProvider::series_path(const std::string& symbol, BarSize bar_size) const {
  check_symbol_stays_inside(symbol);
  return data_directory_ / bar_size_directory(bar_size) / (symbol + ".csv");
}

SharedTickerData CsvDataProvider::get_ticker_data(const DataRequest& request) const {
  const std::string* plain = request.ticker.if_symbol();
  const quenlor::log::Span span(quenlor::log::Level::info, "csv_get_ticker_data",
                                {{"symbol", plain != nullptr ? std::string_view(*plain) : std::string_view("unknown")}});
  {
    const std::lock_guard lock(cache_mutex_);
    if (const SharedTickerData* cached = cache_.find(request)) return *cached;
  }
  const std::string& symbol = plain_symbol(request.ticker);
  SharedTickerData loaded = load_series(request, symbol);
  // The file is read without the lock, so an equal request may have been
  // stored meanwhile; the first one stored is the answer for both.
  const std::lock_guard lock(cache_mutex_);
  return cache_.insert(request, std::move(loaded));
}

SharedTickerData CsvDataProvider::load_series(const DataRequest& request, const std::string& symbol) const {
  const std::filesystem::path path = series_path(symbol, request.bar_size);
  File file;
  {
    const quenlor::log::Span span(quenlor::log::Level::info, "io", {{"stage", "read_csv"}, {"path", path.string()}});
    file.reset(std::fopen(path.c_str(), "rb"));
  }
  if (!file) {
    throw InterpreterError::runtime("Failed to open CSV file: " + system_error_text(errno) + ": " +
                                    path.string());
  }
  history::BarRecordReader reader([&file](char* buffer, std::size_t capacity) {
    const std::size_t read = std::fread(buffer, 1, capacity, file.get());
    if (read == 0 && std::ferror(file.get())) throw history::CsvReadError(system_error_text(errno));
    return read;
  });

  // Room for every row the file can hold, so that the columns never move
  // while they grow: a row is at least as long as the shortest row met
  // first, and pages reserved but never written cost no memory.
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::vector<std::int64_t> seconds;
  std::span<const std::string_view> fields;
  std::size_t line = 0;
  std::string error;
  // Daily and coarser bars are dates: a date alone is midnight UTC.
  history::BarFieldParser parse(!request.bar_size.is_intraday());
  try {
    if (!reader.next(fields, line)) fail_header(path, std::string("the file is empty; ") + history::kBarHeaderRule, 1);
    const std::vector<std::string> header(fields.begin(), fields.end());
    const std::optional<history::BarLayout> layout = history::find_bar_layout(header, error);
    if (!layout) fail_header(path, error, line);
    const history::BarColumns* columns = &layout->columns;
    const auto fail_at = [&](const char* what, std::size_t column) {
      fail_field(what, error, fields[column], path, line, column, header, layout->by_name);
    };
    const std::size_t time_column = columns->time;
    const std::size_t open_column = columns->open;
    const std::size_t high_column = columns->high;
    const std::size_t low_column = columns->low;
    const std::size_t close_column = columns->close;
    const std::size_t volume_column = columns->volume;
    const std::size_t header_fields = header.size();
    // The window in whole seconds: a time of whole seconds lies before the
    // start when it lies before the start's next whole second, after the
    // end when after the end's last whole second.
    using Seconds = std::chrono::seconds;
    const std::int64_t first_second = std::chrono::ceil<Seconds>(request.start_date).time_since_epoch().count();
    const std::int64_t last_second = std::chrono::floor<Seconds>(request.end_date).time_since_epoch().count();
    const auto utc = [](std::int64_t seconds) { return UtcDateTime(std::chrono::seconds(seconds)); };
    bool any_previous = false;
    std::int64_t previous_time = 0;
    std::size_t previous_line = 0;
    bool reserved = false;
    history::BarFieldParser::PriceForm open_form, high_form, low_form, close_form;
    history::BarFieldParser::VolumeForm volume_form;
    while (reader.next(fields, line)) {
      if (fields.size() != header_fields) {
        fail_record("found record with " + std::to_string(fields.size()) + " fields, but the header has " +
                        std::to_string(header_fields) + " (line " + std::to_string(line) + ")",
                    path);
      }
      if (!reserved) {
        reserved = true;
        std::error_code size_error;
        const std::uintmax_t file_bytes = std::filesystem::file_size(path, size_error);
        std::size_t row_bytes = fields.size();  // separators and line end
        for (const std::string_view field : fields) row_bytes += field.size();
        // Later rows may be shorter than the first, by a quarter at most
        // where prices keep their magnitude; more rows only cost a move.
        row_bytes -= row_bytes / 4;
        if (!size_error && file_bytes / row_bytes < (std::size_t{1} << 28)) {
          const std::size_t rows = static_cast<std::size_t>(file_bytes / row_bytes) + 1;
          for (std::vector<double>* target : {&open, &high, &low, &close}) target->reserve(rows);
          volume.reserve(rows);
          seconds.reserve(rows);
        }
      }
      std::int64_t time = 0;
      if (!parse.seconds(fields[time_column], time, error)) fail_at("date", time_column);
      // Bars follow each other in time; a row out of order or repeated is a
      // damaged or merged file, whichever side of the window it lies.
      if (any_previous && time <= previous_time) fail_order(path, utc(time), line, utc(previous_time), previous_line);
      any_previous = true;
      previous_time = time;
      previous_line = line;
      if (time < first_second || time > last_second) continue;
      double open_price = 0, high_price = 0, low_price = 0, close_price = 0;
      std::int64_t count = 0;
      if (!parse.price(fields[open_column], open_price, error, open_form)) fail_at("float", open_column);
      if (!parse.price(fields[high_column], high_price, error, high_form)) fail_at("float", high_column);
      if (!parse.price(fields[low_column], low_price, error, low_form)) fail_at("float", low_column);
      if (!parse.price(fields[close_column], close_price, error, close_form)) fail_at("float", close_column);
      if (!parse.volume(fields[volume_column], count, error, volume_form)) fail_at("float", volume_column);
      seconds.push_back(time);
      open.push_back(open_price);
      high.push_back(high_price);
      low.push_back(low_price);
      close.push_back(close_price);
      volume.push_back(count);
    }
  } catch (const history::CsvReadError& read_error) {
    fail_record(read_error.what(), path);
  }
  return wrap_columns(std::move(open), std::move(high), std::move(low), std::move(close), std::move(volume),
                      std::move(seconds), request);
}

std::vector<Ticker> CsvDataProvider::get_index_tickers(const MarketIndex& index) const {
  const auto found = indices_.find(index);
  if (found == indices_.end()) throw InterpreterError::runtime("Index not found: " + index.diagnostic());
  return found->second;
}

std::vector<Ticker> CsvDataProvider::get_watchlist_tickers(const std::string& name) const {
  const auto found = watchlists_.find(name);
  if (found == watchlists_.end()) throw InterpreterError::runtime("Watchlist not found: " + name);
  return found->second;
}

std::pair<UtcDateTime, UtcDateTime> CsvDataProvider::get_ticker_date_range(const Ticker& ticker) const {
  throw InterpreterError::runtime("CSV provider keeps no date range for " + ticker.to_string());
}

bool CsvDataProvider::has_ticker_data(const Ticker& ticker, BarSize bar_size) const {
  const std::filesystem::path path = series_path(plain_symbol(ticker), bar_size);
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::vector<MarketIndex> CsvDataProvider::get_available_indices() const noexcept {
  std::vector<MarketIndex> out;
  out.reserve(indices_.size());
  for (const auto& entry : indices_) out.push_back(entry.first);
  return out;
}

std::vector<std::string> CsvDataProvider::get_available_watchlists() const noexcept {
  std::vector<std::string> out;
  out.reserve(watchlists_.size());
  for (const auto& entry : watchlists_) out.push_back(entry.first);
  return out;
}

std::size_t CsvDataProvider::cached_series_count() const {
  const std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

}  // namespace zir
