// The execution handler killed at each of its durable steps: `zir live run`
// of stored daily bars in five setups: against a durable simulated broker
// with orders at the open through intents (market on open, native closing
// auction) of ACME and BOLT, protected (a volatile stop and a profit target,
// so brackets and stop revisions), plain, and a small loss limit that winds
// the run down; against it with orders sent at once, without intents, of
// ACME, BOLT and NOVA, bracketed (a moving-average cross with a fixed stop
// and target sized at 30 % of equity); and the same script as a paper run.
// Each setup is killed by SIGKILL at every crash point its uninterrupted run
// passes, at the first, the third and the fortieth pass (a frontier two
// months in, with orders behind it), then run again to the end. After
// every kill and every rerun nothing is lost and nothing is sent twice:
//   1. at most one order per intent id, "f-", "alloc-" and wind-down id;
//   2. each of the run's executions in the book is once in the accounting
//      and once in the trades (and, once run to the end, reported);
//   3. each reconciler position is the signed sum of the run's executions;
//   4. at most one working stop-loss and one take-profit per ticker;
//   5. no close takes a position across zero;
//   6. every working order naming an intent is among its broker ids;
//   7. the runs file reads;
//   8. where the script has a stop: after every frontier the run
//      completed, each position the run holds has its stop at the broker
//      (seen at the start of the next frontier, after the bar's fills, and
//      at the end).
// (1-6 and 8 are the broker's: a paper run has the runs file alone.) Where
// the point lets the run converge, the rerun ends with the orders, the
// intents, the trades and the placed order ids of the run never killed (a
// paper run: its venue's orders). Two points do not converge by design: an
// intent killed before its send is held, never sent; a close killed before
// its send stops every restart until reconciled by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/crash/crash_point.h"
#include "common/fnv1a.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/live_state/run_state_store.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRun = "crash-r1";

struct RunSetup {
  const char* name;
  const char* script;
  const char* to;
  std::vector<std::string> extra;
  const char* tickers = "ACME,BOLT";
  bool intents = true;      // orders at the open through intents; else sent at once
  bool paper = false;       // a paper run: no broker
  // From this date on (its frontier time's text), the script has a stop for
  // every position (2 x ATR(5) only once five bars are in): each position
  // must keep one at the broker. Nothing: the script has no stop.
  const char* protected_from = nullptr;
};

// A moving-average cross with a fixed stop and target, 30 % of equity a trade.
constexpr const char* kCrossScript =
    "Buy = Cross(MA(C,5),MA(C,20)); Sell = Cross(MA(C,20),MA(C,5));"
    " ApplyStop(stopTypeLoss, stopModePercent, 3); ApplyStop(stopTypeProfit, stopModePercent, 6);"
    " SetPositionSize(30, spsPercentOfEquity);";

const RunSetup kSetups[] = {
    {"protected",
     "Buy = C > O; Sell = C < O; SetPositionSize(100, spsShares);"
     " ApplyStop(stopTypeLoss, stopModePoint, 2 * ATR(5), 1, True); ApplyStop(stopTypeProfit, stopModePercent, 4);",
     "2022-02-28",
     {},
     "ACME,BOLT",
     true,
     false,
     "2022-01-11"},
    {"plain", "Buy = C > O; Sell = C < O;", "2022-02-04", {}},
    {"winddown", "Buy = 1; Sell = 0;", "2022-02-10", {"--max-loss", "300"}},
    {"bracketed", kCrossScript, "2022-03-31", {}, "ACME,BOLT,NOVA", false, false, "2022-01-03"},
    {"paper", kCrossScript, "2022-03-31", {}, "ACME,BOLT,NOVA", false, true},
};

// What a rerun after a kill at the point ends with.
enum class Outcome {
  Converges,       // the orders, intents, trades and placed ids of the run never killed
  HeldNeverSent,   // an intent being sent is held and no order carries its tag; else converges
  CloseUncertain,  // every restart stops: the close's outcome is unknown
};

struct MatrixPoint {
  const char* point;
  Outcome outcome;
};

// Every crash point a run of the matrix may pass. A point a run passes that
// is missing here fails the coverage test.
// A store point may be the write that makes an intent dispatching just
// before its send: killed there, the intent is held like one killed before
// its send (and the run converges whenever it is not).
const MatrixPoint kMatrix[] = {
    {"store.before_rename", Outcome::HeldNeverSent},
    {"store.after_rename", Outcome::HeldNeverSent},
    {"store.after_append", Outcome::HeldNeverSent},
    {"cancel.after_send", Outcome::Converges},
    {"stop.after_revision_write", Outcome::Converges},
    {"stop.after_realize", Outcome::Converges},
    {"frontier.after_preflight", Outcome::Converges},
    {"frontier.after_registration", Outcome::Converges},
    {"frontier.before_record", Outcome::Converges},
    {"dispatch.before_send", Outcome::HeldNeverSent},
    {"dispatch.after_send", Outcome::Converges},
    {"dispatch.after_id_checkpoint", Outcome::Converges},
    {"ack.after_join", Outcome::Converges},
    {"winddown.after_pending_write", Outcome::CloseUncertain},
    {"winddown.after_close_sent", Outcome::Converges},
    {"bracket.after_parent", Outcome::Converges},
};

// The points the runs together must pass: the frontier's, the store's and
// the stop revisions'.
const char* const kRequired[] = {
    "frontier.after_preflight", "frontier.after_registration", "dispatch.before_send",
    "dispatch.after_send", "dispatch.after_id_checkpoint", "ack.after_join",
    "frontier.before_record", "winddown.after_pending_write", "winddown.after_close_sent",
    "bracket.after_parent", "store.before_rename", "store.after_rename", "store.after_append",
    "stop.after_revision_write", "stop.after_realize",
};

// Folders on a memory file system when there is one: the harness proves what
// survives a killed process, which the page cache holds as well as a disk,
// and the runs' many synced writes then cost nothing.
fs::path base_dir() {
  const fs::path shm = "/dev/shm";
  std::error_code error;
  if (fs::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return fs::temp_directory_path();
}

struct Ended {
  bool killed = false;
  int code = -1;
  std::string output;  // standard output and error of this run
};

void create_book(const fs::path& dir) {
  zir::SimBook book;
  book.account = "DU1";
  book.cash = 100000;
  book.currency = "USD";
  zir::DurableSimBroker::create(dir / "book.json", book);
}

// One `zir live run` of the setup in `dir`, killed at `crash_at` when given.
Ended run_once(const RunSetup& setup, const fs::path& dir, const std::string& crash_at, const fs::path& trace = {}) {
  const fs::path out_path = dir / ("out-" + std::to_string(::getpid()) + ".txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", 1);
    ::setenv("QUENLOR_LIVE_WAITS_MS", "0,5000,0", 1);
    ::unsetenv("QUENLOR_CRASH_AT");
    ::unsetenv("QUENLOR_CRASH_TRACE");
    if (!crash_at.empty()) ::setenv("QUENLOR_CRASH_AT", crash_at.c_str(), 1);
    if (!trace.empty()) ::setenv("QUENLOR_CRASH_TRACE", trace.c_str(), 1);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const std::string runs = (dir / "runs.json").string();
    const std::string book = (dir / "book.json").string();
    std::vector<std::string> args = {ZIR_TOOL, "live", "run", "-e", setup.script, "--data",
                                     QUENLOR_SOURCE_DIR "/data/market", "--tickers", setup.tickers, "--from",
                                     "2022-01-03", "--to", setup.to, "--run-id", kRun, "--runs-file", runs};
    if (setup.paper) {
      args.insert(args.end(), {"--mode", "paper", "--account", "DU1"});
    } else {
      args.insert(args.end(), {"--mode", "sim", "--live", "--book", book, "--fill", "open"});
    }
    if (setup.intents) args.insert(args.end(), {"--order-type-override", "MarketOnOpen", "--auction", "native_moc"});
    args.insert(args.end(), setup.extra.begin(), setup.extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ZIR_TOOL, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ended ended;
  ended.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  ended.output = text.str();
  fs::remove(out_path);
  return ended;
}

// The uninterrupted run of a setup with its trace, made once per build of
// the tool and shared by the cases (each case is its own process).
struct Reference {
  fs::path dir;
  std::map<std::string, int> passes;  // crash point -> how often the run passes it
};

std::string tool_stamp() {
  struct stat info {};
  ::stat(ZIR_TOOL, &info);
  std::string stamp = std::string(ZIR_TOOL) + "|" + std::to_string(info.st_mtim.tv_sec) + "." +
                      std::to_string(info.st_mtim.tv_nsec) + "|" + std::to_string(info.st_size);
  std::string hex;
  quenlor::append_hex16(hex, quenlor::fnv1a64(stamp));
  return hex;
}

// References of this setup made by other builds of the tool and unused for
// an hour or more.
void forget_stale_references(const std::string& current, const std::string& setup_id) {
  const std::string prefix = "quenlor_crash_ref_" + std::to_string(::getuid()) + "_";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(base_dir(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name == current || !name.ends_with("_" + setup_id)) continue;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(entry.path(), error);
    if (error || age < std::chrono::hours(1)) continue;
    fs::remove_all(entry.path(), error);
    fs::remove(entry.path().string() + ".lock", error);
  }
}

Reference reference_for(const RunSetup& setup) {
  const std::string key = std::string(setup.name) + "|" + setup.script + "|" + setup.to;
  std::string id;
  quenlor::append_hex16(id, quenlor::fnv1a64(key));
  const fs::path dir =
      base_dir() / ("quenlor_crash_ref_" + std::to_string(::getuid()) + "_" + tool_stamp() + "_" + id);
  const fs::path lock_path = dir.string() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(lock, 0);
  ::flock(lock, LOCK_EX);
  if (!fs::exists(dir / "done")) {
    forget_stale_references(dir.filename().string(), id);
    fs::remove_all(dir);
    fs::create_directories(dir);
    create_book(dir);
    const Ended ended = run_once(setup, dir, "", dir / "trace.txt");
    EXPECT_EQ(ended.code, 0) << setup.name << ": " << ended.output;
    std::ofstream(dir / "output.txt") << ended.output;
    if (ended.code == 0) std::ofstream(dir / "done") << "done\n";
  }
  // Its age counts from its last use: a reference in use is never stale.
  std::error_code touched;
  fs::last_write_time(dir, fs::file_time_type::clock::now(), touched);
  ::flock(lock, LOCK_UN);
  ::close(lock);
  Reference reference{dir, {}};
  std::ifstream trace(dir / "trace.txt");
  for (std::string line; std::getline(trace, line);) ++reference.passes[line];
  return reference;
}

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = base_dir() / ("quenlor_crash_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  create_book(dir);
  return dir;
}

zir::SimBook book_of(const fs::path& dir) { return zir::DurableSimBroker(dir / "book.json").book(); }

std::optional<zir::LiveRunState> run_of(const fs::path& dir) {
  return zir::LiveRunStateStore(dir / "runs.json").read_run(kRun);
}

std::optional<zir::OrderTag> tag_of(const std::optional<std::string>& ref) {
  if (!ref) return std::nullopt;
  auto tag = zir::parse_order_tag(*ref);
  if (!tag || tag->run_id != kRun) return std::nullopt;
  return tag;
}

using OrderKey = std::tuple<std::string, int, double, int, int>;  // tag, side, qty, type, status

// A wind-down close's id is drawn at random: runs are compared without it.
std::string comparable_tag(std::string tag) {
  if (const std::size_t at = tag.find("wind-down-"); at != std::string::npos) tag.replace(at, std::string::npos, "wind-down-*");
  return tag;
}

std::vector<OrderKey> orders_of(const zir::SimBook& book) {
  std::vector<OrderKey> keys;
  for (const zir::SimBookOrder& entry : book.orders) {
    keys.emplace_back(comparable_tag(entry.order.order_ref.value_or("")), static_cast<int>(entry.request.side),
                      entry.request.qty, static_cast<int>(entry.request.order_type),
                      static_cast<int>(entry.order.status));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::map<std::string, int> intents_of(const zir::LiveRunState& run) {
  std::map<std::string, int> out;
  for (const auto& [id, intent] : run.execution_runtime->intents) out[id] = static_cast<int>(intent.status);
  return out;
}

std::multiset<std::string> trade_ids_of(const zir::LiveRunState& run) {
  std::multiset<std::string> out;
  for (const auto& trade : run.trades) out.insert(trade.execution_id.value_or("?"));
  return out;
}

bool once_only_id(const std::string& id) {
  return id.starts_with("intent-") || id.starts_with("f-") || id.starts_with("alloc-") || id.starts_with("wind-down-");
}

// The seven invariants. `final`: the run went to its end, so every
// execution of the book must have reached the run.
void check_invariants(const RunSetup& setup, const fs::path& dir, const std::string& label, bool final) {
  SCOPED_TRACE(label + (final ? " (run to the end)" : " (killed)"));
  std::optional<zir::LiveRunState> run;
  ASSERT_NO_THROW(run = run_of(dir)) << "(7) the runs file does not read";
  if (setup.paper) return;
  const zir::SimBook book = book_of(dir);
  if (!run || !run->execution_runtime) {
    // Killed before the run's first checkpoint: nothing may have been sent.
    ASSERT_FALSE(final);
    EXPECT_TRUE(book.orders.empty());
    return;
  }
  const zir::LiveExecutionRuntimeState& state = *run->execution_runtime;

  std::map<std::string, int> per_id;
  std::map<std::pair<std::string, zir::OrderRole>, int> working_protection;
  for (const zir::SimBookOrder& entry : book.orders) {
    const auto tag = tag_of(entry.order.order_ref);
    if (!tag) continue;
    if (once_only_id(tag->id)) {
      EXPECT_EQ(++per_id[tag->id], 1) << "(1) sent twice: " << *entry.order.order_ref;
    }
    if (!zir::is_working_status(entry.order.status)) continue;
    if (tag->role == zir::OrderRole::StopLoss || tag->role == zir::OrderRole::TakeProfit) {
      const std::pair<std::string, zir::OrderRole> leg(tag->ticker, tag->role);
      EXPECT_EQ(++working_protection[leg], 1)
          << "(4) a second working " << zir::order_role_code(tag->role) << " for " << tag->ticker;
    }
    if (tag->id.starts_with("intent-")) {
      const auto intent = state.intents.find(tag->id);
      ASSERT_NE(intent, state.intents.end()) << "(6) no intent " << tag->id;
      // Right after a kill between a send and the storing of its id, the
      // intent is still dispatching: the next run adopts the order by tag.
      const auto& ids = intent->second.broker_order_ids;
      const bool cut = !final && intent->second.status == zir::LiveIntentStatus::Dispatching;
      EXPECT_TRUE(cut || std::find(ids.begin(), ids.end(), entry.order.order_id) != ids.end())
          << "(6) " << entry.order.order_id << " is not among the ids of " << tag->id;
    }
  }

  std::map<std::string, int> accounted, traded;
  for (const auto& execution : state.accounting.executions) ++accounted[execution.execution_id];
  for (const auto& trade : run->trades) {
    if (trade.execution_id) ++traded[*trade.execution_id];
  }
  for (const auto& [id, count] : accounted) {
    EXPECT_EQ(count, 1) << "(2) " << id << " twice in the accounting";
    EXPECT_EQ(traded[id], 1) << "(2) " << id << " not once in the trades";
  }
  std::map<std::string, double> positions;  // ticker text -> the book's signed sum, in fill order
  for (const zir::BrokerExecution& execution : book.executions) {
    const auto tag = tag_of(execution.order_ref);
    if (!tag) continue;
    if (final) {
      EXPECT_EQ(accounted[execution.execution_id], 1) << "(2) " << execution.execution_id << " not in the accounting";
      EXPECT_TRUE(state.reported_executions.contains(execution.execution_id))
          << "(2) " << execution.execution_id << " never reported";
    }
    double& held = positions[tag->ticker];
    const double before = held;
    held += zir::side_sign(*execution.side) * execution.qty;
    if (tag->role != zir::OrderRole::Entry) {
      EXPECT_TRUE(std::abs(held) <= std::abs(before) + 1e-9 && before * held >= -1e-9)
          << "(5) " << execution.execution_id << " takes " << tag->ticker << " from " << before << " to " << held;
    }
  }

  std::map<std::string, double> accounted_position;
  for (const auto& execution : state.accounting.executions) {
    const auto tag = tag_of(execution.order_ref);
    if (tag && execution.side) accounted_position[tag->ticker] += zir::side_sign(*execution.side) * execution.qty;
  }
  std::map<std::string, double> ledger_position;
  for (const auto& entry : state.reconciler.ledgers) {
    if (entry.run_id == kRun) ledger_position[entry.ticker] = entry.ledger.filled_position;
  }
  for (const auto& [ticker, qty] : accounted_position) {
    EXPECT_NEAR(ledger_position[ticker], qty, 1e-6) << "(3) the reconciler's " << ticker;
  }
  for (const auto& [ticker, qty] : ledger_position) {
    EXPECT_NEAR(accounted_position[ticker], qty, 1e-6) << "(3) the reconciler's " << ticker;
  }
}

// Intents a kill left dispatching with no broker id: their send was cut.
std::vector<zir::LiveOrderIntent> cut_sends(const zir::LiveRunState& run) {
  std::vector<zir::LiveOrderIntent> out;
  for (const auto& [id, intent] : run.execution_runtime->intents) {
    if (intent.status == zir::LiveIntentStatus::Dispatching && intent.broker_order_ids.empty()) out.push_back(intent);
  }
  return out;
}

std::vector<const zir::SimBookOrder*> orders_tagged(const zir::SimBook& book, const std::string& id) {
  std::vector<const zir::SimBookOrder*> out;
  for (const zir::SimBookOrder& entry : book.orders) {
    if (const auto tag = tag_of(entry.order.order_ref); tag && tag->id == id) out.push_back(&entry);
  }
  return out;
}

std::uint64_t order_number(const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); }

using Case = std::tuple<std::size_t, std::size_t, int>;  // setup, matrix point, hit

class FrontierCrash : public ::testing::TestWithParam<Case> {};

// A paper run's venue orders: id, tag, quantity and state.
std::vector<std::tuple<std::string, std::string, double, int>> paper_orders_of(const zir::LiveRunState& run) {
  std::vector<std::tuple<std::string, std::string, double, int>> out;
  if (!run.execution_runtime || !run.execution_runtime->paper_venue) return out;
  for (const auto& [id, order] : run.execution_runtime->paper_venue->orders) {
    out.emplace_back(id, order.request.order_tag(), order.request.qty, static_cast<int>(order.state));
  }
  return out;
}

void expect_converged(const RunSetup& setup, const fs::path& dir, const Reference& reference,
                      const std::string& label) {
  const auto run = run_of(dir);
  const auto expected = run_of(reference.dir);
  ASSERT_TRUE(run && expected);
  if (setup.paper) {
    EXPECT_EQ(paper_orders_of(*run), paper_orders_of(*expected)) << label << ": paper orders";
  } else {
    EXPECT_EQ(orders_of(book_of(dir)), orders_of(book_of(reference.dir))) << label << ": orders";
  }
  EXPECT_EQ(intents_of(*run), intents_of(*expected)) << label << ": intents";
  EXPECT_EQ(trade_ids_of(*run), trade_ids_of(*expected)) << label << ": trades";
  EXPECT_EQ(run->placed_order_ids, expected->placed_order_ids) << label << ": placed order ids";
}

// (8) Each position of the run at the start of a frontier (the broker
// snapshot its report carries, after the bar's fills) has a working stop of
// the run at the broker, from the setup's first protected date on. The
// first frontier of each process is passed over: it starts from what the
// run before it left, cut short or not.
void expect_protected_frontiers(const RunSetup& setup, const std::string& output, const std::string& label) {
  if (setup.protected_from == nullptr) return;
  std::istringstream lines(output);
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"event\":\"frontier\"")) continue;
    if (std::exchange(first, false)) continue;
    const quenlor::codec::JsonValue event = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(line);
    if (event["time"].get<std::string>() < setup.protected_from) continue;
    const auto snapshot =
        quenlor::codec::read_json_value<zir::BrokerAccountSnapshot>(quenlor::codec::JsonValue(event["report"]["broker_snapshot"]));
    for (const zir::BrokerPosition& position : snapshot.positions) {
      if (std::abs(position.qty) < 1e-9) continue;
      const std::string ticker = position.ticker.to_string();
      const bool stopped = std::any_of(snapshot.open_orders.begin(), snapshot.open_orders.end(), [&](const auto& order) {
        const auto tag = tag_of(order.order_ref);
        return tag && tag->ticker == ticker && tag->role == zir::OrderRole::StopLoss &&
               zir::is_working_status(order.status);
      });
      EXPECT_TRUE(stopped) << label << ": (8) " << ticker << " held " << position.qty << " without a stop at "
                           << event["time"].get<std::string>();
    }
  }
}

// (8) at the end of a run: each position in the book has its stop.
void expect_protected_book(const RunSetup& setup, const fs::path& dir, const std::string& label) {
  if (setup.protected_from == nullptr) return;
  const zir::SimBook book = book_of(dir);
  for (const zir::BrokerPosition& position : book.positions) {
    const std::string ticker = position.ticker.to_string();
    const bool stopped = std::any_of(book.orders.begin(), book.orders.end(), [&](const zir::SimBookOrder& entry) {
      const auto tag = tag_of(entry.order.order_ref);
      return tag && tag->ticker == ticker && tag->role == zir::OrderRole::StopLoss &&
             zir::is_working_status(entry.order.status);
    });
    EXPECT_TRUE(stopped) << label << ": (8) " << ticker << " held " << position.qty << " without a stop at the end";
  }
}

TEST_P(FrontierCrash, NothingIsLostOrSentTwice) {
  if (!quenlor::crash::compiled_in()) GTEST_SKIP() << "this build has no crash points";
  const auto [setup_index, point_index, hit] = GetParam();
  const RunSetup& setup = kSetups[setup_index];
  const MatrixPoint& point = kMatrix[point_index];
  const Reference reference = reference_for(setup);
  const int passes = reference.passes.contains(point.point) ? reference.passes.at(point.point) : 0;
  if (passes < hit) GTEST_SKIP() << setup.name << " passes " << point.point << " " << passes << " times";

  const std::string label = std::string(setup.name) + " " + point.point + ":" + std::to_string(hit);
  const fs::path dir = fresh_dir(std::string(setup.name) + "_" + point.point + "_" + std::to_string(hit));
  const Ended killed = run_once(setup, dir, std::string(point.point) + ":" + std::to_string(hit));
  ASSERT_TRUE(killed.killed) << label << ": " << killed.output;
  check_invariants(setup, dir, label, false);
  expect_protected_frontiers(setup, killed.output, label);
  const std::optional<zir::LiveRunState> at_kill = run_of(dir);
  const zir::SimBook book_at_kill = book_of(dir);

  switch (point.outcome) {
    case Outcome::Converges: {
      const Ended rerun = run_once(setup, dir, "");
      ASSERT_EQ(rerun.code, 0) << label << ": " << rerun.output;
      check_invariants(setup, dir, label, true);
      expect_protected_frontiers(setup, rerun.output, label);
      expect_protected_book(setup, dir, label);
      expect_converged(setup, dir, reference, label);
      break;
    }
    case Outcome::HeldNeverSent: {
      // Killed before the run's first checkpoint, nothing can be held.
      const std::vector<zir::LiveOrderIntent> held =
          at_kill && at_kill->execution_runtime ? cut_sends(*at_kill) : std::vector<zir::LiveOrderIntent>{};
      const Ended rerun = run_once(setup, dir, "");
      ASSERT_EQ(rerun.code, 0) << label << ": " << rerun.output;
      check_invariants(setup, dir, label, true);
      expect_protected_frontiers(setup, rerun.output, label);
      expect_protected_book(setup, dir, label);
      if (held.empty()) {
        // An order without intent: the frontier run again sends it.
        expect_converged(setup, dir, reference, label);
        break;
      }
      const auto run = run_of(dir);
      for (const zir::LiveOrderIntent& intent : held) {
        EXPECT_TRUE(orders_tagged(book_of(dir), intent.intent_id).empty()) << label << ": " << intent.intent_id << " sent";
        // Held, or ended without an order (missed, cancelled by the run),
        // but never at the broker.
        const auto found = run->execution_runtime->intents.find(intent.intent_id);
        if (found == run->execution_runtime->intents.end()) continue;  // ended, and pruned a month on
        const zir::LiveOrderIntent& after = found->second;
        EXPECT_TRUE(after.broker_order_ids.empty()) << label << ": " << intent.intent_id;
        EXPECT_TRUE(after.status != zir::LiveIntentStatus::Acknowledged &&
                    after.status != zir::LiveIntentStatus::PartFilled && after.status != zir::LiveIntentStatus::Filled)
            << label << ": " << intent.intent_id << " is " << static_cast<int>(after.status);
      }
      break;
    }
    case Outcome::CloseUncertain: {
      ASSERT_TRUE(at_kill && at_kill->execution_runtime);
      const auto& pending = at_kill->execution_runtime->pending_wind_down;
      ASSERT_FALSE(pending.empty()) << label;
      for (int restart = 0; restart < 2; ++restart) {
        const Ended rerun = run_once(setup, dir, "");
        EXPECT_EQ(rerun.code, 1) << label << ": " << rerun.output;
        bool named = false;
        for (const auto& [ticker, request] : pending) {
          named = named || rerun.output.find("prior close outcome for " + ticker +
                                             " remains uncertain; reconcile broker executions/orders before "
                                             "retrying") != std::string::npos;
        }
        EXPECT_TRUE(named) << label << ": " << rerun.output;
        check_invariants(setup, dir, label, false);
      }
      const zir::SimBook book = book_of(dir);
      for (const auto& [ticker, request] : pending) {
        const std::string tag = request.order_tag();
        EXPECT_TRUE(std::none_of(book.orders.begin(), book.orders.end(),
                                 [&](const zir::SimBookOrder& entry) { return entry.order.order_ref == tag; }))
            << label << ": the uncertain close " << tag << " was sent";
      }
      EXPECT_EQ(book.orders.size(), book_at_kill.orders.size()) << label << ": a restart sent an order";
      break;
    }
  }
  if (!HasFailure()) fs::remove_all(dir);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const auto [setup_index, point_index, hit] = info.param;
  std::string name = std::string(kSetups[setup_index].name) + "_" + kMatrix[point_index].point + "_" +
                     std::to_string(hit);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Matrix, FrontierCrash,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kSetups)),
                                            ::testing::Range<std::size_t>(0, std::size(kMatrix)),
                                            ::testing::Values(1, 3, 40)),
                         case_name);

TEST(FrontierCrashMatrix, TheUninterruptedRunsKeepEveryPositionProtected) {
  if (!quenlor::crash::compiled_in()) GTEST_SKIP() << "this build has no crash points";
  for (const RunSetup& setup : kSetups) {
    const Reference reference = reference_for(setup);
    std::ifstream in(reference.dir / "output.txt");
    std::stringstream output;
    output << in.rdbuf();
    expect_protected_frontiers(setup, output.str(), setup.name);
    expect_protected_book(setup, reference.dir, setup.name);
  }
}

TEST(FrontierCrashMatrix, TheRunsPassEveryRequiredPointAndEveryPointTheyPassIsInTheMatrix) {
  if (!quenlor::crash::compiled_in()) GTEST_SKIP() << "this build has no crash points";
  std::set<std::string> passed;
  for (const RunSetup& setup : kSetups) {
    const Reference reference = reference_for(setup);
    ASSERT_FALSE(reference.passes.empty()) << setup.name;
    for (const auto& [point, count] : reference.passes) {
      passed.insert(point);
      const bool listed = std::any_of(std::begin(kMatrix), std::end(kMatrix),
                                      [&](const MatrixPoint& entry) { return point == entry.point; });
      EXPECT_TRUE(listed) << setup.name << " passes " << point << ", which is missing from the matrix";
    }
  }
  for (const char* point : kRequired) EXPECT_TRUE(passed.contains(point)) << "no run passes " << point;
}

}  // namespace
