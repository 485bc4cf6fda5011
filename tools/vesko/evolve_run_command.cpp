// vesko evolve run: an evolution run of the formula trading domain on the
// in-process tool server, one output line per generation (see
// docs/vesko-evolution.md).
//
//   vesko evolve run (--seed-script FILE | --restore FILE) --generations N [--config ZIR] [--evolution CONF]
//                    [--seed S] (--engine script:FILE | --engine agent --model M [--agent-config FILE])
//                    [--max-model-turns M] [--guidance TEXT] [--search-phases] [--summary]
//                    [--save FILE] [--engine-log FILE] [--start-time T]
//
// Lines: {"seed":{"id","primary_score"}}; per step {"generation","child_id",
// "parent_id","note","primary_score","delta","reused","stagnation"},
// {"generation","error":{"kind","message"}} or {"generation","question"};
// last {"stop","stats","model_turns","hall_of_fame","best"} (and
// "experience_summary" with --summary). Ids come from the run's generator
// and times from a clock that starts at --start-time and moves one second
// per reading, so equal inputs and seed print the same bytes.
//
// Exit: 0 after a run; 1 no run (seed, settings, restore) or the save
// failed; 2 usage.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commands.h"
#include "common/async/blocking_pool.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "edge.h"
#include "vesko/agents/config_form.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/domains/zir_trading/zir_trading.h"
#include "vesko/evolution/engines/agent_engine.h"
#include "vesko/evolution/engines/scripted_engine.h"
#include "vesko/evolution/run.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"

namespace vesko_tool {
// A named namespace: the unity batch holds the other commands' helpers, and
// the coroutine frames below hold these types.
namespace evolve_run_detail {

namespace asio = boost::asio;
namespace evolution = vesko::evolution;
namespace trading = vesko::evolution::domains::zir_trading;
namespace engines = vesko::evolution::engines;
using evolution::Uuid;
using evolution::content::EvolveBlockScript;
using Entry = evolution::database::ProgramEntry<EvolveBlockScript>;
using Programs = std::vector<evolution::database::IdentifiedProgram<EvolveBlockScript>>;

// Printed for usage errors of `evolve run` itself. `kEvolveUsage` carries a shorter form of the
// same flags for the whole command family, so a changed flag may concern both.
constexpr const char* kRunUsage =
    "vesko evolve run (--seed-script FILE | --restore FILE) --generations N [--config ZIR] [--evolution CONF] "
    "[--seed S] (--engine script:FILE | --engine agent --model M [--agent-config FILE]) [--max-model-turns M] "
    "[--guidance TEXT] [--search-phases] [--summary] [--save FILE] [--engine-log FILE] [--start-time T]";
constexpr const char* kCommand = "evolve run";
constexpr const char* kDefaultStartTime = "2025-01-01T00:00:00Z";
// The longest the command waits, once the run's result is known, for work still pending on the
// runtime before it stops the context.
constexpr std::chrono::seconds kDrainLimit{5};

// Global because a signal handler receives nothing but the signal number. `run_generations` gets
// its address. Nothing sets it back to false, so a request holds for the rest of the process.
std::atomic<bool> g_cancel{false};

// Just an atomic store: a signal handler may interrupt code at any point, so allocating, locking
// or printing here isn't allowed.
void request_cancel(int) { g_cancel.store(true); }

template <class T>
JsonValue json_of(const T& value) {
  return quenlor::codec::to_json_value(value);
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ".
std::optional<std::int64_t> parse_utc_seconds(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zulu = 0;
  int consumed = 0;
  // The expected result is 7 because `%n` isn't counted as a conversion. `consumed` must equal the
  // length, which refuses text after the Z, and the length must be 20, which refuses short forms
  // such as "2025-1-1T0:0:0Z", though `sscanf` would read them.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second, &zulu,
                  &consumed) != 7 ||
      zulu != 'Z' || static_cast<std::size_t>(consumed) != text.size() || text.size() != 20) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // `date.ok()` refuses days the calendar lacks, such as 30 February. Years before 1970 and a leap
  // second written as 60 are refused too.
  if (year < 1970 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // The days are widened to 64 bits before the multiplication. For "2025-01-01T00:00:00Z" there
  // are 20089 days, and 20089 * 86400 gives 1735689600.
  return std::int64_t{days} * 86400 + hour * 3600 + minute * 60 + second;
}

// Reads the record of type T from a file, or fails (kind JsonError / InputError).
template <class T>
std::optional<T> read_record_file(const std::string& path) {
  std::string text;
  if (auto failure = read_input(&path, text)) {
    fail(kCommand, "InputError", *failure);
    return std::nullopt;
  }
  return read_record<T>(kCommand, text);
}

// What `--save` writes and `--restore` reads: the generation reached, the programs with their ids,
// and the attempts. It doesn't hold the generator's state or the settings; a restored run takes
// those from its own flags.
struct SavedRun {
  std::uint64_t generation = 0;
  Programs programs;
  std::vector<evolution::traits::AttemptRecord> attempts;
};

// `read_saved_run` is the counterpart, so a change to the member names or to the shape of the
// pairs has to be made in both.
JsonValue saved_run_json(const SavedRun& run) {
  JsonValue out = JsonValue::object();
  out["generation"] = run.generation;
  out["programs"] = JsonValue::array();
  // Each pair is built explicitly as an array, since the reader demands a two-element array whose
  // first element is the id as a string.
  for (const auto& [id, entry] : run.programs) out["programs"].push_back(JsonValue::array({id.to_string(), json_of(entry)}));
  out["attempts"] = json_of(run.attempts);
  return out;
}

// {"generation","programs":[[id, ProgramEntry]..],"attempts":[..]}; the failure's text.
quenlor::Result<SavedRun, std::string> read_saved_run(const std::string& text) {
  try {
    JsonValue value = quenlor::codec::read_json_text<JsonValue>(text);
    // The object test comes first because indexing another kind of value by name would throw an
    // exception not caught here. A missing member reads as null and so fails its type test like a
    // wrong type does. A generation of -1 or 1.5 is refused as not unsigned.
    if (!value.is_object() || !value["generation"].is_number_unsigned() || !value["programs"].is_array()) {
      return std::string("a saved run is {\"generation\",\"programs\":[[id, program]..],\"attempts\":[..]}");
    }
    SavedRun run;
    run.generation = value["generation"].get<std::uint64_t>();
    for (JsonValue& pair : value["programs"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
        return std::string("each saved program is [id, program]");
      }
      run.programs.emplace_back(Uuid::from_string(pair[0].get<std::string>()),
                                quenlor::codec::read_json_value<Entry>(std::move(pair[1])));
    }
    // `attempts` may be absent, which restores a run with an empty list. `saved_run_json` writes
    // it each time, so this concerns files made in other ways.
    if (value.contains("attempts")) {
      run.attempts = quenlor::codec::read_json_value<std::vector<evolution::traits::AttemptRecord>>(
          std::move(value["attempts"]));
    }
    return run;
  } catch (const quenlor::codec::CodecError& error) {
    return error.message();
  } catch (const std::invalid_argument& error) {
    return std::string(error.what());
  }
}

// Everything `evolve` needs, already checked. Exactly one of `seed_script` and `restore` is set:
// `run_command` ensures it, and `evolve` relies on it when it dereferences `restore` because there
// is no script.
struct RunSettings {
  std::optional<std::string> seed_script;  // the script's text
  std::optional<SavedRun> restore;
  std::uint64_t generations = 0;
  trading::ZirTradingConfig zir;
  evolution::config::EvolutionConfig evolution;
  std::optional<std::string> guidance;
  bool summary = false;
  std::optional<std::string> save;
  std::int64_t start_seconds = 0;
};

// One line per step outcome.
void report_step(const evolution::run::StepOutcome<EvolveBlockScript>& outcome) {
  JsonValue line = JsonValue::object();
  line["generation"] = outcome.generation;
  // An outcome without a step must carry an error, since the branches below dereference it without
  // a test.
  if (outcome.step) {
    const auto& step = *outcome.step;
    line["child_id"] = step.child_id.to_string();
    line["parent_id"] = step.parent_id.to_string();
    line["note"] = step.note ? JsonValue(*step.note) : JsonValue(nullptr);
    line["primary_score"] = step.metrics.primary_score;
    // The change against the parent's score: a child at 1.5 from a parent at 1.25 gives 0.25, and
    // a negative value means the child scored lower.
    line["delta"] = step.metrics.primary_score - outcome.parent_score;
    line["reused"] = outcome.reused;
    line["stagnation"] = outcome.stagnation;
  } else if (const auto* question =
                 std::get_if<evolution::error::EvolutionError::NeedsUserInput>(&outcome.error->value())) {
    line["question"] = question->question;
  } else {
    JsonValue error = JsonValue::object();
    error["kind"] = std::string(outcome.error->kind_name());
    error["message"] = outcome.error->display();
    line["error"] = std::move(error);
  }
  print_json_line(line);
}

// The run itself, from the first program to the last line; its value is the exit code. `settings`,
// `engine` and `budget` are taken by value because a coroutine's frame keeps its parameters across
// each `co_await`, while references could outlive what they refer to.
template <class Engine>
asio::awaitable<int> evolve(RunSettings settings, Engine engine, std::shared_ptr<engines::ModelTurnBudget> budget) {
  using Controller = evolution::controller::EvolutionController<trading::ZirTradingDomain, Engine>;
  trading::ZirTradingDomain domain(trading::ZirTradingEvaluator(settings.zir), std::string());
  evolution::experience::ExperienceConfig experience;
  // These limits are set here and don't come from the `--evolution` file, so changing them means
  // changing this code.
  experience.max_records = 100;
  experience.max_prompt_examples = 5;
  experience.min_improvement_threshold = 0.01;
  experience.store_full_content = true;
  // The counter is shared because the clock is a callable that may be copied: copies with counters
  // of their own would hand out the same second twice. The increment comes after the read, so with
  // the default start the first reading is 00:00:00 and the second 00:00:01.
  auto tick = std::make_shared<std::int64_t>(settings.start_seconds);
  evolution::experience::WallClock clock = [tick] {
    return evolution::experience::WallTime(std::chrono::seconds((*tick)++));
  };
  // The domain and the engine are moved into the controller, so from here on the domain is reached
  // through `controller.domain()`.
  Controller controller = Controller::with_experience_tracking(std::move(domain), std::move(engine),
                                                               settings.evolution, experience, std::move(clock));
  controller.set_user_guidance(settings.guidance);

  if (settings.seed_script) {
    auto seeded = co_await evolution::run::seed_program(
        controller, controller.domain().create_seed(std::move(settings.seed_script)));
    // Without a first program there is nothing to evolve, so a failed seed ends the command before
    // any generation and without the closing line.
    if (!seeded) co_return fail(kCommand, "Seed", seeded.error());
    JsonValue seed = JsonValue::object();
    seed["id"] = seeded.value().id.to_string();
    seed["primary_score"] = seeded.value().metrics.primary_score;
    print_json_line(one_member("seed", std::move(seed)));
  } else {
    SavedRun& saved = *settings.restore;
    // Restoring takes the place of seeding and prints no `seed` line. The saved programs and
    // attempts are moved out of `settings`, so `saved` must not be read afterwards.
    if (auto failure = controller.restore_programs(std::move(saved.programs), saved.generation,
                                                   std::move(saved.attempts))) {
      co_return fail(kCommand, "Restore", "Failed to restore evolution population: " + failure->display());
    }
  }

  // A named local, so the callable stays alive in the coroutine's frame while `run_generations` is
  // suspended, even if that function just refers to it.
  const std::function<void(const evolution::run::StepOutcome<EvolveBlockScript>&)> report = report_step;
  // Whatever ends the run, a cancel request included, control goes on below: the closing line is
  // still built and `--save` still writes what was reached.
  const evolution::run::RunStop stop =
      co_await evolution::run::run_generations(controller, settings.generations, budget.get(), &g_cancel, report);

  const std::string metric = controller.primary_metric();
  JsonValue last = JsonValue::object();
  last["stop"] = std::string(evolution::run::run_stop_name(stop));
  last["stats"] = json_of(controller.evolution_stats());
  // Read before the experience summary is generated, so turns spent on the summary are not part of
  // this number.
  last["model_turns"] = budget->used();
  last["hall_of_fame"] = JsonValue::array();
  for (const auto& [id, entry] : controller.database().hall_of_fame(controller.config().hall_of_fame_size, metric)) {
    JsonValue program = JsonValue::object();
    program["id"] = id.to_string();
    program["primary_score"] = entry.metrics.primary_score;
    program["generation"] = entry.generation;
    program["parent_id"] = entry.parent_id ? JsonValue(entry.parent_id->to_string()) : JsonValue(nullptr);
    last["hall_of_fame"].push_back(std::move(program));
  }
  if (const auto best = controller.database().best_program(metric)) {
    JsonValue program = JsonValue::object();
    program["id"] = best->first.to_string();
    program["program"] = best->second.program.text();
    last["best"] = std::move(program);
  } else {
    last["best"] = nullptr;
  }
  if (settings.summary) {
    // The summary is an extra: its failure is put into the closing line as an `error` member, and
    // the exit code and the save are not affected.
    auto summary = co_await controller.generate_experience_summary();
    if (summary) {
      last["experience_summary"] = json_of(summary.value());
    } else {
      JsonValue error = JsonValue::object();
      error["kind"] = std::string(summary.error().kind_name());
      error["message"] = "Failed to generate experience summary: " + summary.error().display();
      last["experience_summary"] = one_member("error", std::move(error));
    }
  }
  if (settings.save) {
    SavedRun saved;
    saved.generation = controller.generation();
    // The ids come from the database itself, so each `get` finds its entry. The entries are
    // copied, which leaves the controller's population unchanged.
    for (const Uuid& id : controller.database().ids()) saved.programs.emplace_back(id, *controller.database().get(id));
    saved.attempts = controller.attempts();
    std::ofstream out(*settings.save, std::ios::binary | std::ios::trunc);
    // Written as a single line. With `replace`, bytes that aren't valid UTF-8 become replacement
    // characters; the default handling would throw and lose the whole save.
    out << saved_run_json(saved).dump(-1, ' ', false, JsonValue::error_handler_t::replace) << '\n';
    // Closing comes before the test because output is buffered: a full disk may show up at this
    // flush and not at the `<<`. A file that could not be opened fails the same test.
    out.close();
    if (!out) {
      // The closing line is printed even when the save failed, so the outcome of the run isn't
      // lost; the exit code then tells of the failure.
      print_json_line(last);
      co_return fail(kCommand, "SaveError", "could not write " + *settings.save);
    }
  }
  print_json_line(last);
  co_return 0;
}

// Runs the evolution on a runtime thread of its own (the agent engine's
// conversations live there too), then drains it.
template <class MakeEngine>
int run_on_runtime(RunSettings settings, std::shared_ptr<engines::ModelTurnBudget> budget, MakeEngine make_engine) {
  asio::io_context io(1);
  // Keeps `io.run()` from returning while nothing is queued. The thread starts before the engine
  // is made and the coroutine is spawned, and without the guard it could end first, leaving the
  // coroutine with no thread to run on.
  auto work = asio::make_work_guard(io);
  auto pool = std::make_shared<quenlor::async::BlockingPool>(4);
  std::thread thread([&io] { io.run(); });
  int code = kFailed;
  {
    // The engine is made on the calling thread, with the runtime already running. The enclosing
    // block destroys this result before the drain begins, so a moved-from or failed engine doesn't
    // live on through it.
    auto engine = make_engine(io.get_executor(), pool);
    if (!engine) {
      code = fail(kCommand, "Settings", engine.error());
    } else {
      // The calling thread blocks here until the coroutine has finished on the runtime thread, and
      // its return value becomes the exit code.
      code = asio::co_spawn(io, evolve(std::move(settings), std::move(engine).value(), budget), asio::use_future).get();
    }
  }
  // With the guard gone, `io.run()` returns as soon as no work is left, and `stopped()` turns
  // true. Without this reset the loop below would wait out its full limit after each run.
  work.reset();
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!io.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Does nothing new if the context has already run dry; otherwise it abandons what is still
  // pending after the limit. The runtime thread must be joined before the pool, since handlers on
  // it may still hand work to the pool.
  io.stop();
  thread.join();
  pool->join();
  return code;
}

// Works in stages: first the flags, where mistakes end with the usage and no file has been
// touched; then the files and settings, where a failure ends without a run; last the engine, for
// which `run_on_runtime` is called.
int run_command(const std::vector<std::string>& raw) {
  RunSettings settings;
  bool search_phases = false;
  std::vector<std::string> args;
  for (const std::string& arg : raw) {
    // The two switches take no value, so they are removed before `parse_flags` sees the rest.
    if (arg == "--search-phases") {
      search_phases = true;
    } else if (arg == "--summary") {
      settings.summary = true;
    } else {
      args.push_back(arg);
    }
  }
  Flags flags;
  if (auto message = parse_flags(args,
                                 {"--seed-script", "--restore", "--generations", "--config", "--evolution", "--seed",
                                  "--engine", "--model", "--agent-config", "--max-model-turns", "--guidance",
                                  "--save", "--engine-log", "--start-time"},
                                 "", flags)) {
    return usage_error(kCommand, *message, kRunUsage);
  }
  if (!flags.positional.empty()) return usage_error(kCommand, "unexpected argument " + flags.positional[0], kRunUsage);
  const std::string* seed_script = flags.get("--seed-script");
  const std::string* restore = flags.get("--restore");
  // Two equal null tests mean that both flags or neither were given, and both cases are refused.
  if ((seed_script == nullptr) == (restore == nullptr)) {
    return usage_error(kCommand, "one of --seed-script and --restore", kRunUsage);
  }
  const std::string* generations = flags.get("--generations");
  const auto count = generations ? parse_count(*generations) : std::nullopt;
  // A missing flag and an unreadable count both arrive as an empty `count`. The message spells the
  // upper limit out as text, so it has to follow `kMaxGenerations` if that changes.
  if (!count || *count < 1 || *count > evolution::run::kMaxGenerations) {
    return usage_error(kCommand, "--generations takes 1 to 1000", kRunUsage);
  }
  settings.generations = *count;
  const std::string* engine_flag = flags.get("--engine");
  const std::string* model = flags.get("--model");
  const std::string* agent_config = flags.get("--agent-config");
  // `rfind` with position 0 tests for the prefix alone. "script:" has 7 characters, so a longer
  // string has a path after it: "script:replies.json" yields "replies.json" further down, and a
  // bare "script:" is refused.
  const bool scripted = engine_flag != nullptr && engine_flag->rfind("script:", 0) == 0 && engine_flag->size() > 7;
  const bool agent = engine_flag != nullptr && *engine_flag == "agent";
  if (!scripted && !agent) return usage_error(kCommand, "--engine takes script:FILE or agent", kRunUsage);
  if (agent && (model == nullptr || model->empty())) return usage_error(kCommand, "--engine agent needs --model", kRunUsage);
  if (scripted && (model != nullptr || agent_config != nullptr)) {
    return usage_error(kCommand, "--model and --agent-config go with --engine agent", kRunUsage);
  }
  std::optional<std::uint64_t> seed;
  if (const std::string* text = flags.get("--seed")) {
    seed = parse_count(*text);
    if (!seed) return usage_error(kCommand, "--seed takes a non-negative integer", kRunUsage);
  }
  std::optional<std::uint64_t> max_turns;
  if (const std::string* text = flags.get("--max-model-turns")) {
    max_turns = parse_count(*text);
    if (!max_turns) return usage_error(kCommand, "--max-model-turns takes a non-negative integer", kRunUsage);
  }
  const std::string* start = flags.get("--start-time");
  const auto start_seconds = parse_utc_seconds(start ? *start : kDefaultStartTime);
  if (!start_seconds) return usage_error(kCommand, "--start-time takes YYYY-MM-DDTHH:MM:SSZ", kRunUsage);
  settings.start_seconds = *start_seconds;
  if (const std::string* guidance = flags.get("--guidance")) settings.guidance = *guidance;
  if (const std::string* save = flags.get("--save")) settings.save = *save;

  // Settings: failures end without a run.
  if (const std::string* path = flags.get("--config")) {
    auto read = read_record_file<trading::ZirTradingConfig>(*path);
    if (!read) return kFailed;
    settings.zir = std::move(*read);
  }
  if (const std::string* path = flags.get("--evolution")) {
    auto read = read_record_file<evolution::config::EvolutionConfig>(*path);
    if (!read) return kFailed;
    settings.evolution = std::move(*read);
  }
  // Applied after the `--evolution` file has been read, so the flag wins over the file's seed.
  // `--search-phases` can just switch the setting on; without it the file's value stands.
  if (seed) settings.evolution.random_seed = *seed;
  if (search_phases) settings.evolution.search_phases = true;
  if (seed_script) {
    std::string text;
    if (auto failure = read_input(seed_script, text)) return fail(kCommand, "InputError", *failure);
    settings.seed_script = std::move(text);
  } else {
    std::string text;
    if (auto failure = read_input(restore, text)) return fail(kCommand, "InputError", *failure);
    auto saved = read_saved_run(text);
    if (!saved) return fail(kCommand, "Restore", "Failed to restore evolution population: " + saved.error());
    settings.restore = std::move(saved).value();
  }
  // Stays empty without `--engine-log`; it is handed to either engine in the same way.
  engines::EngineCallLog log;
  if (const std::string* path = flags.get("--engine-log")) {
    // Held by a shared pointer because the callable below is copied into the engine and a stream
    // can't be copied; the file closes with the last copy.
    auto file = std::make_shared<std::ofstream>(*path, std::ios::binary | std::ios::trunc);
    if (!*file) return fail(kCommand, "InputError", "could not open " + *path);
    log = [file](std::string_view system, std::string_view user, const JsonValue& schema) {
      JsonValue call = JsonValue::object();
      call["system"] = system;
      call["user"] = user;
      call["schema"] = schema;
      *file << call.dump(-1, ' ', false, JsonValue::error_handler_t::replace) << '\n';
      // Flushed after each call, so the log is complete up to the latest call even if the process
      // is stopped.
      file->flush();
    };
  }
  // An explicit 0 is kept as a limit of 0, as `value_or` falls back just when the flag is absent.
  // The default depends on the final settings, so this must come after the overrides above.
  const std::uint64_t limit =
      max_turns.value_or(engines::default_model_turn_budget(settings.evolution, settings.generations));
  // One object with two users: the engine is built with it, and `evolve` passes it to the run and
  // reads the turns used from it.
  auto budget = std::make_shared<engines::ModelTurnBudget>(limit);

  // The tools run scripts: every built-in function, and `new Backtester()`.
  zir::install_function_library();
  zir::install_backtester_factory();
  // A cancelled run ends after the step in hand.
  ::signal(SIGINT, request_cancel);
  ::signal(SIGTERM, request_cancel);

  if (scripted) {
    std::string text;
    const std::string path = engine_flag->substr(7);
    if (auto failure = read_input(&path, text)) return fail(kCommand, "InputError", *failure);
    auto replies = engines::read_scripted_replies(text);
    if (!replies) return fail(kCommand, "InputError", path + ": " + replies.error());
    // The lambda may capture locals by reference because `run_on_runtime` calls it before
    // returning. It moves `replies` out, so it can be called once only.
    return run_on_runtime(std::move(settings), budget,
                          [&](const asio::any_io_executor&, const std::shared_ptr<quenlor::async::BlockingPool>&)
                              -> quenlor::Result<engines::ScriptedMutationEngine, std::string> {
                            return engines::ScriptedMutationEngine(std::move(replies).value(), budget, log);
                          });
  }
  vesko::AgentConfig base = engines::mutation_agent_config(*model);
  if (agent_config != nullptr) {
    std::string text;
    if (auto failure = read_input(agent_config, text)) return fail(kCommand, "InputError", *failure);
    auto read = vesko::read_agent_config(text);
    if (!read) return fail(kCommand, "InputError", read.error());
    // The file replaces the defaults as a whole, and then three members are set again: the model
    // from the flag, the instructions from the mutation defaults and the role as coordinator.
    // Values the file gives for these have no effect.
    base = std::move(read).value();
    base.model = *model;
    base.instructions = engines::mutation_agent_config(*model).instructions;
    base.role = vesko::AgentRole::coordinator();
  }
  // Model-written commands run only under this program's own sandbox: without
  // it no agent is started.
  std::error_code error;
  // This overload reports failure through `error` and doesn't throw. On failure `self_exe` is left
  // unset below, so the engine's construction sees that the path is missing.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return run_on_runtime(std::move(settings), budget,
                        [&](const asio::any_io_executor& executor,
                            const std::shared_ptr<quenlor::async::BlockingPool>& pool) {
                          engines::AgentMutationRuntime runtime;
                          runtime.executor = executor;
                          runtime.blocking = pool;
                          if (!error) runtime.self_exe = self;
                          runtime.turn_timeout = engines::mutation_turn_timeout();
                          // `make` returns a result, and `run_on_runtime` reports its failure
                          // under the kind `Settings` without starting the coroutine. `base` is
                          // moved, so this lambda too is good for one call.
                          return engines::AgentMutationEngine::make(std::move(base), std::move(runtime), budget, log);
                        });
}

constexpr EvolveSubcommand kRunSubcommands[] = {{"run", run_command}};

}  // namespace evolve_run_detail

// The span refers to a constant array of static duration, so it stays valid after the call.
std::span<const EvolveSubcommand> evolve_run_subcommands() { return evolve_run_detail::kRunSubcommands; }

}  // namespace vesko_tool
