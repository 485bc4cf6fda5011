// zir live tag parse TEXT
//   the parts of an order tag as JSON: {"run_id","ticker","id","role","reason"}
//   (role and reason in their JSON spellings, reason null when absent); a
//   text that is not a run tag exits 1 with "zir live tag: not an order tag: TEXT".
// zir live tag format --run ID --ticker TEXT --role ROLE [--reason REASON] [--id ID]
//   the tag of those parts (ROLE "Entry", REASON "signal_entry"; the id
//   defaults to the role's code, as for a request without a client id).
// zir live tag matches REF --run ID
//   true or false: whether the order reference belongs to the run.
// zir live oca RUN TICKER [SUFFIX]
//   the one-cancels-all group name of the run's position in the ticker.
// Tickers are plain symbols. Exit codes: 0 done, 1 bad input, 2 usage.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error_line.h"
#include "live_commands.h"
#include "zir/broker/order_tag.h"
#include "zir/broker/protective_plan.h"

namespace zir {

QUENLOR_RECORD_OF(OrderTag,
                  QUENLOR_FIELD(run_id, "run_id"),
                  QUENLOR_FIELD(ticker, "ticker"),
                  QUENLOR_FIELD(id, "id"),
                  QUENLOR_FIELD(role, "role"),
                  QUENLOR_FIELD(reason, "reason").null_when_absent())

}  // namespace zir

namespace zir_tool {
namespace {

int tag_usage(const std::string& problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "zir live tag: %s\n", problem.c_str());
  std::fputs("usage: zir live tag parse TEXT\n"
             "       zir live tag format --run ID --ticker TEXT --role ROLE [--reason REASON] [--id ID]\n"
             "       zir live tag matches REF --run ID\n",
             stderr);
  return 2;
}

void print_tag_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// "--name value" pairs after the positional words, or the problem: a word
// that is not a known option, an option given twice or without its value.
std::variant<std::map<std::string, std::string>, std::string> read_options(const std::vector<std::string>& args,
                                                                           std::size_t from,
                                                                           const std::vector<std::string_view>& known) {
  std::map<std::string, std::string> options;
  for (std::size_t i = from; i < args.size(); i += 2) {
    const std::string& name = args[i];
    bool is_known = false;
    for (const std::string_view k : known) is_known = is_known || (name.starts_with("--") && name.substr(2) == k);
    if (!is_known) return "unexpected argument '" + name + "'";
    if (options.contains(name.substr(2))) return "option " + name + " given twice";
    if (i + 1 >= args.size()) return "option " + name + " needs a value";
    options.emplace(name.substr(2), args[i + 1]);
  }
  return options;
}

// A value in its JSON spelling ("Entry", "signal_entry").
template <class E>
E read_spelling(const std::string& text) {
  std::string json;
  quenlor::codec::append_json_string(json, text);
  return quenlor::codec::read_json_text<E>(json);
}

int format_tag(const std::vector<std::string>& args) {
  const auto read = read_options(args, 1, {"run", "ticker", "role", "reason", "id"});
  if (const std::string* problem = std::get_if<std::string>(&read)) return tag_usage(*problem);
  const auto* options = &std::get<std::map<std::string, std::string>>(read);
  for (const char* required : {"run", "ticker", "role"}) {
    if (!options->contains(required)) return tag_usage(std::string("missing --") + required);
  }
  try {
    const zir::OrderRole role = read_spelling<zir::OrderRole>(options->at("role"));
    std::optional<zir::OrderReason> reason;
    if (options->contains("reason")) reason = read_spelling<zir::OrderReason>(options->at("reason"));
    const std::string id =
        options->contains("id") ? options->at("id") : std::string(zir::order_role_code(role));
    print_tag_line(zir::build_order_tag_with_reason(options->at("run"), zir::Ticker::symbol(options->at("ticker")), role,
                                                reason, id));
    return 0;
  } catch (const quenlor::codec::CodecError& error) {
    const std::string message = error.message();
    print_error_line("live tag", message.substr(0, message.find(" at line ")));
    return 1;
  }
}

}  // namespace

int run_live_tag_command(const std::vector<std::string>& args) {
  if (args.empty()) return tag_usage();
  const std::string& action = args[0];
  if (action == "parse") {
    if (args.size() != 2) return tag_usage();
    const std::optional<zir::OrderTag> tag = zir::parse_order_tag(args[1]);
    if (!tag) {
      print_error_line("live tag", "not an order tag: " + args[1]);
      return 1;
    }
    print_tag_line(quenlor::codec::to_json_text(*tag));
    return 0;
  }
  if (action == "format") return format_tag(args);
  if (action == "matches") {
    if (args.size() < 2) return tag_usage();
    const auto read = read_options(args, 2, {"run"});
    if (const std::string* problem = std::get_if<std::string>(&read)) return tag_usage(*problem);
    const auto* options = &std::get<std::map<std::string, std::string>>(read);
    if (!options->contains("run")) return tag_usage("missing --run");
    print_tag_line(zir::order_ref_matches_run(std::string_view(args[1]), options->at("run")) ? "true" : "false");
    return 0;
  }
  return tag_usage();
}

int run_live_oca_command(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) {
    std::fputs("usage: zir live oca RUN TICKER [SUFFIX]\n", stderr);
    return 2;
  }
  print_tag_line(zir::position_oca_group(args[0], zir::Ticker::symbol(args[1]), args.size() == 3 ? args[2] : ""));
  return 0;
}

}  // namespace zir_tool
