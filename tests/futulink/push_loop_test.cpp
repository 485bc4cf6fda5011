// The push loop: the document of each kind of push on its topic, and the
// order and fill pushes' calls into the timed-order and bracket engines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "futu_opend/json_form.h"
#include "futu_opend/proto/qot_update_kl.pb.h"
#include "futu_opend/proto/trd_update_order.pb.h"
#include "futu_opend/proto/trd_update_order_fill.pb.h"
#include "futu_opend/wire_decode.h"
#include "futulink/push/push_hooks.h"
#include "futulink/push/push_loop.h"
#include "futulink_test_support.h"
#include "loop_fixtures.h"

namespace {

using futulink::FutuError;
using futulink::FutuOrderId;
using futulink::FutuResult;
using futulink::LiveBracketActions;
using futulink::push::FillFacts;
using futulink::push::OrderFacts;
using futulink_test::Json;
using futulink_test::Published;

// ---- the engine calls, against recording stand-ins

struct RecordingTimed {
  std::vector<std::string> calls;
  // Left empty, the call succeeds; set, its text comes back as the error. The two errors are
  // separate so that a failed completion can be paired with either outcome of the quarantine.
  std::optional<std::string> complete_error;
  std::optional<std::string> quarantine_error;

  FutuResult<bool> complete(std::string_view id) {
    // Recorded before the error check, so a refused call still shows in the list and the tests can
    // tell "tried and failed" from "never tried".
    calls.push_back("complete " + std::string(id));
    if (complete_error) return FutuError{*complete_error};
    return true;
  }
  FutuResult<bool> mark_ambiguous(std::string_view id, std::int64_t now) {
    calls.push_back("mark_ambiguous " + std::string(id) + " " + std::to_string(now));
    if (quarantine_error) return FutuError{*quarantine_error};
    return true;
  }
};

// The bracket counterpart, also matched by shape. Each call becomes one line of text, so a single
// comparison covers which calls were made, their order and their arguments.
struct RecordingBrackets {
  std::vector<std::string> calls;
  std::optional<std::string> adopt_error;

  FutuResult<bool> adopt_order_identity(std::string_view remark, const FutuOrderId& id, bool dead, double qty,
                                        double filled) {
    // Default stream formatting shapes the expected strings: 100.0 prints as 100, and 0.000001 as
    // 1e-06. A missing order_id_ex prints as "-", which keeps it distinct from an empty one.
    std::ostringstream out;
    out << "adopt " << remark << " " << id.order_id << " " << id.order_id_ex.value_or("-") << " "
        << (dead ? "terminal" : "live") << " " << qty << " " << filled;
    calls.push_back(out.str());
    if (adopt_error) return FutuError{*adopt_error};
    return true;
  }
  FutuResult<LiveBracketActions> on_order_update(std::string_view remark, double filled, bool dead) {
    std::ostringstream out;
    out << "update " << remark << " " << filled << " " << (dead ? "terminal" : "live");
    calls.push_back(out.str());
    // An empty set of actions: these tests look only at the calls going in, not at what an engine
    // would ask for in return.
    return LiveBracketActions{};
  }
  FutuResult<LiveBracketActions> on_fill_update(const std::string& key, const FutuOrderId& id, double qty) {
    std::ostringstream out;
    out << "fill " << key << " " << id.order_id << " " << id.order_id_ex.value_or("-") << " " << qty;
    calls.push_back(out.str());
    return LiveBracketActions{};
  }
};

// Quantity 100 and the ids 11 and "ex11" are fixed, so every expected line ends its identity the
// same way. The default remark is a take-profit leg; the exit case passes its own.
OrderFacts order(std::optional<std::int32_t> status, double filled, std::string remark = "quenlor:r7:AAPL:tp:1") {
  return OrderFacts{std::move(remark), status, 100.0, filled, FutuOrderId{11, "ex11"}};
}

TEST(PushHooks, AnOrderUpdateFollowsOnlyForAnUnfilledEndOrAnUnfilledExit) {
  struct Case {
    OrderFacts facts;
    std::vector<std::string> calls;
  };
  // Adoption comes first in each case. An update follows only when the filled amount is at most
  // 0.000001 and the order is either terminal or carries an exit remark: status 15 with 0 filled
  // gives two calls, status 11 with 5 filled gives one.
  const std::vector<Case> cases = {
      // Filled (11) with 5: identity adopted, live; no update.
      {order(11, 5), {"adopt quenlor:r7:AAPL:tp:1 11 ex11 live 100 5"}},
      // Cancelled in full (15), nothing filled: a terminal update.
      {order(15, 0), {"adopt quenlor:r7:AAPL:tp:1 11 ex11 terminal 100 0", "update quenlor:r7:AAPL:tp:1 0 terminal"}},
      // A working exit (5), nothing filled: a live update.
      {order(5, 0, "quenlor:r7:AAPL:exit:3"),
       {"adopt quenlor:r7:AAPL:exit:3 11 ex11 live 100 0", "update quenlor:r7:AAPL:exit:3 0 live"}},
      // 0.000001 counts as unfilled; a little more does not.
      {order(21, 0.000001), {"adopt quenlor:r7:AAPL:tp:1 11 ex11 terminal 100 1e-06",
                             "update quenlor:r7:AAPL:tp:1 1e-06 terminal"}},
      {order(21, 0.0000011), {"adopt quenlor:r7:AAPL:tp:1 11 ex11 terminal 100 1.1e-06"}},
      // Working, not an exit: no update; no status at all: not terminal.
      {order(5, 0), {"adopt quenlor:r7:AAPL:tp:1 11 ex11 live 100 0"}},
      {order(std::nullopt, 0), {"adopt quenlor:r7:AAPL:tp:1 11 ex11 live 100 0"}},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case, since calls accumulate and the comparison is of the whole
    // list.
    RecordingBrackets brackets;
    const auto outcome = futulink::push::apply_order_to_brackets(brackets, c.facts);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(brackets.calls, c.calls);
  }
  RecordingBrackets refusing;
  refusing.adopt_error = "failed to persist x: Is a directory";
  const auto refused = futulink::push::apply_order_to_brackets(refusing, order(15, 0));
  EXPECT_EQ(refused.error(), "failed to persist x: Is a directory");
  // The single call is the adoption itself, recorded before it failed. Status 15 with nothing
  // filled would otherwise have led to an update as well, so the count shows that the error stops
  // the sequence.
  EXPECT_EQ(refusing.calls.size(), 1u);  // no update after a failed adoption
  std::vector<int> terminal;
  // Sweeps past both ends of the listed codes, so a status wrongly added is caught as well as one
  // dropped. Note that 11, a filled order, is not in the terminal set, which is why its case above
  // expects "live".
  for (int status = -1; status <= 30; ++status) {
    if (futulink::push::is_terminal_status(status)) terminal.push_back(status);
  }
  EXPECT_EQ(terminal, (std::vector<int>{3, 4, 15, 21, 22, 23, 24}));
}

TEST(PushHooks, ATimedOrderWhoseCompletionFailsIsQuarantinedAndNoticed) {
  RecordingTimed fine;
  // On success there is no notice and the time 42 goes unused: it is passed on only when the order
  // has to be marked ambiguous.
  EXPECT_EQ(futulink::push::settle_timed_order(fine, "p1", 42), std::nullopt);
  EXPECT_EQ(fine.calls, (std::vector<std::string>{"complete p1"}));
  RecordingTimed failing;
  failing.complete_error = "Is a directory";
  const auto notice = futulink::push::settle_timed_order(failing, "p1", 42);
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"complete p1", "mark_ambiguous p1 42"}));
  ASSERT_TRUE(notice.has_value());
  // Compares the exact text, so the order of the keys matters too. A quarantine that succeeded is
  // written as an explicit null rather than left out.
  EXPECT_EQ(notice->dump(),
            R"({"ok":false,"type":"TimedPushAdoptionPersistenceFailed","pending_id":"p1","error":"Is a directory","quarantine_error":null})");
  // Now both steps fail. The notice carries the second error beside the first instead of replacing
  // it.
  failing.quarantine_error = "No space left on device";
  EXPECT_EQ((*futulink::push::settle_timed_order(failing, "p1", 42))["quarantine_error"], "No space left on device");
}

TEST(PushHooks, FillKeysIdentitiesAndTheFillStatusesThatCount) {
  // The no-break space counts as blank too, so this text id trims to nothing and the numeric id is
  // used. The number is above 2^53, so a detour through a double would lose its last digits.
  EXPECT_EQ(futulink::push::fill_key(std::string(" \u00a0 "), 987654321987654321ULL), "987654321987654321");
  EXPECT_EQ(futulink::push::fill_key(std::nullopt, 5), "5");
  // A text id with something left after trimming wins over the numeric 5.
  EXPECT_EQ(futulink::push::fill_key(std::string(" F-1\t"), 5), "F-1");
  EXPECT_EQ(futulink::push::trimmed_id(std::string("  ")), std::nullopt);
  EXPECT_EQ(futulink::push::trimmed_id(std::string(" x ")), "x");
  // Statuses 1 and 2 are the ones that must not reach the brackets; 0 and an absent status do
  // count.
  EXPECT_FALSE(futulink::push::fill_status_counts(1));
  EXPECT_FALSE(futulink::push::fill_status_counts(2));
  EXPECT_TRUE(futulink::push::fill_status_counts(0));
  EXPECT_TRUE(futulink::push::fill_status_counts(std::nullopt));
  RecordingBrackets brackets;
  // An order id of 0 with no text id is handed on as it stands, not rejected by the hook.
  EXPECT_TRUE(futulink::push::apply_fill_to_brackets(brackets, FillFacts{"7", FutuOrderId{0, std::nullopt}, 40}).ok());
  EXPECT_EQ(brackets.calls, (std::vector<std::string>{"fill 7 0 - 40"}));
}

// ---- the loop's documents

futu_opend::PushEvent push_of(std::uint32_t proto_id, std::uint32_t serial, std::string body) {
  futu_opend::PushEvent event;
  event.frame.header.proto_id = proto_id;
  event.frame.header.serial = serial;
  event.frame.header.body_len = static_cast<std::uint32_t>(body.size());
  event.frame.body_bytes = std::make_shared<const std::string>(std::move(body));
  return event;
}

// Turns readable JSON into the wire bytes of a Response, so that the loop has to decode them
// itself. The failure text is dereferenced only when the expectation fails, which is exactly when
// it holds a value.
template <class Response>
std::string body_of(const char* json) {
  Response response;
  const auto failure = futu_opend::read_json_form(Json::parse(json), response);
  EXPECT_FALSE(failure.has_value()) << *failure;
  return futu_opend::encode_message(response);
}

// The loop's parts with in-memory registries and an idle connection, or,
// with a gateway, a connection to it for the actions the pushes cause.
struct Loop {
  futulink_test::Capture capture;
  futulink::push::PushLoopParts parts;
  // Not owned: the gateway must outlive the calls to handle. It is set after construction, and
  // while null the client stays a default, unconnected one.
  const quenlor::testing::FakeOpend* gateway = nullptr;

  // The handles are shared, so a test that keeps its own copy can inspect afterwards the very
  // registry that the loop changed.
  explicit Loop(futulink::BracketRegistryHandle brackets = futulink_test::bracket_registry(),
                futulink::TimedRegistryHandle timed = futulink_test::timed_registry()) {
    parts.publisher = capture.sender();
    parts.client = std::make_shared<futulink::SharedClient>(futu_opend::FutuClient());
    parts.brackets = std::move(brackets);
    parts.timed = std::move(timed);
  }
  std::vector<Published> handle(const std::vector<futu_opend::PushEvent>& pushes) {
    opend_test::run_async([&]() -> boost::asio::awaitable<int> {
      if (gateway != nullptr) {
        // Connected inside the coroutine, because the connection has to belong to the io_context
        // of this run; each call to handle therefore makes a new one.
        parts.client = std::make_shared<futulink::SharedClient>(co_await futulink_test::handshaken_client(gateway->port()));
      }
      // Each push is awaited to its end before the next starts, so the published order follows the
      // order of the pushes.
      for (const auto& push : pushes) co_await futulink::push::handle_push(parts, push);
      // The connection belongs to this run's io_context: dropped with it.
      if (gateway != nullptr) parts.client = std::make_shared<futulink::SharedClient>(futu_opend::FutuClient());
      co_return 0;
    });
    // The result holds everything published since the Loop was made, not just this call's share: a
    // later call on the same Loop returns the earlier documents first.
    return capture.take();
  }
};

const char* kOrderPush = R"({"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 281756475296104, "trd_market": 2},
    "order": {"trd_side": 1, "order_type": 2, "order_status": 5, "order_id": 10, "order_id_ex": "ex10", "code": "AAPL",
    "name": "", "qty": 100, "create_time": "", "update_time": "", "remark": "REMARK"}}})";

// An empty remark removes the whole member from the JSON, so the field is absent on the wire
// rather than present and empty. The search for the placeholder is case-sensitive, so it skips the
// lower-case key.
std::string order_push(const std::string& remark) {
  std::string text = kOrderPush;
  if (remark.empty()) {
    text.replace(text.find(R"(, "remark": "REMARK")"), std::string(R"(, "remark": "REMARK")").size(), "");
  } else {
    text.replace(text.find("REMARK"), 6, remark);
  }
  return body_of<futu_opend::pb::trd_update_order::Response>(text.c_str());
}

// The blank fill_id_ex makes the key fall back to fill_id, so every push built here has the key
// "77" whatever its status. Without a status the field is left out altogether.
std::string fill_push(std::optional<int> status) {
  std::string text = R"({"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 281756475296104, "trd_market": 2},
      "order_fill": {"trd_side": 1, "fill_id": 77, "fill_id_ex": " ", "order_id": 10, "code": "AAPL", "name": "",
      "qty": 40, "price": 180, "create_time": "")";
  if (status) text += R"(, "status": )" + std::to_string(*status);
  // Closes order_fill, s2c and the root object, which the text above leaves open so that the
  // status can be appended.
  text += "}}}";
  return body_of<futu_opend::pb::trd_update_order_fill::Response>(text.c_str());
}

TEST(PushLoop, EachKindIsPublishedOnItsTopic) {
  Loop loop;
  const auto published = loop.handle({
      push_of(3007, 4, body_of<futu_opend::pb::qot_update_kl::Response>(
                           R"({"s2c": {"rehab_type": 1, "kl_type": 2, "security": {"market": 11, "code": "AAPL"},
                               "kl_list": []}})")),
      push_of(3007, 5, std::string("\x0a\x05", 2)),  // s2c of the wrong kind, cut short
      push_of(1003, 6, "anything"),
      push_of(3015, 7, ""),
      push_of(2208, 8, order_push("")),
  });
  // One document for each push, in order; the assertion stops the test here before the indexing
  // below could run past the end.
  ASSERT_EQ(published.size(), 5u);
  EXPECT_EQ(published[0].topic, "futu:quote:kl");
  // Without ret_type: -400, so "ok" false.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":false,"proto_id":3007,"serial_no":4,"data":{"ret_type":-400,"ret_msg":null,"err_code":null,"s2c":{"rehab_type":1,"kl_type":2,"security":{"market":"US","code":"AAPL","market_id":11},"name":null,"kl_list":[]}}})");
  EXPECT_EQ(published[1].topic, "futu:quote:kl");
  // A body that cannot be decoded is still published on the topic of its kind, with the error in
  // place of the data, so subscribers learn of it.
  EXPECT_EQ(published[1].payload["ok"], false);
  EXPECT_THAT(published[1].payload["error"].get<std::string>(),
              ::testing::StartsWith("decode QOT_UPDATE_KL failed: failed to decode Protobuf message: "));
  EXPECT_EQ(published[2].topic, "futu:notify");
  // The body is reported only by its length, here the 8 bytes of "anything".
  EXPECT_EQ(published[2].payload.dump(), R"({"proto_id":1003,"serial_no":6,"body_len":8})");
  EXPECT_EQ(published[3].topic, "futu:push");
  EXPECT_EQ(published[3].payload.dump(), R"({"proto_id":3015,"serial_no":7,"body_len":0})");
  // An order without a remark calls no engine: only the order itself.
  EXPECT_EQ(published[4].topic, "futu:trade:order");
  EXPECT_EQ(published[4].payload["ok"], true);
  EXPECT_EQ(published[4].payload["data"]["s2c"]["order"]["order_id"], 10);
}

TEST(PushLoop, AFillDrivesTheBracketsUnlessItWasCancelledOrChanged) {
  auto brackets = futulink_test::bracket_registry();
  ASSERT_TRUE(brackets->value.register_bracket(futulink_test::kRun, futulink_test::take_profit(),
                                               futulink_test::stop_loss()).ok());
  // Order 10 is the order_id in every fill_push, which is what ties those fills to this bracket's
  // entry.
  ASSERT_TRUE(brackets->value.record_parent_order(futulink_test::kRun, futulink_test::order_id(10)).ok());
  // The gateway answers by remark and gives each leg its own order id, 21 or 22, so that a mix-up
  // between the legs would show in the checks below.
  quenlor::testing::FakeOpend opend(R"({"rules": [
      {"on": {"proto_id": 2202, "c2s.remark": "quenlor:r7:AAPL:tp:1"}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 1, "trd_market": 2}, "order_id": 21}}},
      {"on": {"proto_id": 2202, "c2s.remark": "quenlor:r7:AAPL:sl:2"}, "reply": {"ret_type": 0, "s2c": {"header": {"trd_env": 1, "acc_id": 1, "trd_market": 2}, "order_id": 22}}}]})");
  Loop loop(brackets);
  loop.gateway = &opend;
  // These two share their key with the fill sent next. That one still arms the legs, so an ignored
  // fill must not mark its key as applied.
  const auto ignored = loop.handle({push_of(2218, 1, fill_push(1)), push_of(2218, 2, fill_push(2))});
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].topic, "futu:trade:fill");
  EXPECT_EQ(ignored[1].topic, "futu:trade:fill");
  // A fill of the entry arms both legs: two place actions, carried out by the
  // driver before the fill itself is published.
  const auto published = loop.handle({push_of(2218, 3, fill_push(std::nullopt))});
  // Two documents from the first call, then two placements and the fill itself.
  ASSERT_EQ(published.size(), 5u);
  for (int i : {2, 3}) {
    EXPECT_EQ(published[i].topic, "futu:bracket");
    EXPECT_EQ(published[i].payload["broker_accepted"], true);
    // The legs are sized by the 40 that were filled.
    EXPECT_EQ(published[i].payload["qty"], 40.0);
  }
  EXPECT_EQ(published[2].payload["leg"], "TakeProfit");
  EXPECT_EQ(published[2].payload["order_id"], 21);
  EXPECT_EQ(published[3].payload["leg"], "StopLoss");
  EXPECT_EQ(published[3].payload["order_id"], 22);
  EXPECT_EQ(brackets->value.find(futulink_test::kRun)->stop_loss_id, futulink_test::order_id(22));
  EXPECT_EQ(published[4].topic, "futu:trade:fill");
  // Applied once: the same fill key (fill_id 77, the blank fill_id_ex) again does nothing.
  EXPECT_EQ(loop.handle({push_of(2218, 4, fill_push(0))}).size(), 6u);
}

TEST(PushLoop, AnOrderFirstSettlesItsTimedOrderThenItsBracketThenIsPublished) {
  futulink_test::StateHome home;
  auto loaded = futulink::TimedOrderRegistry::load_from_path(home.timed());
  ASSERT_TRUE(loaded.ok());
  auto timed = futulink_test::timed_registry(std::move(loaded).value());
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  // The remark of the push below is this same id, which is how the order finds its timed entry.
  // The release time lies an hour ahead, 3,600,000 ms.
  ASSERT_TRUE(timed->value.register_inner("pend-1", futulink::TimedSessionEdge::Open, now + 3'600'000,
                                          futulink_test::spec("pend-1"), std::nullopt, now, "place_timed_market")
                  .ok());
  // Blocked only after the registration, which has to succeed first; from here on, writes to that
  // path fail.
  home.block(home.timed());
  Loop loop(futulink_test::bracket_registry(), timed);
  const auto published = loop.handle({push_of(2208, 1, order_push("pend-1"))});
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].topic, "futu:timed");
  // Completion and quarantine both have to write the same blocked path, hence the same error
  // twice.
  EXPECT_EQ(published[0].payload.dump(),
            R"({"ok":false,"type":"TimedPushAdoptionPersistenceFailed","pending_id":"pend-1","error":"Is a directory","quarantine_error":"Is a directory"})");
  EXPECT_EQ(published[1].topic, "futu:trade:order");
  // Quarantined in memory all the same: never released again.
  EXPECT_TRUE(timed->value.pending().at("pend-1").awaiting_reconciliation);
}

}  // namespace
