#pragma once
// Where the instrument reference data reports what it could not use (an
// unreadable symbol index, a refused file). Lookups never fail; these
// warnings are how a user learns why an instrument fell back to its
// defaults.
//
// The default sink is the process log (a warning line); tests install their
// own sink to see what was said.

#include <functional>
#include <string_view>

namespace zir {

using InstrumentWarningSink = std::function<void(std::string_view message)>;

// Replaces the sink; an empty function restores the default. Returns the
// sink it replaced (empty when that was the default).
InstrumentWarningSink set_instrument_warning_sink(InstrumentWarningSink sink);

// Hands the message to the current sink. Safe from any thread; a sink that
// throws is ignored.
void warn_instruments(std::string_view message) noexcept;

}  // namespace zir
