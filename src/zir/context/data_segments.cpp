// The session-segment layout of the indicator engine, kept in step with the
// current bars and the segment options.
#include <utility>

#include "zir/context/data_side.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

ta::OptionValue to_option_value(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer;
  if (const double* number = value.get_if<double>()) return *number;
  if (const bool* flag = value.get_if<bool>()) return *flag;
  return ta::OtherOptionValue{};
}

}  // namespace

std::optional<std::string> DataSide::active_segment_timezone() const {
  const std::optional<std::string> request_zone =
      current_request_ ? current_request_->timezone : std::optional<std::string>();
  if (current_ticker_) return session_zone(*current_ticker_, request_zone);
  return request_zone;
}

void DataSide::refresh_ta_segment_layout() {
  const ta::OptionLookup options = [this](std::string_view name) -> std::optional<ta::OptionValue> {
    const Value* value = get_option(name);
    if (value == nullptr) return std::nullopt;
    return to_option_value(*value);
  };
  // The context's own options decide; an option the segment engine refused
  // when it was set must fail here too.
  (void)ta::lookback_days_from_options(options);
  if (!current_data_) {
    segmentation_.refresh(nullptr, std::nullopt);
    ta_.set_segment_layout(nullptr);
    layout_behind_options_ = false;
    return;
  }
  (void)ta::SegmentPolicy::from_options(options);
  const std::optional<std::string> zone = active_segment_timezone();
  const BarColumns& data = *current_data_;
  const ta::SessionBars bars{data.dates, data.open, data.close, data.presence_mask, data.bar_size};
  segmentation_.refresh(&bars, zone ? std::optional<std::string_view>(*zone) : std::nullopt);
  ta_.set_segment_layout(segmentation_.layout());
  layout_behind_options_ = false;
}

void DataSide::refresh_layout_quietly() noexcept {
  try {
    refresh_ta_segment_layout();
  } catch (const std::exception&) {
    // The previous layout stays; indicators ignore a layout built for
    // another bar count.
  }
}

void DataSide::sync_segment_options() {
  ta::SessionSegmentation fresh;
  if (options_ == nullptr) {
    segmentation_ = std::move(fresh);
    return;
  }
  for (const auto& [name, value] : *options_) {
    if (!ta::is_segment_option(name)) continue;
    try {
      fresh.set_option(name, to_option_value(value), nullptr, std::nullopt);
    } catch (const std::exception&) {
      // Refused: refresh_ta_segment_layout reports it from the options.
    }
  }
  segmentation_ = std::move(fresh);
}

}  // namespace zir
