/*
 * Turns the text and JSON settings of a request into engine values. The four text parsers differ
 * only in default, table and message; they share one lookup, which throws AppError when nothing
 * matches. The baseline parser tries the inline keys before the path keys, and both routes end in
 * read_baseline. A path is resolved and compared with the given folder before the file is opened.
 * No state is kept between calls.
 */
#include "app/live/script_runs/live_run_params.h"

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "app/script_runs/runtime_provider.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using codec::json_member;

template <class T>
struct Spelling {
  // Has to be stored trimmed and in lower case, because the key is brought to that form before an
  // exact comparison. A row spelled "MKT" could not match.
  std::string_view text;
  T value;
};

template <class T, std::size_t N>
T parse_choice(std::optional<std::string_view> text, std::string_view fallback,
               const std::array<Spelling<T>, N>& table, std::string_view error) {
  // An absent text takes the fallback, but a present empty one does not: it becomes the key "" and
  // ends in the error below. " MKT " becomes "mkt" and finds Market.
  const std::string key = ascii_lower(codec::trim_unicode_white_space(text.value_or(fallback)));
  for (const auto& spelling : table) {
    if (spelling.text == key) return spelling.value;
  }
  throw AppError(std::string(error) + key);
}

using zir::BrokerOrderType;
using zir::ConfidenceTest;
using zir::ExecutionMode;
using zir::ReconciliationPolicy;

// The size has to equal the number of rows. One too many would leave a last row with empty text,
// which a blank setting would then match. The same holds for the tables below.
constexpr std::array<Spelling<BrokerOrderType>, 9> kOrderTypes{{
    {"market", BrokerOrderType::Market},
    {"mkt", BrokerOrderType::Market},
    {"marketonopen", BrokerOrderType::MarketOnOpen},
    {"moo", BrokerOrderType::MarketOnOpen},
    {"opg", BrokerOrderType::MarketOnOpen},
    {"marketonclose", BrokerOrderType::MarketOnClose},
    {"moc", BrokerOrderType::MarketOnClose},
    {"limit", BrokerOrderType::Limit},
    {"lmt", BrokerOrderType::Limit},
}};

constexpr std::array<Spelling<ExecutionMode>, 4> kModes{{
    {"live", ExecutionMode::Live},
    {"paper", ExecutionMode::PaperLive},
    {"paperlive", ExecutionMode::PaperLive},
    {"paper-live", ExecutionMode::PaperLive},
}};

constexpr std::array<Spelling<ReconciliationPolicy>, 10> kPolicies{{
    {"adopt", ReconciliationPolicy::AdoptAndManage},
    {"adoptandmanage", ReconciliationPolicy::AdoptAndManage},
    {"adopt-and-manage", ReconciliationPolicy::AdoptAndManage},
    {"net", ReconciliationPolicy::NetToTarget},
    {"nettotarget", ReconciliationPolicy::NetToTarget},
    {"net-to-target", ReconciliationPolicy::NetToTarget},
    {"ignore", ReconciliationPolicy::IgnoreAndIsolate},
    {"isolate", ReconciliationPolicy::IgnoreAndIsolate},
    {"ignoreandisolate", ReconciliationPolicy::IgnoreAndIsolate},
    {"ignore-and-isolate", ReconciliationPolicy::IgnoreAndIsolate},
}};

constexpr std::array<Spelling<ConfidenceTest>, 8> kTests{{
    {"ci", ConfidenceTest::CiMean},
    {"mean", ConfidenceTest::CiMean},
    {"cimean", ConfidenceTest::CiMean},
    {"ci-mean", ConfidenceTest::CiMean},
    {"ci_mean", ConfidenceTest::CiMean},
    {"sprt", ConfidenceTest::Sprt},
    {"wald", ConfidenceTest::Sprt},
    {"sequential", ConfidenceTest::Sprt},
}};

// The order is the priority: with strategyBaseline and confidence_baseline both set,
// confidence_baseline is used.
constexpr std::array<std::string_view, 4> kInlineKeys = {"confidenceBaseline", "confidence_baseline",
                                                         "strategyBaseline", "strategy_baseline"};
constexpr std::array<std::string_view, 4> kPathKeys = {"confidenceBaselinePath", "confidence_baseline_path",
                                                       "strategyBaselinePath", "strategy_baseline_path"};

// The record reader's text on failure; the value is consumed.
zir::StrategyBaseline read_baseline(JsonValue value) {
  // The member lives inside value, so it is copied out before the assignment replaces its owner.
  if (const JsonValue* inner = json_member(value, "baseline")) value = JsonValue(*inner);
  return codec::read_json_value<zir::StrategyBaseline>(std::move(value));
}

bool is_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  // A component must be left over after the folder's own, so the folder itself does not count as
  // inside.
  return f != file.end();
}

std::string read_trusted_file(const std::string& path, const std::filesystem::path& trusted_dir) {
  const std::string prefix = "Failed to read confidence baseline " + path + ": ";
  std::error_code error;
  // Follows links and removes "..", so a link in the folder that points elsewhere is judged by its
  // target. The file must exist, so a missing one fails here with the system's text.
  const std::filesystem::path file = std::filesystem::canonical(path, error);
  if (error) throw AppError(prefix + error.message());
  std::error_code dir_error;
  const std::filesystem::path folder = std::filesystem::canonical(trusted_dir, dir_error);
  // A folder that cannot be resolved, for example because it does not exist yet, gives the same
  // refusal as a file outside it.
  if (dir_error || !is_inside(file, folder)) throw AppError(prefix + "outside the trusted backtest directory");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw AppError(prefix + std::generic_category().message(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw AppError(prefix + "read error");
  return std::move(text).str();
}

}  // namespace

BrokerOrderType parse_live_order_type(std::optional<std::string_view> text) {
  return parse_choice(text, "market", kOrderTypes, "Invalid live order type: ");
}

ExecutionMode parse_live_execution_mode(std::optional<std::string_view> text) {
  return parse_choice(text, "paper-live", kModes, "Invalid live execution mode: ");
}

ReconciliationPolicy parse_reconciliation_policy(std::optional<std::string_view> text) {
  return parse_choice(text, "net-to-target", kPolicies, "Invalid reconciliation policy: ");
}

ConfidenceTest parse_confidence_test(std::optional<std::string_view> text) {
  return parse_choice(text, "ci-mean", kTests, "Invalid confidence test: ");
}

std::filesystem::path trusted_backtest_dir() { return shared_zir_cache_dir() / "backtests"; }

std::optional<zir::StrategyBaseline> parse_confidence_baseline(const JsonValue& settings) {
  return parse_confidence_baseline(settings, trusted_backtest_dir());
}

std::optional<zir::StrategyBaseline> parse_confidence_baseline(const JsonValue& settings,
                                                               const std::filesystem::path& trusted_dir) {
  for (const std::string_view key : kInlineKeys) {
    const JsonValue* found = json_member(settings, key);
    if (found == nullptr) continue;
    try {
      // The first inline key found decides the result: a malformed record fails the call, and no
      // later key or path is tried.
      return read_baseline(*found);
    } catch (const std::exception& e) {
      throw AppError(std::string("Invalid confidence baseline: ") + e.what());
    }
  }
  for (const std::string_view key : kPathKeys) {
    const JsonValue* found = json_member(settings, key);
    if (found == nullptr || !found->is_string()) continue;
    const std::string& path = found->get_ref<const std::string&>();
    // Stays outside the try block, so its "Failed to read" text reaches the caller without the
    // "Invalid confidence baseline" prefix.
    const std::string text = read_trusted_file(path, trusted_dir);
    try {
      return read_baseline(JsonValue::parse(text));
    } catch (const std::exception& e) {
      throw AppError("Invalid confidence baseline " + path + ": " + e.what());
    }
  }
  return std::nullopt;
}

}  // namespace quenlor::app
