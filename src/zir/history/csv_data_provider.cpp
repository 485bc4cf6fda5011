#include "zir/history/csv_data_provider.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/codec/debug_writer.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "common/parallel/parallel.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/csv_bar_file.h"
#include "zir/history/csv_records.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace {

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

// A file of kPiecesFrom to kWholeFileBytes bytes is read whole, its rows
// in pieces of at least kPieceBytes side by side on the pool, a few for
// each of its threads, so that the threads that wake first take more
// pieces. A smaller file reads faster than the pool wakes; a larger one is
// read in one pass, in blocks, so as not to hold it twice in memory.
constexpr std::size_t kPiecesFrom = std::size_t{64} << 10;
constexpr std::size_t kWholeFileBytes = std::size_t{8} << 20;
constexpr std::size_t kPieceBytes = std::size_t{8} << 10;
constexpr std::size_t kPiecesPerThread = 4;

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
  // Only a regular file is read: a FIFO (or a link to one) would hold the
  // open until some writer came, and a device would never end.
  std::optional<quenlor::files::ReadableFile> file;
  {
    const quenlor::log::Span span(quenlor::log::Level::info, "io", {{"stage", "read_csv"}, {"path", path.string()}});
    try {
      file.emplace(quenlor::files::ReadableFile::open(path));
    } catch (const quenlor::files::FileError& failure) {
      throw InterpreterError::runtime("Failed to open CSV file: " + std::string(failure.what()) + ": " + path.string());
    }
  }
  std::uint64_t offset = 0;
  const history::CsvRecordReader::ReadBytes read = [&file, &offset](char* buffer, std::size_t capacity) {
    std::size_t got = 0;
    try {
      got = file->read_some(offset, std::span(reinterpret_cast<std::uint8_t*>(buffer), capacity));
    } catch (const quenlor::files::FileError& failure) {
      throw history::CsvReadError(failure.what());
    }
    offset += got;
    return got;
  };
  // The window in whole seconds: a time of whole seconds lies before the
  // start when it lies before the start's next whole second, after the end
  // when after the end's last whole second.
  using Seconds = std::chrono::seconds;
  const std::uintmax_t file_bytes = file->size();
  const history::BarFileRules rules{
      .path = path,
      .dates = !request.bar_size.is_intraday(),
      .first_second = std::chrono::ceil<Seconds>(request.start_date).time_since_epoch().count(),
      .last_second = std::chrono::floor<Seconds>(request.end_date).time_since_epoch().count(),
      .file_bytes = file_bytes};

  history::BarFileRows rows;
  // The pool is asked for its size only for a file it may read.
  const bool pieces = rules.file_bytes && file_bytes >= kPiecesFrom && file_bytes <= kWholeFileBytes &&
                      !quenlor::parallel::serial_on_this_thread();
  const std::size_t threads = pieces ? quenlor::parallel::default_concurrency() : 1;
  if (threads > 1) {
    // One byte more than the file holds tells whether it grew meanwhile:
    // then the rest is read after what is held.
    const std::size_t capacity = static_cast<std::size_t>(file_bytes) + 1;
    const auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t held = 0;
    bool whole = false;
    while (held < capacity) {
      const std::size_t got = read(bytes.get() + held, capacity - held);
      if (got == 0) {
        whole = true;
        break;
      }
      held += got;
    }
    rows = history::read_bar_file_in_pieces(std::string_view(bytes.get(), held), whole ? nullptr : read, rules,
                                            threads * kPiecesPerThread, kPieceBytes);
  } else {
    rows = history::read_bar_file(read, rules);
  }
  return wrap_columns(std::move(rows.open), std::move(rows.high), std::move(rows.low), std::move(rows.close),
                      std::move(rows.volume), std::move(rows.seconds), request);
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
