// The evaluator's frame: the process-wide services it relies on,
// construction and clean-up, run ids, the source text and located errors,
// the top-level entry points and the bounds.
#include "zir/interpreter/interpreter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "common/ascii_case.h"
#include "zir/context/live_values.h"
#include "zir/error/array_error.h"
#include "zir/error/located_error.h"
#include "zir/error/stack_guard.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/interpreter_services.h"
#include "zir/parser/parser.h"

namespace zir {

// --- Process-wide services (interpreter_services.h) -------------------------------

namespace {

// Runs statements and expressions under bounds on nesting, work, stack and memory, and turns
// failures into located errors. run_statements passes each statement either to the chunked runner
// or to execute_statement, which goes through run_nested to execute_inner; exceptions thrown below
// are caught at the entry points and returned as failed results. The counters depth_, work_ and
// memory_check_at_ are shared along this path, and only an outermost call restarts the accounting.
// Function registry and run clean-up come from the interpreter's own services if set, otherwise
// from the process-wide slots. Source text should be set before running, since error excerpts are
// cut from it.
std::atomic<const FunctionRegistry*>& registry_slot() noexcept {
  static std::atomic<const FunctionRegistry*> slot{nullptr};
  return slot;
}

// The slot is a static inside a function, so it is ready on first use, even when a setter is
// called during the static initialisation of another source file.
std::atomic<BacktesterFactory>& factory_slot() noexcept {
  static std::atomic<BacktesterFactory> slot{nullptr};
  return slot;
}

std::atomic<RunCleanup>& cleanup_slot() noexcept {
  static std::atomic<RunCleanup> slot{nullptr};
  return slot;
}

}  // namespace

// Only the pointer is stored and ownership stays with the caller, so the registry must outlive
// every interpreter that may look it up. The atomic slot lets threads set and read it without a
// lock.
void set_default_function_registry(const FunctionRegistry* registry) noexcept { registry_slot().store(registry); }
const FunctionRegistry* default_function_registry() noexcept { return registry_slot().load(); }
void set_backtester_factory(BacktesterFactory factory) noexcept { factory_slot().store(factory); }
BacktesterFactory backtester_factory() noexcept { return factory_slot().load(); }
void set_run_cleanup(RunCleanup cleanup) noexcept { cleanup_slot().store(cleanup); }
RunCleanup run_cleanup() noexcept { return cleanup_slot().load(); }

// --- The evaluator ---------------------------------------------------------------

namespace {

// RUN_ID_COUNTER: shared by every evaluator of the process.
std::atomic<std::uint64_t>& run_id_counter() noexcept {
  // Counting starts at 1, so the first run gets id 1 rather than 0.
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

}  // namespace

ZirInterpreter::ZirInterpreter(ZirContext context, InterpreterServices services)
    : context_(std::move(context)), services_(services) {}

ZirInterpreter::ZirInterpreter(std::shared_ptr<DataProvider> provider, Device device, InterpreterServices services)
    : context_(std::move(provider), device), services_(services) {}

// Gives the clean-up hook each run id this interpreter allocated, in order of allocation. The
// process-wide hook is looked up now, not at construction, so one installed in the meantime is
// used.
ZirInterpreter::~ZirInterpreter() {
  const RunCleanup cleanup = services_.run_cleanup != nullptr ? services_.run_cleanup : run_cleanup();
  if (cleanup == nullptr) return;
  for (const std::uint64_t id : run_ids_) {
    try {
      cleanup(id);
    } catch (...) {
      // A failed clean-up must not keep the others from running.
    }
  }
}

// Looks the registry up on each call, so a newly installed default takes effect at once. The empty
// registry as last resort means callers need no null check.
const FunctionRegistry& ZirInterpreter::functions() const {
  if (services_.functions != nullptr) return *services_.functions;
  const FunctionRegistry* installed = default_function_registry();
  return installed != nullptr ? *installed : empty_function_registry();
}

void ZirInterpreter::set_source(std::string text) {
  // The parser skips byte-order marks at the start and places every node
  // from after them: the lines and columns of errors and spellings must
  // read the same text.
  const std::size_t marks = text.size() - strip_byte_order_marks(text).size();
  // With one three-byte mark before five bytes of script, the sizes are 8 and 5, so the first 3
  // bytes go. Without a mark the count is 0 and nothing is erased.
  text.erase(0, marks);
  source_ = std::move(text);
}

// fetch_add hands back the value before the increment, so two interpreters on different threads
// cannot receive the same id. The id is put in the context's options and also remembered for the
// destructor's clean-up.
std::uint64_t ZirInterpreter::allocate_run_id() {
  const std::uint64_t id = run_id_counter().fetch_add(1, std::memory_order_seq_cst);
  context_.set_option("__run_id", Value(static_cast<std::int64_t>(id)));
  run_ids_.push_back(id);
  return id;
}

// --- Entry points ---------------------------------------------------------------

StatementResult ZirInterpreter::execute_statement(const Statement& statement) {
  // Statements nested inside another find depth_ above 0 and go on counting against the work of
  // the outermost one instead of starting afresh.
  const bool top_level = depth_ == 0;
  if (top_level) start_top_level_work();
  try {
    std::optional<Value> value = run_nested(statement);
    // What the statement left in the variables is measured here, not only
    // inside the next statement.
    if (top_level) {
      // A statement that ran to its end can still be reported as failed here; the changes it made
      // to variables are not rolled back.
      if (std::optional<ZirError> error = memory_error_if_due(statement.location)) {
        return StatementResult::failure(std::move(*error));
      }
    }
    return StatementResult::success(std::move(value));
  } catch (ZirError& error) {
    // A ZirError already carries its own, more precise location and passes unchanged. The kinds
    // caught after it receive the location of the whole statement.
    return StatementResult::failure(std::move(error));
  } catch (InterpreterError& error) {
    return StatementResult::failure(convert_error(std::move(error), statement.location));
  } catch (ArrayError& error) {
    return StatementResult::failure(convert_error(InterpreterError(std::move(error)), statement.location));
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would otherwise catch bad_alloc as its
    // base class.
    return StatementResult::failure(runtime("Out of memory", std::nullopt, statement.location));
  } catch (const std::exception& error) {
    return StatementResult::failure(runtime(error.what(), std::nullopt, statement.location));
  }
}

// Catches the same errors as execute_statement, but calls eval directly, so depth_ does not change
// and no memory measurement follows.
ExpressionResult ZirInterpreter::evaluate_expression(const Expression& expression) {
  // Inside a running statement or call the current accounting continues; restarting it there would
  // let a script escape the work limit.
  if (depth_ == 0 && call_depth_ == 0) start_top_level_work();
  try {
    return ExpressionResult::success(eval(expression));
  } catch (ZirError& error) {
    return ExpressionResult::failure(std::move(error));
  } catch (InterpreterError& error) {
    return ExpressionResult::failure(convert_error(std::move(error), expression.location));
  } catch (ArrayError& error) {
    return ExpressionResult::failure(convert_error(InterpreterError(std::move(error)), expression.location));
  } catch (const std::bad_alloc&) {
    return ExpressionResult::failure(runtime("Out of memory", std::nullopt, expression.location));
  } catch (const std::exception& error) {
    return ExpressionResult::failure(runtime(error.what(), std::nullopt, expression.location));
  }
}

// Stops at the first failure and returns it; an empty result means that all statements succeeded,
// as it does for an empty list. Values produced by single statements are dropped.
std::optional<ZirError> ZirInterpreter::run_statements(std::span<const Statement> statements) {
  for (std::size_t k = 0; k < statements.size();) {
    if (const std::size_t run = run_chunked_statements(statements.subspan(k)); run > 0) {
      // If the chunked runner takes 3 of 5 statements at k = 0, k becomes 3 and statement 2, the
      // last one run, supplies the location for the memory check. A count of 0 sends the current
      // statement down the ordinary path.
      k += run;
      // Chunked statements do not pass through execute_statement, so its memory check is repeated
      // here.
      if (std::optional<ZirError> error = memory_error_if_due(statements[k - 1].location)) return error;
      continue;
    }
    StatementResult result = execute_statement(statements[k]);
    if (!result) return std::move(result).error();
    ++k;
  }
  return std::nullopt;
}

// --- The nesting step -------------------------------------------------------------

std::optional<Value> ZirInterpreter::run_nested(const Statement& statement) {
  ++depth_;
  // Undoes the increment on every way out, exceptions included, and therefore must exist before
  // the first check that can throw. Clearing the control signal at depth 0 keeps one left over
  // from this statement from affecting the next top-level one.
  struct Leave {
    ZirInterpreter& self;
    ~Leave() {
      if (--self.depth_ == 0) self.control_ = ControlSignal::Clear;
    }
  } leave{*this};
  const std::size_t limit = context_.limits().max_statement_nesting;
  // The depth already includes this statement: with a limit of 3, the third level runs and the
  // fourth throws.
  if (depth_ > limit)
    throw runtime("Statements are nested more than " + std::to_string(limit) + " levels deep", std::nullopt,
                  statement.location);
  count_step(statement.location);
  // The nesting limit counts levels, not bytes, so the remaining stack is checked separately
  // before descending further.
  check_stack(statement.location);
  return execute_inner(statement);
}

void ZirInterpreter::work_exceeded(const Location& location) {
  const std::uint64_t limit = context_.limits().max_work;
  throw runtime("The statement did more than " + std::to_string(limit) + " units of work and was stopped",
                "check that every loop reaches its end", location);
}

void ZirInterpreter::check_live_memory(const Location& location) {
  const std::uint64_t limit = context_.limits().max_memory_bytes;
  const std::uint64_t live = live_value_bytes(context_);
  // The next measurement is scheduled before the limit is tested, so it is set even when this one
  // throws.
  memory_check_at_ = next_memory_check(work_);
  if (live > limit) {
    throw runtime("The script holds " + std::to_string(live) + " bytes of values, more than the memory limit of " +
                      std::to_string(limit) + " bytes (max_memory_bytes)",
                  "keep fewer or smaller arrays and texts in variables", location);
  }
}

// For a limit of 64 MiB the step is 1048576 units, about 8 MiB of elements, unless
// kMemoryCheckWork is lower. Limits under 4 MiB use the floor of 65536 units. std::clamp needs its
// bounds in order, so kMemoryCheckWork must not fall below that floor.
std::uint64_t ZirInterpreter::next_memory_check(std::uint64_t work) const {
  // A unit of work is about one 8-byte element: measuring every 64th of the
  // limit lets the values outgrow it by an eighth at most between two
  // measurements.
  const std::uint64_t step =
      std::clamp<std::uint64_t>(context_.limits().max_memory_bytes / 64, std::uint64_t{1} << 16, kMemoryCheckWork);
  // Stops at the largest value instead of wrapping round; a wrapped sum would be small and make a
  // measurement due at every check.
  return work + std::min(step, UINT64_MAX - work);
}

// Measuring walks the live values, so most calls should end at this cheap comparison. The error is
// returned rather than thrown because the callers pass failures on as results.
std::optional<ZirError> ZirInterpreter::memory_error_if_due(const Location& location) {
  if (work_ < memory_check_at_) return std::nullopt;
  try {
    check_live_memory(location);
  } catch (ZirError& error) {
    return std::move(error);
  }
  return std::nullopt;
}

namespace {

// Elements of arrays and bytes of text, at least one per value.
std::uint64_t size_of(const Value& value) {
  if (const auto* array = value.get_if<Array>()) return std::max<std::uint64_t>(1, array->element_count());
  if (const auto* text = value.get_if<std::string>()) return std::max<std::uint64_t>(1, text->size());
  if (const auto* tuple = value.get_if<Tuple>()) {
    // The tuple itself counts 1 and its elements are added recursively: a three-byte text and an
    // array of 10 elements give 1 + 3 + 10 = 14.
    std::uint64_t total = 1;
    for (const Value& element : *tuple) total += size_of(element);
    return total;
  }
  return 1;
}

}  // namespace

// The text limit is tested before the work is charged, so an overlong text is reported as such
// even if its charge would also exceed the work limit.
void ZirInterpreter::charge_value(const Value& value, const Location& location) {
  if (const auto* text = value.get_if<std::string>()) {
    const std::size_t limit = context_.limits().max_string_bytes;
    if (text->size() > limit)
      throw runtime("The text is longer than the limit of " + std::to_string(limit) + " bytes",
                    "check for text that grows in a loop", location);
  }
  // Even the smallest value costs kStepWork, so a loop producing only small numbers still advances
  // towards the work limit.
  charge_work(std::max(kStepWork, size_of(value)), location);
}

void ZirInterpreter::check_stack(const Location& location) const {
  if (this_thread_stack_guard().exhausted())
    throw runtime("The script nests too deeply for the evaluator", "check for recursion that never ends",
                  location);
}

// --- Source text and located errors ------------------------------------------------

std::string ZirInterpreter::get_source_line(const Location& location) const {
  if (!source_) return {};
  const std::string_view text = *source_;
  const std::size_t wanted = location.line == 0 ? 1 : location.line;
  std::size_t start = 0;
  for (std::size_t line = 1; line < wanted; ++line) {
    const std::size_t newline = text.find('\n', start);
    // The wanted line lies beyond the end of the text, so the error gets an empty excerpt instead
    // of a wrong one.
    if (newline == std::string_view::npos) return {};
    start = newline + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) {
    end = text.size();
  } else if (end > start && text[end - 1] == '\r') {
    // Drops the carriage return of a Windows line ending: in "A\r\nB" the first line ends at
    // offset 2, and stepping back to 1 leaves "A". The test against start keeps an empty line from
    // looking at the byte before it.
    --end;
  }
  return std::string(text.substr(start, end - start));
}

// Like the builders after it, this returns the error with its source line attached and leaves the
// throwing to the caller.
ZirError ZirInterpreter::type_error(std::string message, std::optional<std::string> help,
                                    const Location& location) const {
  return ZirError::type_error(std::move(message), std::move(help), location, get_source_line(location));
}

ZirError ZirInterpreter::invalid_operation(std::string message, const Location& location) const {
  return ZirError::invalid_operation(std::move(message), location, get_source_line(location));
}

ZirError ZirInterpreter::runtime(std::string message, std::optional<std::string> help,
                                 const Location& location) const {
  return ZirError::runtime(std::move(message), std::move(help), BoxedError{}, location, get_source_line(location));
}

ZirError ZirInterpreter::parser(std::string message, std::optional<std::string> help, BoxedError source,
                                const Location& location) const {
  return ZirError::parser(std::move(message), std::move(help), std::move(source), location,
                          get_source_line(location));
}

ZirError ZirInterpreter::convert_error(InterpreterError error, const Location& location) const {
  return to_zir_error(std::move(error), location, get_source_line(location));
}

namespace {

// UTF-8 continuation bytes have 10 as their top two bits. In the two-byte character C3 A9,
// position 0 is a boundary, 1 is not, and 2, the end of the text, is one again.
bool is_char_boundary(std::string_view text, std::size_t position) {
  if (position >= text.size()) return position == text.size();
  return (static_cast<unsigned char>(text[position]) & 0xC0) != 0x80;
}

// The bytes of `text` at `start` when they spell `name` in another letter case.
std::optional<std::string> spelled_at(std::string_view text, std::size_t start, std::string_view name) {
  // The order matters: the subtraction is unsigned and would wrap if start lay past the end.
  if (start > text.size() || text.size() - start < name.size()) return std::nullopt;
  // Both ends are tested so that the copied spelling cannot begin or stop in the middle of a
  // multi-byte character.
  if (!is_char_boundary(text, start) || !is_char_boundary(text, start + name.size())) return std::nullopt;
  const std::string_view candidate = text.substr(start, name.size());
  if (!quenlor::ascii_iequals(candidate, name)) return std::nullopt;
  return std::string(candidate);
}

}  // namespace

// Recovers the letter case the script used for a name, trying the column within its line first and
// then as an offset into the whole text.
std::string ZirInterpreter::source_spelling(std::string_view name, const Location& location) const {
  if (!source_) return std::string(name);
  const std::string line = get_source_line(location);
  // Columns count from 1 here: for "a = CLOSE", the name "close" and column 5, the comparison
  // starts at offset 4 and returns "CLOSE". Column 0 is skipped because subtracting 1 would wrap.
  if (location.column >= 1)
    if (auto found = spelled_at(line, location.column - 1, name)) return *found;
  // Some callers hand a column that counts from 0 over the whole text.
  if (auto found = spelled_at(*source_, location.column, name)) return *found;
  // Neither place spells the name, so it is returned as the caller gave it.
  return std::string(name);
}

}  // namespace zir
