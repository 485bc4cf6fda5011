// zir live sim-broker SUB --book B: a durable simulated broker's book, the
// broker a developer points a run at and then moves by hand.
//   init [--account A] [--cash X] [--currency C] [--no-oca]
//        [--no-exec-reconciliation] [--manages-children]
//                                  a new book (not over an existing file): the book
//   show                           the book
//   fill ORDER_ID --price P [--qty Q] [--time T]
//                                  fills a working order: the execution
//   cancel ORDER_ID                cancels a working order: the order
//   reject ORDER_ID [--reason TEXT]
//                                  refuses a working order: the order
//   position TICKER QTY [--avg P]  sets the account's position: the position,
//                                  null when flat
// One compact JSON line on standard output. Exit codes: 0 done; 1 the
// broker's refusal ("zir live sim-broker: " and its message); 2 usage.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "error_line.h"
#include "live_commands.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace zir_tool {
namespace {

// Turns one command line into one operation on a simulated broker's book file. The words are first
// split into positional words and options, then matched against a table of forms that fixes how
// many words and which options each form takes; only then is the broker built and called. Bad
// input found before or during the form's run ends in the usage text and exit code 2, while an
// interpreter error raised by the broker becomes a single error line and exit code 1.
constexpr std::string_view kName = "live sim-broker";

constexpr std::string_view kUsage =
    "usage: zir live sim-broker init --book B [--account A] [--cash X] [--currency C] [--no-oca]\n"
    "                          [--no-exec-reconciliation] [--manages-children]\n"
    "       zir live sim-broker show --book B\n"
    "       zir live sim-broker fill ORDER_ID --price P [--qty Q] [--time T] --book B\n"
    "       zir live sim-broker cancel ORDER_ID --book B\n"
    "       zir live sim-broker reject ORDER_ID [--reason TEXT] --book B\n"
    "       zir live sim-broker position TICKER QTY [--avg P] --book B\n";

// The problem line is left out when there is nothing specific to say, such as a wrong count of
// words; the usage text alone then explains it.
int usage(std::string_view problem = {}) {
  if (!problem.empty()) print_error_line(kName, problem);
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

struct Form {
  std::string_view name;
  std::size_t words;  // positional words after the form's name
  std::vector<std::string_view> options;
};

// A form added here also needs its own branch in run_form, ahead of the last one: the final else
// there takes whatever is left and runs it as position.
const Form kForms[] = {
    {"init", 0, {"account", "cash", "currency", "no-oca", "no-exec-reconciliation", "manages-children"}},
    {"show", 0, {}},
    {"fill", 1, {"price", "qty", "time"}},
    {"cancel", 1, {}},
    {"reject", 1, {"reason"}},
    {"position", 2, {"avg"}},
};

// Options that take no value. A flag missing from this list would swallow the next word: in "init
// --no-oca --book B" it would take "--book" as its value and leave B as a positional word.
constexpr std::string_view kFlags[] = {"no-oca", "no-exec-reconciliation", "manages-children"};

struct Words {
  std::vector<std::string> positional;
  // The transparent comparison lets find and contains take a string_view without building a
  // string.
  std::map<std::string, std::string, std::less<>> options;
};

bool is_flag(std::string_view name) {
  for (const std::string_view flag : kFlags) {
    if (flag == name) return true;
  }
  return false;
}

// Splits the words without knowing the form, so an option that no form has is still read here with
// a value and refused later against the form's list. Options may stand before, between or after
// the positional words.
std::optional<Words> read_words(const std::vector<std::string>& args, std::string& problem) {
  Words words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Only a double dash marks an option, so a negative quantity stays positional: "position ABC
    // -5" gives three positional words.
    if (!word.starts_with("--")) {
      words.positional.push_back(word);
      continue;
    }
    const std::string name = word.substr(2);
    if (words.options.contains(name)) {
      problem = "option " + word + " given twice";
      return std::nullopt;
    }
    if (is_flag(name)) {
      words.options.emplace(name, "");
      continue;
    }
    if (i + 1 >= args.size()) {
      problem = "option " + word + " needs a value";
      return std::nullopt;
    }
    // The next word is taken as the value whatever it starts with, and the increment keeps the
    // loop from reading it again.
    words.options.emplace(name, args[++i]);
  }
  return words;
}

// The whole text must be a finite number: "12x", an empty text, "nan" and "1e999" all give
// nothing, and so does a leading plus sign, which from_chars does not accept.
std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A usage problem found while reading the form's values.
struct UsageProblem {
  std::string text;
};

// An absent option gives nothing, so the caller can choose a default; one that is present but
// unreadable throws instead, so it can't pass for absent.
std::optional<double> number_option(const Words& words, std::string_view name) {
  const auto found = words.options.find(name);
  if (found == words.options.end()) return std::nullopt;
  const std::optional<double> value = number(found->second);
  if (!value) throw UsageProblem{"--" + std::string(name) + " takes a number, not " + found->second};
  return value;
}

std::optional<std::string> text_option(const Words& words, std::string_view name) {
  const auto found = words.options.find(name);
  if (found == words.options.end()) return std::nullopt;
  return found->second;
}

int run_form(const Form& form, const Words& words, const std::filesystem::path& book) {
  using quenlor::codec::to_json_text;
  const zir::DurableSimBroker broker(book);
  const std::vector<std::string>& w = words.positional;
  if (form.name == "init") {
    zir::SimBook initial;
    initial.account = text_option(words, "account");
    initial.cash = number_option(words, "cash").value_or(0);
    initial.currency = text_option(words, "currency").value_or("USD");
    initial.capabilities.protective_oca = !words.options.contains("no-oca");
    initial.capabilities.execution_reconciliation = !words.options.contains("no-exec-reconciliation");
    initial.capabilities.manages_bracket_children = words.options.contains("manages-children");
    // The options are all read before this call, so a bad --cash throws before any book is
    // created.
    zir::DurableSimBroker::create(book, initial);
    print_line(to_json_text(broker.book()));
  } else if (form.name == "show") {
    print_line(to_json_text(broker.book()));
  } else if (form.name == "fill") {
    const std::optional<double> price = number_option(words, "price");
    if (!price) throw UsageProblem{"fill needs --price P"};
    std::optional<zir::UtcDateTime> time;
    if (const auto text = text_option(words, "time")) {
      time = zir::parse_rfc3339(*text);
      if (!time) throw UsageProblem{"--time takes an RFC 3339 time, not " + *text};
    }
    // The quantity is converted before fill is entered, so a bad --qty ends as a usage problem
    // with the order untouched.
    print_line(to_json_text(broker.fill(w[1], *price, number_option(words, "qty"), time)));
  } else if (form.name == "cancel") {
    broker.cancel_order(w[1]);
    // The order is looked up again after the cancel so that the printed record shows its new
    // state. The copy of the book is kept in a named local because the pointer from find is used
    // after that statement.
    const zir::SimBook state = broker.book();
    const zir::SimBookOrder* order = state.find(w[1]);
    if (order == nullptr) throw zir::InterpreterError::runtime("simulated order not found: " + w[1]);
    print_line(to_json_text(order->order));
  } else if (form.name == "reject") {
    print_line(to_json_text(broker.reject(w[1], text_option(words, "reason"))));
  } else {
    const std::optional<double> qty = number(w[2]);
    if (!qty) throw UsageProblem{"QTY must be a number, not " + w[2]};
    const auto position = broker.set_position(zir::Ticker::symbol(w[1]), *qty, number_option(words, "avg"));
    print_line(position ? to_json_text(*position) : std::string("null"));
  }
  return 0;
}

}  // namespace

int run_live_sim_broker_command(const std::vector<std::string>& args) {
  std::string problem;
  const std::optional<Words> words = read_words(args, problem);
  if (!words) return usage(problem);
  if (words->positional.empty()) return usage();
  const Form* form = nullptr;
  for (const Form& f : kForms) {
    if (f.name == words->positional[0]) form = &f;
  }
  if (form == nullptr) return usage("unknown form " + words->positional[0]);
  // The form's own name is the first positional word, hence the added one. This check is what lets
  // run_form index w[1] and w[2] freely.
  if (words->positional.size() != form->words + 1) return usage();
  for (const auto& [name, value] : words->options) {
    bool allowed = name == "book";
    for (const std::string_view o : form->options) allowed = allowed || name == o;
    if (!allowed) return usage("option --" + name + " does not go with " + std::string(form->name));
  }
  const auto book = words->options.find("book");
  if (book == words->options.end() || book->second.empty()) return usage("--book B is required");
  try {
    return run_form(*form, *words, book->second);
  } catch (const UsageProblem& bad) {
    return usage(bad.text);
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line(kName, runtime != nullptr ? runtime->message : error.text());
    return 1;
  }
}

}  // namespace zir_tool
