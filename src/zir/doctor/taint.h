#pragma once
// Look-ahead causes and the taints that carry them through a script.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zir/doctor/report.h"

namespace zir::doctor {

// The kind of a look-ahead cause; its name is the finding's class.
enum class LeakKind : std::uint8_t {
  Shift,        // Ref with a positive constant shift (payload: the net shift)
  Repaint,      // pivot functions that redraw past values
  WholeSeries,  // functions that read the last bar of the whole series
  Unknown,      // a shift that is not a constant, or calls nested too deep
};

std::string_view to_string(LeakKind kind);  // "Shift", "Repaint", ...

// One cause.
struct TaintSource {
  LeakKind kind = LeakKind::Unknown;
  std::int64_t shift = 0;  // net shift in bars, for LeakKind::Shift
  std::string snippet;     // the finding's source expr
  std::size_t line = 0;
  std::size_t column = 0;
  std::string_view rule;  // static text

  bool operator==(const TaintSource&) const = default;
};

// The causes a value may carry and the lines it passed through.
struct Taint {
  // A script that folds thousands of look-ahead causes into one value would
  // otherwise make every copy, merge and report of it quadratic; beyond
  // these sizes further causes and steps are dropped and the taint is marked.
  static constexpr std::size_t kMaxSources = 64;
  static constexpr std::size_t kMaxTraceSteps = 64;

  std::vector<TaintSource> sources;
  std::vector<DoctorTraceStep> trace;
  bool capped = false;  // some cause or step was dropped

  static Taint with_source(TaintSource source, DoctorTraceStep step);

  bool live() const { return !sources.empty(); }
  // Appends the other taint's sources and steps that are not here yet, in
  // its order (up to the size limits).
  void merge(Taint other);
  // Appends a trace step unless an equal one is already there.
  void add_step(DoctorTraceStep step);
};

}  // namespace zir::doctor
