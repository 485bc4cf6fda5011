// vesko evolve ...: the evolution core on files and standard input, for
// checking it from outside (see docs/vesko-evolution.md).
//
//   blocks [FILE]          the EVOLVE-BLOCKs, the features and validation of a script
//   patch FILE             a ContentPatch (stdin) applied to the script FILE
//   fingerprint [FILE]     the duplicate fingerprint of a program text
//   outcome | areas | extract-json | parse-summary | summary-schema
//   transient TEXT         whether an evaluation failure is worth retrying
//   bin ... VALUE...       feature bin indexes
//   db, experience         sessions: one request per line, one answer line each
// The formula trading domain's subcommands (check, constrain, fitness,
// prompt, parse-reply, score) are evolve_trading_command.cpp's; run is
// evolve_run_command.cpp's.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/jsonrpc/line_io.h"
#include "edge.h"
#include "vesko/evolution/evolution.h"

namespace vesko_tool {
namespace {

namespace evolution = vesko::evolution;
using evolution::EvolutionRng;
using evolution::Uuid;
using evolution::config::EvolutionConfig;
using evolution::content::EvolveBlockScript;
using evolution::traits::EvaluationMetrics;
using Database = evolution::database::ProgramDatabase<EvolveBlockScript>;
using Program = evolution::database::IdentifiedProgram<EvolveBlockScript>;

// The text covers every `evolve` subcommand, including those whose tables come from
// `evolve_trading_subcommands` and `evolve_run_subcommands`, because an unknown name is answered
// here. A subcommand added to one of those tables needs its entry in this string too.
constexpr const char* kEvolveUsage =
    "vesko evolve blocks [FILE] | patch FILE | fingerprint [FILE] | outcome | areas | extract-json | parse-summary | "
    "summary-schema | transient TEXT | bin (--min A --max B --bins N | --default) VALUE... | db [--seed S] | "
    "experience [--seed S] [--time T] | check [FILE] | constrain | fitness | "
    "prompt system|user|bug-fix|json-correction | parse-reply | score [--config FILE] [--email E --token-env VAR] "
    "SCRIPT | run (--seed-script FILE | --restore FILE) --generations N (--engine script:FILE | --engine agent --model M) "
    "[FLAGS]";

// Used by `evolve experience` when `--seed` is absent. `evolve db` doesn't use it: there the
// fallback is the configuration's `random_seed`.
constexpr std::uint64_t kDefaultSeed = 42;

template <class T>
JsonValue json_of(const T& value) {
  return quenlor::codec::to_json_value(value);
}

// The input of a command that takes an optional FILE, else standard input.
std::optional<int> read_text_input(const std::string& command, const std::vector<std::string>& args,
                                   std::string& out) {
  // A returned value is the exit code of a failure already reported, so the caller returns it at
  // once; an empty optional means `out` holds the text. Callers therefore test the result as
  // "failed", not as "succeeded".
  if (args.size() > 1) return usage_error(command, "at most one FILE", kEvolveUsage);
  const std::string* path = args.empty() ? nullptr : &args[0];
  if (auto failure = read_input(path, out)) return fail(command, "InputError", *failure);
  return std::nullopt;
}

// An invalid script is still a successful command: `valid` is then the validation message in place
// of `true`, and the exit code stays 0. A reader must compare `valid` with `true`, since a message
// string isn't `false`.
int blocks_command(const std::vector<std::string>& args) {
  const std::string command = "evolve blocks";
  std::string text;
  if (auto failed = read_text_input(command, args, text)) return *failed;
  const EvolveBlockScript script(std::move(text));
  JsonValue out = JsonValue::object();
  // Blocks and features are taken whether or not validation passes, so an invalid script can still
  // be looked at.
  out["blocks"] = json_of(script.evolvable_blocks());
  out["features"] = json_of(script.extract_features());
  if (const auto invalid = script.validate()) {
    out["valid"] = invalid->display();
  } else {
    out["valid"] = true;
  }
  print_json_line(out);
  return 0;
}

// The script comes from the named file and the patch from standard input, in that order, so an
// unreadable file ends the command before it waits for input. The file itself is not rewritten;
// the patched text is the `content` of the answer.
int patch_command(const std::vector<std::string>& args) {
  const std::string command = "evolve patch";
  if (args.size() != 1) return usage_error(command, "evolve patch FILE (the patch on stdin)", kEvolveUsage);
  std::string script_text;
  if (auto failure = read_input(&args[0], script_text)) return fail(command, "InputError", *failure);
  std::string patch_text;
  if (auto failure = read_input(nullptr, patch_text)) return fail(command, "InputError", *failure);
  const auto patch = read_record<evolution::traits::ContentPatch>(command, patch_text);
  if (!patch) return kFailed;
  EvolveBlockScript script(std::move(script_text));
  // `apply_patch` changes `script` in place and returns a value only on failure. That failure is
  // wrapped in an `EvolutionError` so that the kind reported has the same names as in the
  // sessions.
  if (auto failure = script.apply_patch(*patch)) {
    const evolution::error::EvolutionError error(std::move(*failure));
    return fail(command, error.kind_name(), error.display());
  }
  print_json_line(one_member("content", script.text()));
  return 0;
}

// The hash is printed through `fingerprint_text` and not as a JSON number. A 64-bit value above
// 2^53 would lose digits in readers that hold numbers as doubles.
int fingerprint_command(const std::vector<std::string>& args) {
  std::string text;
  if (auto failed = read_text_input("evolve fingerprint", args, text)) return *failed;
  const std::uint64_t fingerprint = evolution::controller::content_fingerprint(text);
  print_json_line(one_member("fingerprint", evolution::controller::fingerprint_text(fingerprint)));
  return 0;
}

// The input of `evolve outcome`: the two sets of metrics to compare. Unknown members are refused,
// so a misspelt name is reported instead of being dropped.
struct OutcomeRequest {
  EvaluationMetrics parent;
  EvaluationMetrics child;
  QUENLOR_RECORD(OutcomeRequest, QUENLOR_FIELD(parent, "parent"), QUENLOR_FIELD(child, "child"))
  static constexpr bool deny_unknown_fields = true;
};

// A command whose whole standard input is one value.
template <class Run>
int stdin_command(const std::string& command, const std::vector<std::string>& args, Run run) {
  // Arguments are refused before standard input is read, so a mistaken `evolve areas FILE` ends
  // with the usage and doesn't sit waiting for input. `run` gets the whole text and its result
  // becomes the exit code.
  if (!args.empty()) return usage_error(command, "no arguments (the input on stdin)", kEvolveUsage);
  std::string text;
  if (auto failure = read_input(nullptr, text)) return fail(command, "InputError", *failure);
  return run(text);
}

int outcome_command(const std::vector<std::string>& args) {
  const std::string command = "evolve outcome";
  return stdin_command(command, args, [&](const std::string& text) {
    const auto request = read_record<OutcomeRequest>(command, text);
    if (!request) return kFailed;
    print_json_line(
        one_member("outcome", evolution::controller::describe_metric_outcome(request->parent, request->child)));
    return 0;
  });
}

int areas_command(const std::vector<std::string>& args) {
  const std::string command = "evolve areas";
  return stdin_command(command, args, [&](const std::string& text) {
    const auto metrics = read_record<EvaluationMetrics>(command, text);
    if (!metrics) return kFailed;
    print_json_line(one_member("areas", json_of(evolution::controller::identify_improvement_areas(*metrics))));
    return 0;
  });
}

int extract_json_command(const std::vector<std::string>& args) {
  return stdin_command("evolve extract-json", args, [](const std::string& text) {
    const auto json = evolution::controller::extract_json_from_response(text);
    // Text with no JSON in it is an ordinary answer, `{"json":null}` with exit code 0, and not an
    // error.
    print_json_line(one_member("json", json ? JsonValue(*json) : JsonValue(nullptr)));
    return 0;
  });
}

int parse_summary_command(const std::vector<std::string>& args) {
  const std::string command = "evolve parse-summary";
  return stdin_command(command, args, [&](const std::string& text) {
    const auto parsed = evolution::experience::parse_summary_response(text);
    // Unlike `extract-json`, a reply that can't be read as a summary fails the command, with kind
    // `ParseError`.
    if (!parsed) return fail(command, "ParseError", parsed.error());
    print_json_line(json_of(parsed.value()));
    return 0;
  });
}

int summary_schema_command(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_error("evolve summary-schema", "no arguments", kEvolveUsage);
  print_json_line(evolution::experience::experience_summary_schema());
  return 0;
}

int transient_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("evolve transient", "evolve transient TEXT", kEvolveUsage);
  // The text is wrapped as a failed evaluation first, because the classifier judges an `EvalError`
  // and not a bare string. One argument is expected, so a message with spaces must be quoted in
  // the shell.
  const bool transient =
      evolution::controller::is_transient_evaluation_failure(evolution::error::EvalError::failed(args[0]));
  print_json_line(one_member("transient", transient));
  return 0;
}

// A number as written, "NaN", "inf" and "-inf" included.
std::optional<double> parse_number(const std::string& text) {
  double value = 0;
  // `from_chars` ignores the locale and skips neither leading spaces nor a leading plus sign, so "
  // 1" and "+1" are refused while "-1" and "1e3" are read.
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `ptr` with the end refuses trailing text: for "12x" the parse succeeds with 12 but
  // stops at the x. A number beyond the range of a double, such as "1e999", sets `ec` and is
  // refused as well.
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Bins each VALUE either by a range given in the flags or by the database's default rule. The
// checks run from the choice of mode to the single numbers, and nothing is printed until every
// VALUE has been read.
int bin_command(const std::vector<std::string>& args) {
  const std::string command = "evolve bin";
  // `--default` takes no value, so it is picked out here; the flags handed to `parse_flags` are
  // those that carry one.
  bool use_default = false;
  std::vector<std::string> rest;
  for (const std::string& arg : args) {
    if (arg == "--default") {
      use_default = true;
    } else {
      rest.push_back(arg);
    }
  }
  Flags flags;
  if (auto message = parse_flags(rest, {"--min", "--max", "--bins"}, "", flags)) {
    return usage_error(command, *message, kEvolveUsage);
  }
  // True as soon as one of the three range flags is present. A partial range thus gets past the
  // next check and is refused further down with the message that names all three.
  const bool has_range = flags.get("--min") || flags.get("--max") || flags.get("--bins");
  // Equality covers both mistakes at once: both true means `--default` along with a range, both
  // false means neither was given.
  if (use_default == has_range) {
    return usage_error(command, "either --min A --max B --bins N, or --default", kEvolveUsage);
  }
  if (flags.positional.empty()) return usage_error(command, "no VALUE to bin", kEvolveUsage);
  evolution::config::FeatureBinConfig bins;
  if (has_range) {
    const std::string* min = flags.get("--min");
    const std::string* max = flags.get("--max");
    const std::string* count = flags.get("--bins");
    if (!min || !max || !count) return usage_error(command, "--min, --max and --bins go together", kEvolveUsage);
    const auto low = parse_number(*min);
    const auto high = parse_number(*max);
    const auto n = parse_count(*count);
    // `parse_number` accepts "NaN", and every comparison with NaN is false, so the `min above max`
    // test below would let it through. It is refused here by name; infinite bounds pass this
    // check.
    if (!low || !high || std::isnan(*low) || std::isnan(*high)) {
      return usage_error(command, "--min and --max take numbers", kEvolveUsage);
    }
    // The bound keeps the cast below from dropping high bits: 4294967295 is accepted, while
    // 4294967296 would turn into 0.
    if (!n || *n > UINT32_MAX) return usage_error(command, "--bins takes a count below 2^32", kEvolveUsage);
    // Equal bounds are let through; just a minimum above the maximum is refused.
    if (*low > *high) return usage_error(command, "feature bin range has min above max", kEvolveUsage);
    bins = evolution::config::FeatureBinConfig{*low, *high, static_cast<std::uint32_t>(*n)};
  }
  JsonValue out = JsonValue::array();
  for (const std::string& text : flags.positional) {
    const auto value = parse_number(text);
    // One unreadable VALUE fails the whole command, and the bins already computed for earlier ones
    // are not printed. "NaN" and "inf" are valid here, which allows the binning of such values to
    // be checked.
    if (!value) return usage_error(command, "not a number: " + text, kEvolveUsage);
    out.push_back(use_default ? evolution::database::default_bin(*value) : bins.bin(*value));
  }
  print_json_line(one_member("bins", std::move(out)));
  return 0;
}

// --- Sessions -----------------------------------------------------------------

// A request line that cannot be answered: its message (kind InputError).
struct BadRequest {
  std::string message;
};

template <class T>
T payload_of(JsonValue&& payload) {
  // A payload of the wrong shape surfaces as a `CodecError`, which `run_session` doesn't catch
  // around `answer`. Turning it into a `BadRequest` is what keeps the session going. The `bool`
  // requests use this for the type check and drop the value.
  try {
    return quenlor::codec::read_json_value<T>(std::move(payload));
  } catch (const quenlor::codec::CodecError& error) {
    throw BadRequest{error.message()};
  }
}

// Runs a session: each line of standard input is one object with one member,
// whose key `answer` answers with one line (or throws BadRequest).
template <class Answer>
int run_session(const std::string& command, Answer answer) {
  // Reads descriptor 0 directly, with `kMaxInputBytes` as the limit for one line and not for the
  // whole session.
  quenlor::jsonrpc::LineReader reader(0, kMaxInputBytes);
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    // The end of input is the normal way out and gives 0 even when some requests failed, so a
    // caller has to look at the answers and not at the exit code.
    if (status == quenlor::jsonrpc::LineReader::Status::end) return 0;
    if (status == quenlor::jsonrpc::LineReader::Status::failed) return fail(command, "InputError", reader.error());
    if (status == quenlor::jsonrpc::LineReader::Status::oversized) {
      // The result of `fail` is dropped here, as in the handlers below: the error is reported for
      // this line and the loop goes on with the next. A failed read, in contrast, ends the
      // session.
      fail(command, "InputError",
           "a line of " + std::to_string(reader.dropped_length()) + " bytes is over the 64 MiB a request may hold");
      continue;
    }
    // A blank line gets no answer at all, so whoever pairs answers with requests must not count
    // it.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      JsonValue request;
      try {
        request = quenlor::codec::read_json_text<JsonValue>(line);
      } catch (const quenlor::codec::CodecError& error) {
        throw BadRequest{error.message()};
      }
      // For `{"ids": true}` the size is 1, the key is "ids" and the payload is `true`. An empty
      // object, two members or an array are refused, since there would be no single key to answer.
      if (!request.is_object() || request.size() != 1) {
        throw BadRequest{"a request is an object of one member, such as {\"ids\": true}"};
      }
      auto member = request.begin();
      // The key is copied and the value moved out, so a large payload isn't duplicated.
      // `print_json_line` runs after `answer` has returned, so a request that throws leaves no
      // partial answer.
      const std::string key = member.key();
      print_json_line(answer(key, std::move(member.value())));
    } catch (const BadRequest& bad) {
      fail(command, "InputError", bad.message);
    } catch (const evolution::error::EvolutionError& error) {
      fail(command, error.kind_name(), error.display());
    }
  }
}

std::optional<std::uint64_t> seed_flag(const Flags& flags, bool& bad) {
  const std::string* text = flags.get("--seed");
  // `bad` is written just when the flag is present, so the caller must set it to false beforehand.
  // An absent flag gives an empty optional; an unreadable one gives 0 with `bad` set, and that 0
  // must not be used.
  if (text == nullptr) return std::nullopt;
  const auto seed = parse_count(*text);
  bad = !seed;
  return seed.value_or(0);
}

// The payload of `insert`. Without an `id` the session draws one; without an `island` the absence
// is passed on to the database. `generation` and `features` may be left out.
struct InsertRequest {
  std::optional<Uuid> id;
  std::string program;
  EvaluationMetrics metrics;
  std::optional<Uuid> parent_id;
  std::optional<std::uint64_t> island;
  std::uint64_t generation = 0;
  std::vector<std::string> features;

  QUENLOR_RECORD(InsertRequest,
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(program, "program"),
                 QUENLOR_FIELD(metrics, "metrics"),
                 QUENLOR_FIELD(parent_id, "parent_id"),
                 QUENLOR_FIELD(island, "island"),
                 QUENLOR_FIELD(generation, "generation").with_default(),
                 QUENLOR_FIELD(features, "features").with_default())
  static constexpr bool deny_unknown_fields = true;
};

// A program as the queries answer it: its id, then its entry's members.
struct ProgramView {
  Uuid id;
  evolution::database::ProgramEntry<EvolveBlockScript> entry;
  QUENLOR_RECORD(ProgramView, QUENLOR_FIELD(id, "id"), QUENLOR_FLATTEN(entry))
};

JsonValue program_json(Program program) { return json_of(ProgramView{program.first, std::move(program.second)}); }

JsonValue optional_program_json(std::optional<Program> program) {
  return program ? program_json(std::move(*program)) : JsonValue(nullptr);
}

// Keeps the order it is given, so the ranking made by the database or by the sort survives into
// the answer. No programs give an empty array, whereas a single missing program is answered as
// null.
JsonValue programs_json(std::vector<Program> programs) {
  JsonValue out = JsonValue::array();
  for (Program& program : programs) out.push_back(program_json(std::move(program)));
  return out;
}

struct HallOfFameRequest {
  std::uint64_t n = 0;
  std::string metric;
  QUENLOR_RECORD(HallOfFameRequest, QUENLOR_FIELD(n, "n"), QUENLOR_FIELD(metric, "metric"))
  static constexpr bool tuple_struct = true;
};

// The state behind `evolve db`. The configuration, generator, database and selection strategy
// belong together: `new` replaces all four, and the other requests work on what earlier lines
// left. `insert` and `sample_parent` share one generator, so the order of the lines is part of the
// result.
struct DbSession {
  // The `--seed` value, kept for the whole session because it outranks the configuration's
  // `random_seed` at each `new`. With `--seed 7` and a configuration that says 42, the generator
  // starts from 7.
  std::optional<std::uint64_t> seed;
  EvolutionConfig config;
  EvolutionRng rng;
  Database db;
  evolution::selection::SelectionStrategy strategy;

  // Members are initialized in the order of their declaration, and each one here reads those
  // before it: `rng` needs `seed` and `config`, `db` and `strategy` need `config`. Moving a
  // declaration would make one of them read a member not yet built.
  DbSession(std::optional<std::uint64_t> seed_flag, EvolutionConfig settings)
      : seed(seed_flag),
        config(std::move(settings)),
        rng(seed.value_or(config.random_seed)),
        db(config),
        strategy(evolution::selection::SelectionStrategy::from_config(config)) {}

  JsonValue answer(const std::string& key, JsonValue&& payload) {
    if (key == "new") {
      // The payload is decoded before anything is assigned, so a malformed configuration leaves
      // the session as it was. After that the generator restarts and the database is a new one,
      // which makes the same lines after `new` repeat their results. The answer echoes the
      // configuration as it was read.
      config = payload_of<EvolutionConfig>(std::move(payload));
      rng = EvolutionRng(seed.value_or(config.random_seed));
      db = Database(config);
      strategy = evolution::selection::SelectionStrategy::from_config(config);
      return one_member("new", json_of(config));
    }
    if (key == "insert") {
      auto request = payload_of<InsertRequest>(std::move(payload));
      // An id is drawn just when none was given. Supplying one therefore leaves the generator
      // where it was, and later drawn ids and sampled parents differ from those of a run that drew
      // it.
      const Uuid id = request.id ? *request.id : rng.new_uuid();
      std::optional<std::size_t> island;
      if (request.island) island = static_cast<std::size_t>(*request.island);
      db.insert_with_id(id, EvolveBlockScript(std::move(request.program)), std::move(request.metrics),
                        request.parent_id, island, request.generation, request.features);
      return one_member("insert", id.to_string());
    }
    if (key == "best") return one_member(key, optional_program_json(db.best_program(payload_of<std::string>(std::move(payload)))));
    if (key == "best_descendant") {
      return one_member(key, optional_program_json(db.best_descendant(payload_of<std::string>(std::move(payload)))));
    }
    if (key == "hall_of_fame") {
      const auto request = payload_of<HallOfFameRequest>(std::move(payload));
      return one_member(key, programs_json(db.hall_of_fame(static_cast<std::size_t>(request.n), request.metric)));
    }
    if (key == "sample_parent") {
      auto parent = evolution::selection::sample_parent(strategy, db, rng, payload_of<std::string>(std::move(payload)));
      // The failure is thrown so that it reaches the `EvolutionError` handler in `run_session` and
      // is reported under its own kind, not as an `InputError`.
      if (!parent) throw std::move(parent).error();
      return one_member(key, program_json(std::move(parent).value()));
    }
    if (key == "cells") {
      const auto island = payload_of<std::uint64_t>(std::move(payload));
      // Checked on the 64-bit value before it is narrowed to `size_t` and used as an index.
      // Islands count from 0: with 4 islands, 3 is the last one accepted.
      if (island >= db.island_count()) {
        throw BadRequest{"no island " + std::to_string(island) + ": the database has " +
                         std::to_string(db.island_count())};
      }
      JsonValue cells = JsonValue::object();
      for (const auto& [cell, id] : db.island_cells(static_cast<std::size_t>(island))) cells[cell] = id.to_string();
      return one_member(key, std::move(cells));
    }
    if (key == "ids") {
      payload_of<bool>(std::move(payload));
      JsonValue ids = JsonValue::array();
      for (const Uuid& id : db.ids()) ids.push_back(id.to_string());
      return one_member(key, std::move(ids));
    }
    if (key == "report") {
      const std::string metric = payload_of<std::string>(std::move(payload));
      std::vector<Program> programs;
      // Each id has just come from the database, so `get` finds its entry and can be dereferenced.
      // The entries are copied, and the sort reorders the copies without touching the database.
      for (const Uuid& id : db.ids()) programs.emplace_back(id, *db.get(id));
      evolution::database::sort_for_report(programs, metric);
      return one_member(key, programs_json(std::move(programs)));
    }
    throw BadRequest{"unknown request `" + key +
                     "`, expected one of `new`, `insert`, `best`, `hall_of_fame`, `best_descendant`, "
                     "`sample_parent`, `cells`, `ids`, `report`"};
  }
};

int db_command(const std::vector<std::string>& args) {
  const std::string command = "evolve db";
  Flags flags;
  if (auto message = parse_flags(args, {"--seed"}, "", flags)) return usage_error(command, *message, kEvolveUsage);
  bool bad_seed = false;
  const auto seed = seed_flag(flags, bad_seed);
  if (bad_seed || !flags.positional.empty()) return usage_error(command, "evolve db [--seed S]", kEvolveUsage);
  // Starts from a default configuration, so requests can be answered without a `new` first.
  DbSession session(seed, EvolutionConfig{});
  return run_session(command, [&](const std::string& key, JsonValue&& payload) {
    return session.answer(key, std::move(payload));
  });
}

// The payload of `offer`: a parent and its child with their texts and metrics. Ids left out are
// drawn by the session, and `generation` may be omitted.
struct OfferRequest {
  std::optional<Uuid> parent_id;
  std::optional<Uuid> child_id;
  std::uint64_t generation = 0;
  std::string parent_content;
  std::string child_content;
  EvaluationMetrics parent_metrics;
  EvaluationMetrics child_metrics;

  QUENLOR_RECORD(OfferRequest,
                 QUENLOR_FIELD(parent_id, "parent_id"),
                 QUENLOR_FIELD(child_id, "child_id"),
                 QUENLOR_FIELD(generation, "generation").with_default(),
                 QUENLOR_FIELD(parent_content, "parent_content"),
                 QUENLOR_FIELD(child_content, "child_content"),
                 QUENLOR_FIELD(parent_metrics, "parent_metrics"),
                 QUENLOR_FIELD(child_metrics, "child_metrics"))
  static constexpr bool deny_unknown_fields = true;
};

// The state behind `evolve experience`. `seed` and `clock` stay fixed for the session so that
// `new` can rebuild the generator and the tracker from them; `offer` is the request that adds
// records, and the others read what the tracker holds.
struct ExperienceSession {
  std::uint64_t seed;
  evolution::experience::WallClock clock;
  EvolutionRng rng;
  evolution::experience::ExperienceTracker tracker;

  // `tracker` gets a copy of `clock`, and the member is kept for the next `new`. As in
  // `DbSession`, the declaration order matters: `rng` reads `seed` and `tracker` reads `clock`.
  ExperienceSession(std::uint64_t seed_value, evolution::experience::WallClock wall_clock)
      : seed(seed_value), clock(std::move(wall_clock)), rng(seed), tracker({}, clock) {}

  JsonValue answer(const std::string& key, JsonValue&& payload) {
    if (key == "new") {
      auto config = payload_of<evolution::experience::ExperienceConfig>(std::move(payload));
      // Serialized before the tracker is built, because `config` is moved into it and would be
      // empty or partly so by the time of the answer.
      JsonValue echoed = json_of(config);
      rng = EvolutionRng(seed);
      tracker = evolution::experience::ExperienceTracker(std::move(config), clock);
      return one_member("new", std::move(echoed));
    }
    if (key == "offer") {
      const auto offer = payload_of<OfferRequest>(std::move(payload));
      // The parent's id is drawn before the child's. With neither given, the parent takes the
      // generator's first id, the child the second, and the record is expected to take the third.
      const Uuid parent = offer.parent_id ? *offer.parent_id : rng.new_uuid();
      const Uuid child = offer.child_id ? *offer.child_id : rng.new_uuid();
      // The id the tracker draws next, to say whether its record was kept.
      const std::string id = EvolutionRng(rng).new_uuid().to_string();
      // The draw above was made on a copy, so `rng` still stands at the same point and the tracker
      // gets that very id. This holds as long as its first draw in `record_improvement` is the
      // record's id; another draw before it would make `stored` false for a kept record.
      tracker.record_improvement(rng, parent, child, offer.generation, offer.parent_content, offer.child_content,
                                 offer.parent_metrics, offer.child_metrics);
      bool stored = false;
      // Looks the id up among the records left after the offer, so `stored` is false both for an
      // offer that was turned down and for a record that didn't remain.
      for (const auto& record : tracker.records()) stored = stored || record.id == id;
      JsonValue out = JsonValue::object();
      out["id"] = id;
      out["stored"] = stored;
      out["records"] = tracker.records().size();
      return one_member(key, std::move(out));
    }
    if (key == "export") {
      payload_of<bool>(std::move(payload));
      return one_member(key, json_of(tracker.export_records()));
    }
    if (key == "summary") {
      payload_of<bool>(std::move(payload));
      return one_member(key, json_of(tracker.summary()));
    }
    if (key == "prompt_lines") {
      payload_of<bool>(std::move(payload));
      const auto examples =
          evolution::experience::prompt_examples(tracker.records(), tracker.config().max_prompt_examples);
      JsonValue out = JsonValue::object();
      out["lines"] = examples.lines;
      out["count"] = examples.count;
      return one_member(key, std::move(out));
    }
    throw BadRequest{"unknown request `" + key +
                     "`, expected one of `new`, `offer`, `export`, `summary`, `prompt_lines`"};
  }
};

int experience_command(const std::vector<std::string>& args) {
  const std::string command = "evolve experience";
  Flags flags;
  if (auto message = parse_flags(args, {"--seed", "--time"}, "", flags)) {
    return usage_error(command, *message, kEvolveUsage);
  }
  bool bad_seed = false;
  const auto seed = seed_flag(flags, bad_seed);
  if (bad_seed || !flags.positional.empty()) {
    return usage_error(command, "evolve experience [--seed S] [--time T]", kEvolveUsage);
  }
  evolution::experience::WallClock clock = evolution::experience::system_now;
  if (const std::string* time = flags.get("--time")) {
    const auto seconds = parse_number(*time);
    // `parse_number` lets "NaN" and "inf" through, and `fabs(NaN) > 9.2e9` is false, so the
    // `isfinite` test is needed beside the range test. Negative values are accepted: they are
    // times before 1970.
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 9.2e9) {
      return usage_error(command, "--time takes seconds since 1970", kEvolveUsage);
    }
    const auto at = evolution::experience::wall_time_from_seconds(*seconds);
    // The time is captured by value, so each reading in the session returns the same instant.
    // Without `--time` the clock is the system's and the recorded times differ from run to run.
    clock = [at] { return at; };
  }
  ExperienceSession session(seed.value_or(kDefaultSeed), std::move(clock));
  return run_session(command, [&](const std::string& key, JsonValue&& payload) {
    // `payload_of` covers reading the payload; this covers writing the answer. `run_session` has
    // no handler for a `CodecError` thrown by `answer`, so without the conversion one unwritable
    // record would end the session.
    try {
      return session.answer(key, std::move(payload));
    } catch (const quenlor::codec::CodecError& error) {
      // A record whose time lies before 1970 cannot be written.
      throw BadRequest{error.message()};
    }
  });
}

// `run_evolve_command` compares these names with the first argument exactly, and each function
// receives what follows that name.
constexpr EvolveSubcommand kSubcommands[] = {
    {"blocks", blocks_command},
    {"patch", patch_command},
    {"fingerprint", fingerprint_command},
    {"outcome", outcome_command},
    {"areas", areas_command},
    {"extract-json", extract_json_command},
    {"parse-summary", parse_summary_command},
    {"summary-schema", summary_schema_command},
    {"transient", transient_command},
    {"bin", bin_command},
    {"db", db_command},
    {"experience", experience_command},
};

}  // namespace

int run_evolve_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    // The tables are searched in this order and the first match wins, so a name used twice would
    // hide the later entry. For `evolve bin --default 3`, `args[0]` is "bin" and `bin_command`
    // gets `--default` and `3`.
    for (const std::span<const EvolveSubcommand> table : {std::span<const EvolveSubcommand>(kSubcommands),
                                                          evolve_trading_subcommands(), evolve_run_subcommands()}) {
      for (const EvolveSubcommand& sub : table) {
        if (sub.name == args[0]) return sub.run(std::vector<std::string>(args.begin() + 1, args.end()));
      }
    }
  }
  // The message is chosen on `args.empty()`, so `args[0]` is read just when there is one.
  return usage_error("evolve", args.empty() ? "no subcommand" : "unknown subcommand '" + args[0] + "'", kEvolveUsage);
}

}  // namespace vesko_tool
