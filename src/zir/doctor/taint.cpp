#include "zir/doctor/taint.h"

#include <algorithm>
#include <utility>

namespace zir::doctor {

std::string_view to_string(LeakKind kind) {
  switch (kind) {
    case LeakKind::Shift:
      return "Shift";
    case LeakKind::Repaint:
      return "Repaint";
    case LeakKind::WholeSeries:
      return "WholeSeries";
    case LeakKind::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

Taint Taint::with_source(TaintSource source, std::size_t step_line) {
  Taint taint;
  taint.sources.push_back(source);
  taint.trace.push_back(step_line);
  return taint;
}

void Taint::merge(const Taint& other) {
  if (other.capped) capped = true;
  for (const TaintSource& source : other.sources) {
    if (std::find(sources.begin(), sources.end(), source) != sources.end()) continue;
    if (sources.size() >= kMaxSources) {
      capped = true;
      break;
    }
    sources.push_back(source);
  }
  for (const std::size_t step : other.trace) add_step(step);
}

void Taint::merge(Taint&& other) {
  // Merging into a clean value (the common case) is a move.
  if (sources.empty() && trace.empty() && !capped) {
    *this = std::move(other);
    return;
  }
  merge(static_cast<const Taint&>(other));
}

void Taint::add_step(std::size_t line) {
  if (std::find(trace.begin(), trace.end(), line) != trace.end()) return;
  if (trace.size() >= kMaxTraceSteps) {
    capped = true;
    return;
  }
  trace.push_back(line);
}

}  // namespace zir::doctor
