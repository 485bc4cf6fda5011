/*
 * Keeps the segment options and the shared layout derived from them. A new option is checked,
 * stored, then handed with the bars to the static build; a bar change goes straight to build.
 * Layouts are replaced whole, never edited in place.
 */
#include "zir/ta/session_segmentation.h"

#include "zir/error/interpreter_error.h"

namespace zir::ta {

// The result captures `this`, so it must not outlive the object; it reads the options as they
// stand at each call.
OptionLookup SessionSegmentation::lookup() const {
  return [this](std::string_view name) { return option(name); };
}

std::optional<OptionValue> SessionSegmentation::option(std::string_view name) const {
  const auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

SegmentPolicy SessionSegmentation::policy() const { return SegmentPolicy::from_options(lookup()); }

std::uint64_t SessionSegmentation::lookback_days() const {
  return lookback_days_from_options(lookup());
}

std::shared_ptr<const SegmentLayout> SessionSegmentation::build(
    const OptionLookup& options, const SessionBars* bars,
    std::optional<std::string_view> zone_name) {
  // Read before the null test, so a rejected lookback throws even when there are no bars.
  const std::uint64_t days = lookback_days_from_options(options);
  if (!bars) return nullptr;
  const SegmentPolicy policy = SegmentPolicy::from_options(options);
  std::optional<SegmentLayout> layout = build_segment_layout(*bars, policy, zone_name);
  if (!layout) return nullptr;
  layout->set_lookback_days(days);
  return std::make_shared<const SegmentLayout>(std::move(*layout));
}

void SessionSegmentation::set_option(std::string_view name, const OptionValue& value,
                                     const SessionBars* bars,
                                     std::optional<std::string_view> zone_name) {
  if (!is_segment_option(name)) return;
  // Check the options as they would stand with the new value.
  const OptionLookup candidate = [&](std::string_view key) -> std::optional<OptionValue> {
    // The new value hides the stored one, and other names fall through to the options in force.
    if (key == name) return value;
    return option(key);
  };
  (void)lookback_days_from_options(candidate);
  (void)SegmentPolicy::from_options(candidate);
  // Stored only after both checks return, so a throw above leaves the options untouched.
  options_.insert_or_assign(std::string(name), value);
  try {
    layout_ = build(lookup(), bars, zone_name);
  } catch (const InterpreterError&) {
    // The option is valid and in force; malformed bars keep the old layout.
  }
}

void SessionSegmentation::refresh(const SessionBars* bars,
                                  std::optional<std::string_view> zone_name) {
  // The assignment runs only if build returns, so a throw reaches the caller with the old layout
  // still in place.
  layout_ = build(lookup(), bars, zone_name);
}

}  // namespace zir::ta
