#pragma once

// The segment options of a run and the layout built from them: the part of
// an evaluation context that decides where its indicators restart.
//
// Segment options are validated when they are set, together with the other
// segment options already in force, so an invalid value is reported at once
// and never lingers to fail a later, unrelated change of the bars.
//
// Errors: InterpreterError (invalid-arguments kind naming the option; array
// errors of malformed bars wrapped).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zir/ta/segment_layout.h"
#include "zir/ta/segment_policy.h"
#include "zir/ta/session_boundaries.h"

namespace zir::ta {

class SessionSegmentation {
 public:
  // Sets a run option. Options other than the segment options change
  // nothing here. An invalid segment option throws and leaves both the
  // options and the layout as they were. A valid one is kept and the layout
  // rebuilt for `bars` (none: no current data, the layout is cleared); a
  // failure of that rebuild keeps the previous layout and is not reported,
  // as the option itself is in force.
  void set_option(std::string_view name, const OptionValue& value, const SessionBars* bars,
                  std::optional<std::string_view> zone_name);

  // Rebuilds the layout after a change of the current bars (none: clears
  // it). On failure throws and keeps the previous layout.
  void refresh(const SessionBars* bars, std::optional<std::string_view> zone_name);

  // The layout in force, or null; shared with the indicator engine.
  std::shared_ptr<const SegmentLayout> layout() const { return layout_; }
  SegmentPolicy policy() const;
  std::uint64_t lookback_days() const;
  std::optional<OptionValue> option(std::string_view name) const;

 private:
  static std::shared_ptr<const SegmentLayout> build(const OptionLookup& options,
                                                    const SessionBars* bars,
                                                    std::optional<std::string_view> zone_name);
  OptionLookup lookup() const;

  std::map<std::string, OptionValue, std::less<>> options_;
  std::shared_ptr<const SegmentLayout> layout_;
};

}  // namespace zir::ta
