#pragma once
// The economic release calendar of the history services as the source of
// EconEvent's release dates in this program.
namespace zir_tool {

// Installs it as the process's EconCalendarSource; call once at start-up.
void install_econ_calendar_source();

}  // namespace zir_tool
