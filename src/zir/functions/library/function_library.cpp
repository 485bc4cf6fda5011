/*
 * Gathers the function families into one ordered list and builds two process-wide tables from it:
 * a catalogue that keeps descriptions, and a registry that the evaluator looks names up in. Both
 * come from the same families() list, so its order settles which row of a repeated name is in
 * force. The indicator forms and the JSON text are then derived from the catalogue. The write
 * helpers nest: an entry writes its argument kinds and its indicator form, each leaving the writer
 * balanced for its caller. The registry reaches evaluators only once install_function_library has
 * run.
 */
#include "zir/functions/library/function_library.h"

#include <array>
#include <cstdint>

#include "common/codec/json_text_writer.h"
#include "zir/composites/composite_store.h"
#include "zir/functions/array/array_family.h"
#include "zir/functions/chart/chart_family.h"
#include "zir/functions/composite/composite_family.h"
#include "zir/functions/datetime/datetime_family.h"
#include "zir/functions/econ/econ_family.h"
#include "zir/functions/exploration/exploration_family.h"
#include "zir/functions/foreign/foreign_family.h"
#include "zir/functions/indicators/indicators_family.h"
#include "zir/functions/math/math_family.h"
#include "zir/functions/misc/misc_family.h"
#include "zir/functions/params/params_family.h"
#include "zir/functions/patterns/patterns_family.h"
#include "zir/functions/statistics/statistics_family.h"
#include "zir/functions/string/string_family.h"
#include "zir/functions/time_frames/time_frames_family.h"
#include "zir/functions/trading/trading_family.h"
#include "zir/interpreter/interpreter_services.h"

namespace zir {
namespace {

using quenlor::codec::JsonTextWriter;

// The fixed family order of the registry: a later family's row of a name
// replaces an earlier one (BEGINVALUE and ENDVALUE: date and time wins).
std::array<FunctionFamily, 16> families() {
  // The array size is written out here and in builtin_catalogue, so a new family needs both
  // changed.
  return {{
      {"array", array_functions()},
      {"chart", chart_functions()},
      {"composite", composite_functions()},
      {"datetime", datetime_functions()},
      {"econ", econ_functions()},
      {"exploration", exploration_functions()},
      {"indicators", indicator_functions()},
      {"math", math_functions()},
      {"misc", misc_functions()},
      {"params", params_functions()},
      {"patterns", pattern_functions()},
      {"foreign", foreign_functions()},
      {"statistics", statistics_functions()},
      {"string", string_functions()},
      {"time_frames", time_frame_functions()},
      {"trading", trading_functions()},
  }};
}

// The kinds are a bit mask, and the names come out in table order whatever was combined: number
// with array gives ["number", "array"], and an empty mask gives [].
void write_kinds(JsonTextWriter& out, std::uint8_t kinds) {
  static constexpr std::pair<ArgKind, std::string_view> kNames[] = {
      {kArgNumber, "number"}, {kArgString, "string"}, {kArgBoolean, "boolean"},
      {kArgArray, "array"},   {kArgObject, "object"},
  };
  out.begin_array();
  for (const auto& [kind, name] : kNames)
    if ((kinds & kind) != 0) out.string(name);
  out.end_array();
}

// Writes one complete object as a value, so the caller must already have written the key it
// belongs to.
void write_indicator(JsonTextWriter& out, const IndicatorForm& form) {
  out.begin_object();
  out.key("name");
  out.string(form.name);
  out.key("parameters");
  out.begin_array();
  for (const IndicatorParam& param : form.params) {
    out.begin_object();
    out.key("name");
    out.string(param.name);
    out.key("kind");
    out.string(indicator_param_kind_name(param.kind));
    out.key("default");
    // The fallback of a required parameter is not written; null lets a reader tell "must be given"
    // from a default of 0.
    if (param.required()) {
      out.null();
    } else {
      out.float64(param.fallback);
    }
    out.end_object();
  }
  out.end_array();
  out.key("outputs");
  out.begin_array();
  for (const std::string_view output : form.outputs) out.string(output);
  out.end_array();
  out.end_object();
}

// Every key is written for every row, with null or an empty array where there is nothing to say,
// so readers need not test for missing keys.
void write_entry(JsonTextWriter& out, const FunctionCatalogue::Entry& entry) {
  const BuiltinSpec& spec = *entry.spec;
  out.begin_object();
  out.key("name");
  out.string(spec.name);
  out.key("family");
  out.string(entry.family);
  out.key("available");
  // A row without a handler is still listed, marked as not available.
  out.boolean(spec.handler != nullptr);
  out.key("arguments");
  // Null means the arguments are not described, which differs from a described function that takes
  // none and shows a max of 0.
  if (!spec.signature.described()) {
    out.null();
  } else {
    out.begin_object();
    out.key("min");
    out.int64(spec.signature.min_arguments);
    out.key("max");
    // kVariadic is a marker and not a count, so it is written as null and must not reach the
    // number branch.
    if (spec.signature.max_arguments == kVariadic) {
      out.null();
    } else {
      out.int64(spec.signature.max_arguments);
    }
    out.key("kinds");
    out.begin_array();
    // One inner array for each kinds entry, in order, giving a form such as [["array"],
    // ["number"]].
    for (const std::uint8_t kinds : spec.signature.kinds) write_kinds(out, kinds);
    out.end_array();
    out.end_object();
  }
  out.key("look_back");
  out.string(look_back_name(spec.look_back));
  out.key("look_ahead");
  out.string(look_ahead_name(spec.look_ahead));
  out.key("result");
  out.begin_object();
  out.key("shape");
  out.string(result_shape_name(spec.shape));
  out.key("range");
  out.string(result_range_name(spec.range));
  out.end_object();
  out.key("effects");
  out.begin_array();
  if ((spec.effects & kReadsOtherSymbols) != 0) out.string("reads_other_symbols");
  out.end_array();
  out.key("indicator");
  if (spec.indicator == nullptr) {
    out.null();
  } else {
    write_indicator(out, *spec.indicator);
  }
  out.end_object();
}

}  // namespace

// The lambda lets the static be const and still be built in several steps; later calls return the
// same object.
const FunctionCatalogue& builtin_catalogue() {
  static const FunctionCatalogue catalogue = [] {
    const std::array<FunctionFamily, 16> list = families();
    return FunctionCatalogue(list);
  }();
  return catalogue;
}

// Calls families() again instead of reading the catalogue, and inserts in family order so that the
// later row of a name wins.
const FunctionRegistry& function_registry() {
  static const FunctionRegistry registry = [] {
    FunctionRegistry built;
    for (const FunctionFamily& family : families()) built.insert_all(family.functions);
    return built;
  }();
  return registry;
}

void install_function_library() {
  // Passes a pointer to the function-local static, which lives until the process ends, and builds
  // the registry now if nothing has asked for it yet.
  set_default_function_registry(&function_registry());
  // Discarding an evaluator clears what its runs filed in the composite store.
  set_run_cleanup([](std::uint64_t run) { composite_store().cleanup_run(run); });
}

// Several rows may point at one form, so forms are compared by address and only the first sighting
// is kept. The scan of the list for each row is quadratic, but it runs once.
const std::vector<const IndicatorForm*>& indicator_forms() {
  static const std::vector<const IndicatorForm*> forms = [] {
    std::vector<const IndicatorForm*> list;
    for (const FunctionCatalogue::Entry& entry : builtin_catalogue().entries()) {
      const IndicatorForm* form = entry.spec->indicator;
      if (form == nullptr) continue;
      bool seen = false;
      for (const IndicatorForm* known : list) seen = seen || known == form;
      if (!seen) list.push_back(form);
    }
    return list;
  }();
  return forms;
}

// Compares names exactly, without folding case, and returns null when nothing matches, so callers
// must test the result.
const IndicatorForm* find_indicator_form(std::string_view name) {
  for (const IndicatorForm* form : indicator_forms())
    if (form->name == name) return form;
  return nullptr;
}

std::string catalogue_json() {
  const FunctionCatalogue& catalogue = builtin_catalogue();
  std::string text;
  JsonTextWriter out(text);
  out.begin_array();
  // The entries still hold rows that a later family replaced. Comparing addresses with the row
  // that find_entry returns drops those and keeps the winner at its own place in the order.
  for (const FunctionCatalogue::Entry& entry : catalogue.entries()) {
    // A name declared twice is shown once, as the row in force.
    if (catalogue.find_entry(entry.spec->name) != &entry) continue;
    write_entry(out, entry);
  }
  out.end_array();
  return text;
}

// An unknown name gives an empty string, which cannot be confused with a found row, since that
// holds at least an object. A name declared twice gives the same row that catalogue_json shows.
std::string catalogue_entry_json(std::string_view name) {
  const FunctionCatalogue::Entry* entry = builtin_catalogue().find_entry(name);
  if (entry == nullptr) return {};
  std::string text;
  JsonTextWriter out(text);
  write_entry(out, *entry);
  return text;
}

}  // namespace zir
