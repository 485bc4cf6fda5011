#pragma once
// Look-ahead causes and the taints that carry them through a script.
//
// A taint is copied and merged at every expression, so it holds no text: a
// cause names its script line (and, for a call too deep to follow, a view of
// the called name in the script or its syntax tree), a trace step is a line
// number. The analysis turns them into the report's texts only when a taint
// reaches a sink.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // The finding's source expr when it is not the cause's line: the called
  // name for a call too deep to follow. Views the script or its syntax tree,
  // which outlive the analysis.
  std::string_view name;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string_view rule;  // static text
  // For an element read through a loop's variable (C[i + 1]): that variable
  // as the script spells it, a view of the syntax tree. The shift counts
  // from the element the variable indexes in the same iteration.
  std::string_view loop_variable;

  bool operator==(const TaintSource&) const = default;
};

// A cause as a taint holds it: its number in the analysis's table of causes.
// Equal causes get the same number, so taints compare and merge numbers.
using SourceId = std::uint32_t;

class SourceTable {
 public:
  SourceId intern(const TaintSource& source);
  const TaintSource& operator[](SourceId id) const { return sources_[id]; }

 private:
  struct Hash {
    std::size_t operator()(const TaintSource& source) const;
  };
  std::vector<TaintSource> sources_;
  std::unordered_map<TaintSource, SourceId, Hash> ids_;
};

// The causes a value may carry (their numbers in the analysis's table) and
// the lines it passed through (a trace step is its line; the step's text is
// that line of the script).
//
// Both lists are shared, never changed while shared: a copy of a taint (a
// variable read, a value assigned on, a journal's earlier value) holds the
// same lists, and a merge that adds nothing keeps them. Only a merge that
// adds an entry to a list another taint also holds copies that list. So a
// script that copies one long taint into thousands of variables holds one
// list, not one per variable.
class Taint {
 public:
  // A script that folds thousands of look-ahead causes into one value would
  // otherwise make every copy, merge and report of it quadratic; beyond
  // these sizes further causes and steps are dropped and the taint is marked.
  static constexpr std::size_t kMaxSources = 64;
  static constexpr std::size_t kMaxTraceSteps = 64;

  static Taint with_source(SourceId source, std::size_t step_line);

  const std::vector<SourceId>& sources() const { return sources_ ? *sources_ : empty_sources(); }
  const std::vector<std::size_t>& trace() const { return trace_ ? *trace_ : empty_trace(); }  // lines
  bool capped() const { return capped_; }  // some cause or step was dropped

  bool live() const { return sources_ && !sources_->empty(); }
  // Appends the other taint's sources and steps that are not here yet, in
  // its order (up to the size limits).
  void merge(const Taint& other);
  void merge(Taint&& other);
  // Appends a trace step unless an equal one is already there.
  void add_step(std::size_t line);
  // The same trace and mark with other causes in place of these.
  Taint with_sources(std::vector<SourceId> sources) const;

  bool operator==(const Taint& other) const;

 private:
  static const std::vector<SourceId>& empty_sources();
  static const std::vector<std::size_t>& empty_trace();

  std::shared_ptr<const std::vector<SourceId>> sources_;
  std::shared_ptr<const std::vector<std::size_t>> trace_;
  bool capped_ = false;
};

}  // namespace zir::doctor
