// What scripts reach of a backtest: the backtester object, its trades,
// signals and statistics tables, custom metrics and their export; through
// real scripts and member by member.
#include <gtest/gtest.h>

#include <memory>

#include "backtest_fixtures.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"

namespace zir::testing {
namespace script_objects_test {

// The hand scenario: 5 daily bars 100, 100, 110, 120, 120, Buy on bar 1 and
// Sell on bar 3, pre-processed and not yet run.
Desk hand_desk() {
  Desk desk(1, 5);
  desk.closes(0, {100, 100, 110, 120, 120});
  // Run with its default sizing, this buys 1000 shares at 100 with the whole 100000 and sells them
  // at 120, hence the final equity of 120000 in the tests below.
  desk.from_raw(0, desk.raw(0).at("Buy", {1}).at("Sell", {3}));
  return desk;
}

// A script run over a context whose "*Backtester" is the desk's backtester,
// as the portfolio finish step files it before custom backtest statements.
class ScriptDesk {
 public:
  // facts_ is copied from the desk before prepare() takes the desk by move. Members are
  // initialised in the order of their declaration, so facts_ has to stay declared ahead of
  // interpreter_.
  explicit ScriptDesk(Desk desk = hand_desk()) : facts_(desk.facts), interpreter_(prepare(std::move(desk))) {
    install_function_library();
    install_backtester_factory();
  }

  // Parses, binds and runs a script against the one interpreter, so variables set by an earlier
  // run are still there for the next. An empty result means success; a script that does not parse
  // also returns it, but has by then failed the test through ADD_FAILURE.
  std::optional<ZirError> run(const std::string& script) {
    interpreter_.set_source(script);
    ParseResult parsed = parse_statements(script);
    if (!parsed) {
      ADD_FAILURE() << parsed.failure->text();
      return std::nullopt;
    }
    bind_script(parsed.statements, interpreter_.functions());
    // Moved into the desk before running, so the statements outlive this call instead of ending
    // with the local parse result.
    scripts_.push_back(std::move(parsed.statements));
    return interpreter_.run_statements(scripts_.back());
  }
  // The debug text names the type as well as the value, so expectations can tell Integer(1) from
  // Double(1.0), and a variable set to Null from one never assigned.
  std::string show(const std::string& name) {
    const Value* value = context().get_variable(name);
    return value == nullptr ? "<undefined>" : value->debug_string();
  }
  ZirContext& context() { return interpreter_.context(); }
  // Fetches the object that scripts reach under the same key, so a test sees what a script has
  // changed in it.
  Backtester& backtester() {
    ObjectHandle handle = context().variables().get_object("*Backtester");
    return *(*handle->try_lock())->as_any_mut<Backtester>();
  }
  // Takes two lookups: the variable holds a reference with a key, and the key finds the object in
  // the store. The variable must exist and hold such a reference, and T must be the stored
  // object's type.
  template <class T>
  T& object(const std::string& variable) {
    const ObjectRef* key = context().get_variable(variable)->get_if<ObjectRef>();
    ObjectHandle handle = context().variables().get_object(key->key);
    return *(*handle->try_lock())->as_any_mut<T>();
  }

 private:
  // Static because it runs while the members are still being initialised. The backtester is
  // started first, while the desk is whole, and then filed in the context that is handed on.
  static ZirContext prepare(Desk desk) {
    auto owned = std::make_unique<Backtester>(desk.start());
    desk.context.variables().store_object(make_shared_object(std::move(owned)));
    // The context is a member of the parameter, so without the explicit move the return would copy
    // it instead of moving it.
    return std::move(desk.context);
  }
  std::shared_ptr<FakeReference> facts_;
  ZirInterpreter interpreter_;
  std::vector<StatementList> scripts_;
};

// Prefers the annotation's message over the full text. Success becomes a string too, so one
// comparison covers both outcomes.
std::string message_of(const std::optional<ZirError>& error) {
  if (!error) return "<no error>";
  const ErrorAnnotation* annotation = error->annotation();
  return annotation != nullptr ? annotation->message : error->text();
}

TEST(ScriptObjects, ACustomBacktestDrivenByTheScript) {
  // The script walks every bar's signals, sizes entries at 50 % of equity
  // (a negative size), runs the bars, then reads the trades and statistics
  // and adds a custom metric.
  ScriptDesk desk;
  // PosSize has to be set before ProcessTradeSignals handles the same bar. The inner loop relies
  // on GetNextSignal returning Null after the last signal of the bar.
  ASSERT_EQ(message_of(desk.run(R"(
bt = new Backtester();
entries = 0;
for (i = 0; i < 5; i++) {
  sig = bt.GetFirstSignal(i);
  while (IsNull(sig) == 0) {
    if (sig.IsEntry()) { sig.PosSize = -50; entries = entries + 1; entryType = sig.Type; }
    sig = bt.GetNextSignal(i);
  }
  bt.ProcessTradeSignals(i);
  if (i == 2) { openQty = bt.GetOpenPosQty(); pos = bt.GetFirstOpenPos(); value = pos.GetPositionValue(); }
}
bt.PostProcess();
trade = bt.GetFirstTrade();
shares = trade.Shares;
profit = trade.GetProfit();
percent = trade.GetPercentProfit();
held = trade.BarsInTrade;
after = bt.GetNextTrade();
equity = bt.Equity;
curve = bt.EquityArray;
bt.AddCustomMetric("Edge", 1.23456, 2, 3, 4);
stats = bt.GetPerformanceStats(0);
net = stats.NetProfit;
car = stats.GetValue("CAR");
edge = stats.Edge;
)")),
            "<no error>");
  // Two signals pass through the loop, but the Sell on bar 3 is not an entry and is not counted.
  EXPECT_EQ(desk.show("entries"), "Integer(1)");
  EXPECT_EQ(desk.show("entryType"), "Integer(1)");
  // Counts open positions, not shares: one position of 500 shares.
  EXPECT_EQ(desk.show("openQty"), "Integer(1)");
  // Half the equity at 100: 500 shares, worth 110 x 500 on bar 2.
  EXPECT_EQ(desk.show("value"), "Double(55000.0)");
  EXPECT_EQ(desk.show("shares"), "Integer(500)");
  // 500 shares times the rise from 100 to 120; the percentage is taken on the 50000 invested,
  // which gives 20.
  EXPECT_EQ(desk.show("profit"), "Double(10000.0)");
  EXPECT_EQ(desk.show("percent"), "Double(20.0)");
  // Bought on bar 1 and sold on bar 3.
  EXPECT_EQ(desk.show("held"), "Integer(2)");
  EXPECT_EQ(desk.show("after"), "Null");
  // The half left in cash, 50000, plus 500 shares sold at 120.
  EXPECT_EQ(desk.show("equity"), "Double(110000.0)");
  EXPECT_EQ(desk.show("net"), "Double(10000.0)");
  EXPECT_NEAR(desk.context().get_variable("car")->to_double(), 10, 1e-9);
  // The script reads the value unrounded. The 4 decimals are kept beside it and do not change it.
  EXPECT_EQ(desk.show("edge"), "Double(1.23456)");
  // The all-trades table is filed under a fixed key, whereas a trade gets a generated key, of
  // which the next check compares just the prefix.
  EXPECT_EQ(desk.show("stats"), "ObjectRef(\"*stats\")");
  EXPECT_EQ(desk.show("trade").rfind("ObjectRef(\"obj_", 0), 0U);
  // The starting equity comes first, then one value for each of the five bars. Bar 2 is 50000 +
  // 500 x 110 = 105000.
  EXPECT_EQ(stored(desk.context(), "curve"), (std::vector<double>{100000, 100000, 100000, 105000, 110000, 110000}));

  // The run's export carries the custom metric with its decimals.
  const std::string exported = desk.backtester().stats.export_json();
  EXPECT_NE(exported.find(R"("NetProfit":10000.0)"), std::string::npos) << exported;
  EXPECT_NE(exported.find(R"("customMetrics":{"Edge":{"value":1.23456,"decimals":4}})"), std::string::npos)
      << exported;
  // After the title, AddCustomMetric takes the values for all trades, longs and shorts, then the
  // decimals, which the three tables share.
  EXPECT_EQ(desk.backtester().long_stats.custom_metrics.at("Edge"), (CustomMetric{2, 4}));
  EXPECT_EQ(desk.backtester().short_stats.custom_metrics.at("Edge"), (CustomMetric{3, 4}));
}

TEST(ScriptObjects, NewBacktesterIsTheRunsBacktester) {
  ScriptDesk desk;
  // Both variables refer to the one object filed by the desk, so a run started through a shows up
  // in the equity read through b.
  ASSERT_EQ(message_of(desk.run("a = new Backtester(); b = new Backtester(); a.Backtest(); e = b.Equity;")),
            "<no error>");
  EXPECT_EQ(desk.show("a"), "ObjectRef(\"*Backtester\")");
  EXPECT_EQ(desk.show("b"), "ObjectRef(\"*Backtester\")");
  EXPECT_EQ(desk.show("e"), "Double(120000.0)");
}

TEST(ScriptObjects, ReceiverAndArgumentErrors) {
  struct Case {
    const char* script;
    const char* message;
  };
  // A Null receiver lets the call pass without an error, while a number as receiver is refused.
  // Bar numbers must be integers, so 3.0 fails although it is whole. Assigning to a known but
  // fixed property and to an unknown one give different errors.
  const std::vector<Case> cases = {
      {"x = Null; t = x.GetFirstTrade();", "<no error>"},
      {"x = 5; t = x.GetFirstTrade();", "Expected object reference or null"},
      {"bt = new Backtester(); s = bt.GetFirstSignal(3.0);", "invalid arguments for function `GetFirstSignal`: Expected bar number"},
      {"bt = new Backtester(); s = bt.GetPerformanceStats();", "invalid arguments for function `GetPerformanceStats`: Expected stats type"},
      {"bt = new Backtester(); bt.Fly();", "method `Fly` not found on class `Backtester`"},
      {"bt = new Backtester(); x = bt.Wings;", "property `Wings` not found on class `Backtester`"},
      {"bt = new Backtester(); bt.Cash = 1.0;", "invalid value for property `Cash`: Property is read-only"},
      {"bt = new Backtester(); bt.Wings = 1.0;", "property `Wings` not found on class `Backtester`"},
  };
  for (const Case& c : cases) {
    // A new desk for each case, so variables and errors from one script cannot affect the next.
    ScriptDesk desk;
    EXPECT_EQ(message_of(desk.run(c.script)), c.message) << c.script;
  }
}

TEST(ScriptObjects, StatisticsCopiesByType) {
  ScriptDesk desk;
  // 258 is 256 + 2 and selects the short table, as its low byte of 2 would. 7 matches no side and
  // gives the all-trades table, whose type_id is 0.
  ASSERT_EQ(message_of(desk.run("bt = new Backtester(); bt.Backtest(); a = bt.GetPerformanceStats(258); "
                                "b = bt.GetPerformanceStats(7); lng = bt.GetPerformanceStats(1); "
                                "na = a.AllQty; nb = b.AllQty; nl = lng.AllQty;")),
            "<no error>");
  EXPECT_EQ(desk.show("a"), "ObjectRef(\"*short_stats\")");
  EXPECT_EQ(desk.show("b"), "ObjectRef(\"*stats\")");
  EXPECT_EQ(desk.show("lng"), "ObjectRef(\"*long_stats\")");
  // The run's single trade is a long, so it counts in the all-trades and long tables but not in
  // the short one.
  EXPECT_EQ(desk.show("na"), "Double(0.0)");
  EXPECT_EQ(desk.show("nb"), "Double(1.0)");
  EXPECT_EQ(desk.show("nl"), "Double(1.0)");
  EXPECT_EQ(desk.object<StatsObject>("b").stats.type_id, 0);
}

TEST(ScriptObjects, StatisticsWrittenBackOneEntryAtATime) {
  ScriptDesk desk;
  // Assigning a standard statistic on the script's copy also updates that entry in the
  // backtester's long table. The all-trades table keeps its own KRatio.
  ASSERT_EQ(message_of(desk.run("bt = new Backtester(); bt.Backtest(); s = bt.GetPerformanceStats(1); "
                                "s.KRatio = 2.5; s.Mine = 7.0; mine = s.Mine; g = s.GetValue(\"Mine\"); "
                                "z = s.GetValue(\"Nothing\");")),
            "<no error>");
  EXPECT_EQ(desk.backtester().long_stats.values.at("KRatio"), 2.5);
  EXPECT_NE(desk.backtester().stats.values.at("KRatio"), 2.5);
  // A name that is not standard stays on the copy as a custom metric.
  EXPECT_FALSE(desk.backtester().long_stats.custom_metrics.contains("Mine"));
  EXPECT_EQ(desk.show("mine"), "Double(7.0)");
  // GetValue looks among the standard entries, so the custom Mine gives 0, just like a name that
  // does not exist. Reading an unknown name as a property is an error instead.
  EXPECT_EQ(desk.show("g"), "Double(0.0)");
  EXPECT_EQ(desk.show("z"), "Double(0.0)");
  // The Integer 3 is not converted to a double, and the refused assignment leaves the earlier 2.5
  // in place. The variable s is still there from the first script.
  EXPECT_EQ(message_of(desk.run("s.KRatio = 3;")), "invalid value for property `KRatio`: Expected double value");
  EXPECT_EQ(desk.backtester().long_stats.values.at("KRatio"), 2.5);
  EXPECT_EQ(message_of(desk.run("x = s.Nothing;")), "property `Nothing` not found on class `Stats`");
  EXPECT_EQ(message_of(desk.run("x = s.GetValue(1);")), "invalid arguments for function `GetValue`: Expected string key");
  EXPECT_EQ(message_of(desk.run("x = s.Value(\"CAR\");")), "method `Value` not found on class `Stats`");
}

TEST(ScriptObjects, AddCustomMetricForms) {
  // The last three fields are the metric expected in each table, as value and decimals.
  struct Case {
    std::vector<Value> arguments;
    CustomMetric all, long_side, short_side;
  };
  // A missing long or short value falls back to the all-trades value: with 1 and 2.5 the short
  // side gets 1, not the 2.5 given for longs. Decimals are 2 unless an Integer is passed, so 4.0
  // is disregarded.
  const std::vector<Case> cases = {
      {{Value("M"), Value(1.5)}, {1.5, 2}, {1.5, 2}, {1.5, 2}},
      {{Value("M"), Value(1.5), Value(2), Value(3), Value(4)}, {1.5, 4}, {2, 4}, {3, 4}},
      {{Value("M"), Value(1.5), Value(2), Value(3), Value(4.0)}, {1.5, 2}, {2, 2}, {3, 2}},
      {{Value("M"), Value(1), Value(2.5)}, {1, 2}, {2.5, 2}, {1, 2}},
      // Low 32 bits of the decimals, as a signed number.
      {{Value("M"), Value(1.0), Value(1.0), Value(1.0), Value(std::int64_t{0x1FFFFFFFF})}, {1, -1}, {1, -1}, {1, -1}},
  };
  for (const Case& c : cases) {
    Desk desk = hand_desk();
    Backtester bt = desk.start();
    add_custom_metric(bt, c.arguments);
    EXPECT_EQ(bt.stats.custom_metrics.at("M"), c.all);
    EXPECT_EQ(bt.long_stats.custom_metrics.at("M"), c.long_side);
    EXPECT_EQ(bt.short_stats.custom_metrics.at("M"), c.short_side);
  }

  // From here on one backtester is shared, so the order of the checks matters: metric M starts as
  // the remains of the failed call below and is overwritten further down.
  Desk desk = hand_desk();
  Backtester bt = desk.start();
  // A bad long value stores the all-trades metric only.
  EXPECT_EQ(error_text([&] { add_custom_metric(bt, {Value("M"), Value(1.5), Value("x")}); }),
            "Runtime error: Cannot convert to double");
  EXPECT_TRUE(bt.stats.custom_metrics.contains("M"));
  EXPECT_FALSE(bt.long_stats.custom_metrics.contains("M"));
  EXPECT_FALSE(bt.short_stats.custom_metrics.contains("M"));
  // With no arguments the count is reported, while a title alone is reported as lacking its value.
  EXPECT_EQ(error_text([&] { add_custom_metric(bt, {}); }),
            "Invalid arguments for function AddCustomMetric: Expected at least 2 arguments (title, value)");
  EXPECT_EQ(error_text([&] { add_custom_metric(bt, {Value("M")}); }),
            "Invalid arguments for function AddCustomMetric: Expected value parameter");
  EXPECT_EQ(error_text([&] { add_custom_metric(bt, {Value(1), Value(1.0)}); }),
            "Runtime error: Cannot convert to string");
  EXPECT_EQ(error_text([&] { add_custom_metric(bt, {Value("Q"), Value(true)}); }),
            "Runtime error: Cannot convert to double");
  // The value is converted before anything is stored, so a Boolean, which does not convert, leaves
  // no trace of Q.
  EXPECT_FALSE(bt.stats.custom_metrics.contains("Q"));
  // A standard name: a custom metric beside the standard entry.
  add_custom_metric(bt, {Value("NetProfit"), Value(7)});
  // The standard entry is untouched, and get_value reads that entry, still 0, rather than the
  // metric's 7. The export lists both, the metric within its own section.
  EXPECT_EQ(bt.stats.values.at("NetProfit"), 0);
  EXPECT_EQ(bt.stats.get_value("NetProfit"), 0);
  EXPECT_EQ(bt.stats.custom_metrics.at("NetProfit"), (CustomMetric{7, 2}));
  const std::string exported = bt.stats.export_json();
  EXPECT_NE(exported.find(R"("NetProfit":0.0)"), std::string::npos);
  EXPECT_NE(exported.find(R"("NetProfit":{"value":7.0,"decimals":2})"), std::string::npos);
  // The same title again: only the second stays.
  add_custom_metric(bt, {Value("M"), Value(2.0), Value(2.0), Value(2.0), Value(5)});
  EXPECT_EQ(bt.stats.custom_metrics.at("M"), (CustomMetric{2, 5}));
  // set_value on a custom-only name resets its decimals.
  bt.stats.set_value("M", 3);
  // The value is replaced by 3 and the decimals fall from 5 back to the default of 2.
  EXPECT_EQ(bt.stats.custom_metrics.at("M"), (CustomMetric{3, 2}));
}

TEST(ScriptObjects, TradeMembers) {
  Desk desk = hand_desk();
  Backtester bt = desk.start();
  bt.backtest(desk.context);
  // A copy of the finished trade, so its entry time can be changed without touching the book.
  Trade copy = bt.book.trade(bt.book.closed_trades.at_position(0));
  // 14:30:00.5 on this day. The property gives whole seconds since the epoch as a double, so the
  // half second is dropped.
  copy.entry_datetime = make_utc(2024, 1, 2) + std::chrono::hours(14) + std::chrono::minutes(30) +
                        std::chrono::milliseconds(500);
  TradeObject trade(copy);
  ZirContext& context = desk.context;
  EXPECT_EQ(trade.get_property("EntryDateTime").debug_string(), "Double(1704205800.0)");
  EXPECT_EQ(trade.get_property("Symbol").debug_string(), "String(\"AAA\")");
  EXPECT_EQ(trade.get_property("IsOpen").debug_string(), "Boolean(false)");
  // A closed trade has no price for a bar and a position value of 0, but its entry value remains:
  // 1000 shares at 100.
  EXPECT_EQ(trade.call_method(context, "GetPrice", {Value(2), Value("C")}).debug_string(), "Null");
  EXPECT_EQ(trade.call_method(context, "GetEntryValue", {}).debug_string(), "Double(100000.0)");
  EXPECT_EQ(trade.call_method(context, "GetPositionValue", {}).debug_string(), "Double(0.0)");
  EXPECT_EQ(trade.call_method(context, "GetCommission", {}).debug_string(), "Double(0.0)");
  EXPECT_EQ(trade.call_method(context, "GetCommission", {Value(false)}).debug_string(), "Double(0.0)");
  // On a trade the third argument is the number of decimals, not a value for longs as on the
  // backtester.
  EXPECT_EQ(trade.call_method(context, "AddCustomMetric", {Value("R"), Value(1.5), Value(3)}).debug_string(),
            "Integer(0)");
  EXPECT_EQ(trade.trade.custom_metrics.at("R"), (CustomMetric{1.5, 3}));

  struct Case {
    std::string member;
    std::vector<Value> arguments;
    std::string error;
  };
  // Argument types are matched strictly: a Double bar number, an Integer metric value and Double
  // decimals are all refused. The backtester's own AddCustomMetric does accept an Integer value.
  const std::vector<Case> cases = {
      {"GetPrice", {Value(1), Value("C"), Value(1)}, "Invalid arguments for function GetPrice: Expected integer and string arguments"},
      {"GetPrice", {Value(1.0), Value("C")}, "Invalid arguments for function GetPrice: Expected integer and string arguments"},
      {"GetCommission", {Value(1)}, "Invalid arguments for function GetCommission: Expected optional boolean argument"},
      {"AddCustomMetric", {Value("R"), Value(1)}, "Invalid arguments for function AddCustomMetric: Expected (string, double[, integer]) arguments"},
      {"AddCustomMetric", {Value("R"), Value(1.0), Value(2.0)}, "Invalid arguments for function AddCustomMetric: Expected (string, double[, integer]) arguments"},
      {"Fly", {}, "Method `Fly` not found on class `Trade`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { (void)trade.call_method(context, c.member, c.arguments); }), c.error) << c.member;
  }
  // Writing gives the read-only error even for a name that does not exist; only reading tells an
  // unknown name apart.
  EXPECT_EQ(error_text([&] { trade.set_property(context, "Score", Value(1.0)); }),
            "Invalid property value: Score - Property is read-only");
  EXPECT_EQ(error_text([&] { trade.set_property(context, "Wings", Value(1.0)); }),
            "Invalid property value: Wings - Property is read-only");
  EXPECT_EQ(error_text([&] { (void)trade.get_property("Wings"); }), "Property `Wings` not found on class `Trade`");
}

TEST(ScriptObjects, OpenTradeMembersUseTheCurrentBar) {
  Desk desk = hand_desk();
  Backtester bt = desk.start();
  desk.run(bt, 0, 2);  // open since bar 1; bar 2 closes at 110
  TradeObject trade(bt.book.trade(bt.book.open_trades.at_position(0)));
  ZirContext& context = desk.context;
  // Unlike the closed trade above, an open one can look up the prices of its bars.
  EXPECT_EQ(trade.call_method(context, "GetPrice", {Value(1), Value("O")}).debug_string(), "Double(100.0)");
  // 1000 shares bought at 100 are up by 10 each at bar 2's close: 10000 in profit, 10 %, and a
  // value of 110000.
  EXPECT_EQ(trade.call_method(context, "GetProfit", {}).debug_string(), "Double(10000.0)");
  EXPECT_EQ(trade.call_method(context, "GetPercentProfit", {}).debug_string(), "Double(10.0)");
  EXPECT_EQ(trade.call_method(context, "GetPositionValue", {}).debug_string(), "Double(110000.0)");
  // The price has not been below the entry, so the adverse excursion is 0. The favourable one is
  // the 10 % rise to 110.
  EXPECT_EQ(trade.call_method(context, "GetMAE", {}).debug_string(), "Double(0.0)");
  EXPECT_EQ(trade.call_method(context, "GetMFE", {}).debug_string(), "Double(10.0)");
  EXPECT_EQ(error_text([&] { (void)trade.call_method(context, "GetPrice", {Value(1), Value("X")}); }),
            "Type error: Invalid field");
}

TEST(ScriptObjects, SignalMembersAndWriteBack) {
  Desk desk = hand_desk();
  Backtester bt = desk.start();
  const std::optional<Signal> found = [&] {
    // Adding one to the largest value wraps to 0, so asking for the next signal gives the first
    // one of bar 1.
    bt.cursors.current_signal_idx = std::numeric_limits<std::uint64_t>::max();
    return bt.get_next_signal(desk.context, 1);
  }();
  ASSERT_TRUE(found);
  // Property writes look for the backtester in the context, so it has to be stored there before
  // any are made. The local bt is moved from and must not be used again.
  desk.context.variables().store_object(make_shared_object(std::make_unique<Backtester>(std::move(bt))));
  ZirContext& context = desk.context;
  SignalObject signal(*found);
  const auto call = [&](const char* method) { return signal.call_method(context, method, {}).debug_string(); };
  EXPECT_EQ(call("IsEntry"), "Boolean(true)");
  EXPECT_EQ(call("IsExit"), "Boolean(false)");
  EXPECT_EQ(call("IsScale"), "Boolean(false)");
  EXPECT_EQ(call("IsLong"), "Boolean(true)");
  EXPECT_EQ(signal.get_property("Type").debug_string(), "Integer(1)");

  // Looks the signal up anew by its time in the stored backtester and returns a copy, so the
  // checks see what was written back and not the script object's own state.
  const auto stored_signal = [&]() -> TradeSignal {
    ObjectHandle handle = context.variables().get_object("*Backtester");
    return *(*handle->lock()).as_any<Backtester>()->ticker_signals[0].signals.find(found->signal_datetime);
  };
  // A negative size is shorthand for a percentage of equity: the method changes and the size is
  // stored as 25.
  signal.set_property(context, "PosSize", Value(-25));
  EXPECT_EQ(stored_signal().position_size_method, kSpsPercentOfEquity);
  EXPECT_EQ(stored_signal().position_size, 25);
  // Beyond one byte, the rest of the value is dropped: 0x104 is taken as 4, the method for shares.
  signal.set_property(context, "PosSizeMethod", Value(std::int64_t{0x104}));
  EXPECT_EQ(stored_signal().position_size_method, kSpsShares);
  // A positive size leaves the method alone, so this stays a number of shares.
  signal.set_property(context, "PosSize", Value(300.0));
  EXPECT_EQ(stored_signal().position_size, 300);
  EXPECT_EQ(stored_signal().position_size_method, kSpsShares);
  signal.set_property(context, "PosScore", Value(7));
  EXPECT_EQ(stored_signal().position_score, 7);

  // For a property that can be written, a value of the wrong type gives the same error as an
  // unknown name. Price, which cannot be written, gives the read-only error.
  EXPECT_EQ(error_text([&] { signal.set_property(context, "PosSize", Value("x")); }),
            "Property `PosSize` not found on class `Signal`");
  EXPECT_EQ(error_text([&] { signal.set_property(context, "PosSizeMethod", Value(2.0)); }),
            "Property `PosSizeMethod` not found on class `Signal`");
  EXPECT_EQ(error_text([&] { signal.set_property(context, "Status", Value(1)); }),
            "Property `Status` not found on class `Signal`");
  EXPECT_EQ(error_text([&] { signal.set_property(context, "Price", Value(1.0)); }),
            "Invalid property value: Price - Property is read-only");
  EXPECT_EQ(error_text([&] { (void)signal.call_method(context, "Fly", {}); }),
            "Method `Fly` not found on class `Signal`");
}

TEST(ScriptObjects, CursorsOverClosedTrades) {
  // No closed trade yet: Null; each "next" still advances the cursor, so a
  // trade closed later is reached only from a new "first".
  ScriptDesk desk;
  // The first request finds an empty list. The trade closes on bar 3, and is the first and only
  // one, so the next request has already moved past it; asking for the first again finds it.
  ASSERT_EQ(message_of(desk.run("bt = new Backtester(); a = bt.GetFirstTrade(); "
                                "for (i = 0; i < 5; i++) bt.ProcessTradeSignals(i); "
                                "b = bt.GetNextTrade(); f = bt.GetFirstTrade(); d = bt.GetNextTrade();")),
            "<no error>");
  EXPECT_EQ(desk.show("a"), "Null");
  EXPECT_EQ(desk.show("b"), "Null");
  EXPECT_NE(desk.show("f"), "Null");
  EXPECT_EQ(desk.show("d"), "Null");
}

TEST(ScriptObjects, ABarOffTheAxisDoesNotBlockTheRun) {
  ScriptDesk desk;
  // The axis has five bars, 0 to 4. The later run in the same interpreter must end at the equity
  // of an undisturbed one, so neither refused call may leave a mark on the account.
  EXPECT_EQ(message_of(desk.run("bt = new Backtester(); bt.ProcessTradeSignals(99);")),
            "Invalid bar number for interest accrual");
  EXPECT_EQ(message_of(desk.run("bt.ProcessTradeSignals(-1);")), "Invalid bar number for interest accrual");
  ASSERT_EQ(message_of(desk.run("for (i = 0; i < 5; i++) bt.ProcessTradeSignals(i); bt.PostProcess(); e = bt.Equity;")),
            "<no error>");
  EXPECT_EQ(desk.show("e"), "Double(120000.0)");
}

TEST(StatisticsTable, DisplayOrderAndExport) {
  Stats stats;
  // Names sort by character code: capitals come before small letters, and a name comes before
  // longer ones that start with it.
  stats.values = {{"b", 1}, {"B", 2}, {"AB", 3}, {"A", kNaN}};
  std::vector<std::string> names;
  for (const auto& [name, value] : stats.ordered_values()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "AB", "B", "b"}));
  // JSON has no NaN, so it is exported as null. The customMetrics section is absent while there
  // are no custom metrics.
  EXPECT_EQ(stats.export_json(), R"({"A":null,"AB":3.0,"B":2.0,"b":1.0})");
  stats.custom_metrics = {{"z", {kNaN, 1}}, {"Z", {0.5, 3}}};
  EXPECT_EQ(stats.export_json(),
            R"({"A":null,"AB":3.0,"B":2.0,"b":1.0,"customMetrics":{"Z":{"value":0.5,"decimals":3},)"
            R"("z":{"value":null,"decimals":1}}})");

  names.clear();
  for (const auto& [name, value] : Stats::create(0).ordered_values()) names.push_back(name);
  ASSERT_EQ(names.size(), 51U);
  const auto car = std::find(names.begin(), names.end(), "CAR");
  // Makes sure that the three names read next lie within the list, which also fails if CAR was not
  // found.
  ASSERT_LT(car + 3, names.end());
  EXPECT_EQ(std::vector<std::string>(car, car + 3), (std::vector<std::string>{"CAR", "CAR/MDD", "EndingCapital"}));
  const auto rar = std::find(names.begin(), names.end(), "RAR");
  // RRR comes before RecoveryFactor because a capital R sorts ahead of a small e.
  EXPECT_EQ(std::vector<std::string>(rar, rar + 4), (std::vector<std::string>{"RAR", "RAR/MDD", "RRR", "RecoveryFactor"}));
}

}  // namespace script_objects_test
}  // namespace zir::testing
