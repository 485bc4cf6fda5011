// The data part of a run's context: construction, the options it reads,
// the current-bars slot, the script's reassigned prices and the
// regular-trading-hours and adjustment rules of requests.
#include "zir/context/data_side.h"

#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {

DataSide::DataSide(std::shared_ptr<DataProvider> provider, Device device) noexcept
    : device_(device), provider_(std::move(provider)) {}

const Value* DataSide::get_option(std::string_view name) const {
  if (options_ == nullptr) return nullptr;
  auto found = options_->find(name);
  return found == options_->end() ? nullptr : &found->second;
}

void DataSide::on_option_set(std::string_view name) {
  const bool segment_option = ta::is_segment_option(name);
  if (segment_option) sync_segment_options();
  // The intraday session options take effect at once; a layout that cannot
  // be built keeps the old one (the option itself is stored). The layout is
  // built from the bars, the ticker's session zone and the segment options
  // alone: any other option (every run sets its own id) leaves it as it is,
  // unless the options were replaced since it was built.
  if (segment_option || layout_behind_options_) refresh_layout_quietly();
}

void DataSide::on_options_replaced() {
  // The layout in force stays until the next rebuild, which must then see
  // the replaced options.
  sync_segment_options();
  layout_behind_options_ = true;
}

void DataSide::shadow_price(ReservedVariable variable, Value value) {
  std::erase_if(price_shadows_, [variable](const auto& pair) { return pair.first == variable; });
  price_shadows_.emplace_back(variable, std::move(value));
}

// --- Current bars ---------------------------------------------------------------------

void DataSide::install_current_data(std::shared_ptr<const BarColumns> data, std::optional<std::string> ticker_text) {
  replace_current_data(std::move(data));
  set_ticker_identity(ticker_text ? std::optional<Ticker>(Ticker::symbol(std::move(*ticker_text))) : std::nullopt);
  current_tickers_.reset();
  current_request_.reset();
  price_shadows_.clear();
  refresh_layout_quietly();
}

void DataSide::replace_current_data(std::shared_ptr<const BarColumns> data) noexcept {
  current_data_ = std::move(data);
  writable_data_ = nullptr;
}

void DataSide::set_ticker_identity(std::optional<Ticker> ticker) {
  current_ticker_text_ = ticker ? std::optional<std::string>(ticker->to_string()) : std::nullopt;
  current_ticker_hash_ = current_ticker_text_ ? hash_name(*current_ticker_text_) : 0;
  ticker_version_.renew();
  current_ticker_ = std::move(ticker);
}

void DataSide::clear_current_data() { install_current_data(nullptr, std::nullopt); }

BarColumns& DataSide::writable_data() {
  // Copy on write: the installed bars may be shared with a cache or with
  // other contexts, which must never see this run's signals.
  if (writable_data_ == nullptr || current_data_.use_count() > 1) {
    auto copy = std::make_shared<BarColumns>(*current_data_);
    writable_data_ = copy.get();
    current_data_ = std::move(copy);
  }
  return *writable_data_;
}

const BarColumns& DataSide::require_data(const char* message) const {
  if (!current_data_) throw InterpreterError::runtime(message);
  return *current_data_;
}

bool DataSide::use_rth_for(const std::optional<Ticker>& ticker, BarSize bar_size) const {
  if (ticker && ticker->is_futures()) return false;
  if (const Value* override_value = get_option("__use_rth_override")) {
    if (const bool* flag = override_value->get_if<bool>()) return *flag;
  }
  return !bar_size.is_intraday();
}

bool DataSide::resolve_use_rth(BarSize bar_size) const { return use_rth_for(current_ticker_, bar_size); }

AdjustType DataSide::backtest_adjust_type() const {
  const Value* option = get_option("__adjust_type_override");
  const std::int64_t* code = option == nullptr ? nullptr : option->get_if<std::int64_t>();
  if (code == nullptr) return AdjustType::Split;
  if (*code == 0) return AdjustType::None;
  if (*code == 2) return AdjustType::SplitAndDividend;
  return AdjustType::Split;
}

}  // namespace zir
