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

Taint Taint::with_source(TaintSource source, DoctorTraceStep step) {
  Taint taint;
  taint.sources.push_back(std::move(source));
  taint.trace.push_back(std::move(step));
  return taint;
}

void Taint::merge(Taint other) {
  if (other.capped) capped = true;
  for (TaintSource& source : other.sources) {
    if (std::find(sources.begin(), sources.end(), source) != sources.end()) continue;
    if (sources.size() >= kMaxSources) {
      capped = true;
      break;
    }
    sources.push_back(std::move(source));
  }
  for (DoctorTraceStep& step : other.trace) add_step(std::move(step));
}

void Taint::add_step(DoctorTraceStep step) {
  if (std::find(trace.begin(), trace.end(), step) != trace.end()) return;
  if (trace.size() >= kMaxTraceSteps) {
    capped = true;
    return;
  }
  trace.push_back(std::move(step));
}

}  // namespace zir::doctor
