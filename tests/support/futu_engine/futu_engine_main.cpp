// build/tests/futu-engine: futulink's bracket and timed-order registries
// driven from outside, on the state files under $HOME/.quenlor/runtime.
//
// The first line says how the state opened:
//   {"event":"loaded","brackets":N,"timed":M}
//   {"event":"error","error":TEXT}          and exit 1 (a refused file, the lock held)
// Then each input line {"op": NAME, <arguments>} gets one line:
//   {"ok":true,"result":R} or {"ok":false,"error":TEXT}
// NAME is an operation of either registry (register, record_parent_order,
// parent_order_id, record_child_order, reject_child_place,
// adopt_order_identity, on_order_update, on_fill_update, tracked_headers,
// remove, prepare_exit, record_exit_order, reject_exit_place,
// prepare_standalone_protection, record_standalone_protection_order,
// reject_standalone_protection_place; register_inner, register_bracket,
// claim_due, claim_ambiguous, mark_ambiguous, expire_stale, cancel,
// complete, snapshot_for_account, pending_timed_order_to_json), parse_remark
// ({"run_key","leg"} or null) or bracket (its record as the state file holds
// it, or null). Arguments by name: run_key, leg ("TakeProfit", "StopLoss"),
// order_id ({"order_id","order_id_ex"}), remark, dead, qty (the order's or
// the fill's quantity), filled, fill_id, spec, take_profit, stop_loss,
// pending_id, session_edge, fire_at_utc_ms, order, bracket ({"run_key",
// "take_profit","stop_loss"}), now, command, trd_env, acc_id, trd_market;
// specs as the bracket file holds them (keys left out are absent). Actions
// come as {"action":"place","run_key","leg","qty","spec"},
// {"action":"modify","order_id","qty","spec"} or
// {"action":"cancel","order_id","spec"}, timed orders as listing records.
// A line that is not such a request gets {"ok":false,"error":"futu-engine: ..."}.
// Exit 0 at the end of the input.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/record.h"
#include "common/jsonrpc/line_io.h"
#include "futulink/bracket/bracket_codecs.h"
#include "futulink/futu_state.h"
#include "futulink/timed/listing.h"

namespace {

using namespace futulink;
using quenlor::codec::JsonTextWriter;
using quenlor::codec::ValueCodec;

// Drives two registries as a conversation over standard input and output. main opens the state
// once, hands it to Engine and gives each non-blank line to Engine::answer, which decodes a
// Request and lets run() pick the registry call by its op. Both registries live in one FutuState
// for the whole run, so an answer can depend on the operations sent before it. Results go back
// through the write_value overloads, and a refused request leaves the loop running. An input line
// above 16 << 20 = 16777216 bytes is dropped, not decoded.
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

// Used by register_inner alone, where run() copies the three members into a PendingTimedBracket.
// Either leg may be absent, and that absence is passed on as an empty optional rather than refused
// here.
struct BracketArgument {
  std::string run_key;
  std::optional<FutuOrderSpec> take_profit;
  std::optional<FutuOrderSpec> stop_loss;

  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(BracketArgument, QUENLOR_FIELD(run_key, "run_key"), QUENLOR_FIELD(take_profit, "take_profit"),
                 QUENLOR_FIELD(stop_loss, "stop_loss"))
};

// One record holds the arguments of all operations, so apart from op each member is optional and
// decoding cannot tell which ones an operation needs; need() checks that when run() asks for them.
// An argument the chosen operation does not read is ignored: {"op":"remove","run_key":"a","qty":1}
// acts on run_key alone.
struct Request {
  std::string op;
  std::optional<std::string> run_key;
  std::optional<Leg> leg;
  std::optional<FutuOrderId> order_id;
  std::optional<std::string> remark;
  std::optional<bool> dead;
  std::optional<double> qty;
  std::optional<double> filled;
  std::optional<std::string> fill_id;
  std::optional<FutuOrderSpec> spec;
  std::optional<FutuOrderSpec> take_profit;
  std::optional<FutuOrderSpec> stop_loss;
  std::optional<std::string> pending_id;
  std::optional<TimedSessionEdge> session_edge;
  std::optional<std::int64_t> fire_at_utc_ms;
  std::optional<FutuOrderSpec> order;
  std::optional<BracketArgument> bracket;
  std::optional<std::int64_t> now;
  std::optional<std::string> command;
  std::optional<std::int32_t> trd_env;
  std::optional<std::uint64_t> acc_id;
  std::optional<std::int32_t> trd_market;

  static constexpr bool object_form_only = true;
  static constexpr bool deny_unknown_fields = true;
  QUENLOR_RECORD(Request, QUENLOR_FIELD(op, "op"), QUENLOR_FIELD(run_key, "run_key"), QUENLOR_FIELD(leg, "leg"),
                 QUENLOR_FIELD(order_id, "order_id"), QUENLOR_FIELD(remark, "remark"), QUENLOR_FIELD(dead, "dead"),
                 QUENLOR_FIELD(qty, "qty"), QUENLOR_FIELD(filled, "filled"), QUENLOR_FIELD(fill_id, "fill_id"),
                 QUENLOR_FIELD(spec, "spec"), QUENLOR_FIELD(take_profit, "take_profit"),
                 QUENLOR_FIELD(stop_loss, "stop_loss"), QUENLOR_FIELD(pending_id, "pending_id"),
                 QUENLOR_FIELD(session_edge, "session_edge"), QUENLOR_FIELD(fire_at_utc_ms, "fire_at_utc_ms"),
                 QUENLOR_FIELD(order, "order"), QUENLOR_FIELD(bracket, "bracket"), QUENLOR_FIELD(now, "now"),
                 QUENLOR_FIELD(command, "command"), QUENLOR_FIELD(trd_env, "trd_env"),
                 QUENLOR_FIELD(acc_id, "acc_id"), QUENLOR_FIELD(trd_market, "trd_market"))
};

// A request the tool cannot carry out: answered "futu-engine: <text>".
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Gives the argument or throws before the registry call that wanted it is made, so a missing
// argument changes no state: "remove" without a run_key is answered "futu-engine: remove needs
// `run_key`". C++ leaves the order of argument evaluation open, so when several are missing, which
// one is named is not fixed. The reference points into the request, which answer() keeps alive
// while run() works.
template <class T>
const T& need(const Request& request, const std::optional<T>& value, const char* name) {
  if (!value) throw BadRequest(request.op + " needs `" + name + "`");
  return *value;
}

// The visitor is instantiated once per alternative, and if constexpr drops the branches that do
// not apply, so a member is touched only for the alternatives that are written with it.
void write_action(JsonTextWriter& w, const LiveBracketAction& action) {
  w.begin_object();
  w.key("action");
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, LiveBracketAction::Place>) {
          w.string("place");
          w.key("run_key");
          w.string(a.run_key);
          w.key("leg");
          ValueCodec<Leg>::write(w, a.leg);
        } else {
          // Modify and Cancel share this branch because both name an existing order by its id,
          // while a Place has no order yet and is named by run_key and leg.
          w.string(std::is_same_v<A, LiveBracketAction::Modify> ? "modify" : "cancel");
          w.key("order_id");
          ValueCodec<FutuOrderId>::write(w, a.order_id);
        }
        if constexpr (!std::is_same_v<A, LiveBracketAction::Cancel>) {
          w.key("qty");
          w.float64(a.qty);
        }
        w.key("spec");
        ValueCodec<FutuOrderSpec>::write(w, a.spec);
      },
      action.value);
  w.end_object();
}

// What a result is written as.
void write_value(JsonTextWriter& w, bool value) { w.boolean(value); }
// An operation that succeeds with nothing to report still gets a result key:
// {"ok":true,"result":null}.
void write_value(JsonTextWriter& w, Done) { w.null(); }
void write_value(JsonTextWriter& w, const LiveBracketActions& actions) {
  w.begin_array();
  for (const LiveBracketAction& action : actions) write_action(w, action);
  w.end_array();
}
// The order is first turned into its listing form, so a single order, an array of them and an
// optional one all show the same record.
void write_value(JsonTextWriter& w, const PendingTimedOrder& order) {
  ValueCodec<TimedOrderListing>::write(w, pending_timed_order_listing(order));
}
void write_value(JsonTextWriter& w, const std::vector<PendingTimedOrder>& orders) {
  w.begin_array();
  for (const PendingTimedOrder& order : orders) write_value(w, order);
  w.end_array();
}
// An empty optional is a successful answer with a null result, not an error.
void write_value(JsonTextWriter& w, const std::optional<PendingTimedOrder>& order) {
  if (order) {
    write_value(w, *order);
  } else {
    w.null();
  }
}

// Owns the opened state and turns one input line into one output line. It does no input or output
// itself; main reads and writes.
class Engine {
 public:
  explicit Engine(FutuState state) : state_(std::move(state)) {}

  // The counts are taken at the time of the call, so main asks for this line before the first
  // request can change them. Only numbers are inserted, so nothing needs escaping.
  std::string loaded_line() const {
    return R"({"event":"loaded","brackets":)" + std::to_string(state_.brackets.brackets().size()) +
           R"(,"timed":)" + std::to_string(state_.timed.pending().size()) + "}";
  }

  // Decoding and running have separate handlers: a CodecError is turned into a refusal only while
  // the line is decoded, and a BadRequest only while the operation runs. Any other exception
  // passes through to main, which ends the program with status 1.
  std::string answer(const std::string& line) {
    Request request;
    try {
      request = quenlor::codec::read_json_text<Request>(line);
    } catch (const quenlor::codec::CodecError& e) {
      return refusal(e.what());
    }
    try {
      return run(request);
    } catch (const BadRequest& e) {
      return refusal(e.what());
    }
  }

 private:
  // The text may quote the caller's input, such as an unknown op holding a quotation mark, so it
  // is escaped as a JSON string. The prefix tells the tool's own refusals from registry errors,
  // which reply() passes on without it.
  static std::string refusal(const std::string& text) {
    std::string out = R"({"ok":false,"error":)";
    quenlor::codec::append_json_string(out, "futu-engine: " + text);
    out += '}';
    return out;
  }

  // Overload resolution on T chooses the write_value that writes the result, so an operation with
  // a new result type needs an overload above. A failed result keeps the registry's own error text
  // and has no result key.
  template <class T>
  static std::string reply(const FutuResult<T>& result) {
    std::string out;
    JsonTextWriter w(out);
    w.begin_object();
    w.key("ok");
    w.boolean(result.ok());
    if (result.ok()) {
      w.key("result");
      write_value(w, result.value());
    } else {
      w.key("error");
      w.string(result.error());
    }
    w.end_object();
    return out;
  }

  // A result that cannot fail, written by `write`.
  template <class Write>
  static std::string reply_with(Write write) {
    // The outer object is plain text around the writer, so the callback must write exactly one
    // value, null included; writing none or two would leave the line invalid JSON. It is called
    // before this returns, so the callers' lambdas may capture locals by reference.
    std::string out = R"({"ok":true,"result":)";
    JsonTextWriter w(out);
    write(w);
    out += '}';
    return out;
  }

  // Compares op with each name in turn and returns at the first match. Arguments that may be left
  // out are passed on as optionals or given a default; the others go through need().
  std::string run(const Request& r) {
    LiveBracketRegistry& brackets = state_.brackets;
    TimedOrderRegistry& timed = state_.timed;
    const std::string& op = r.op;
    // This is the live registry's register_bracket; the op named "register_bracket" further down
    // goes to the timed registry instead. The two legs are passed as they came, so an absent one
    // reaches the registry as an empty optional.
    if (op == "register") return reply(brackets.register_bracket(need(r, r.run_key, "run_key"), r.take_profit, r.stop_loss));
    if (op == "record_parent_order") {
      return reply(brackets.record_parent_order(need(r, r.run_key, "run_key"), need(r, r.order_id, "order_id")));
    }
    if (op == "parent_order_id") {
      // The registry gives a plain optional here, not a FutuResult, so the answer is built with
      // reply_with and an unknown order id is a null result with ok true.
      const std::optional<FutuOrderId> id = brackets.parent_order_id(need(r, r.run_key, "run_key"));
      return reply_with([&](JsonTextWriter& w) {
        if (!id) return w.null();
        ValueCodec<FutuOrderId>::write(w, *id);
      });
    }
    if (op == "record_child_order") {
      return reply(brackets.record_child_order(need(r, r.run_key, "run_key"), need(r, r.leg, "leg"),
                                               need(r, r.order_id, "order_id")));
    }
    if (op == "reject_child_place") {
      return reply(brackets.reject_child_place(need(r, r.run_key, "run_key"), need(r, r.leg, "leg")));
    }
    if (op == "adopt_order_identity") {
      return reply(brackets.adopt_order_identity(need(r, r.remark, "remark"), need(r, r.order_id, "order_id"),
                                                 need(r, r.dead, "dead"), need(r, r.qty, "qty"),
                                                 need(r, r.filled, "filled")));
    }
    if (op == "on_order_update") {
      return reply(brackets.on_order_update(need(r, r.remark, "remark"), need(r, r.filled, "filled"),
                                            need(r, r.dead, "dead")));
    }
    if (op == "on_fill_update") {
      return reply(brackets.on_fill_update(need(r, r.fill_id, "fill_id"), need(r, r.order_id, "order_id"),
                                           need(r, r.qty, "qty")));
    }
    if (op == "tracked_headers") {
      const std::vector<TrdHeader> headers = brackets.tracked_headers();
      return reply_with([&](JsonTextWriter& w) { ValueCodec<std::vector<TrdHeader>>::write(w, headers); });
    }
    if (op == "remove") return reply(brackets.remove(need(r, r.run_key, "run_key")));
    if (op == "prepare_exit") return reply(brackets.prepare_exit(need(r, r.spec, "spec")));
    if (op == "record_exit_order") {
      return reply(brackets.record_exit_order(need(r, r.remark, "remark"), need(r, r.order_id, "order_id")));
    }
    if (op == "reject_exit_place") return reply(brackets.reject_exit_place(need(r, r.remark, "remark")));
    if (op == "prepare_standalone_protection") return reply(brackets.prepare_standalone_protection(need(r, r.spec, "spec")));
    if (op == "record_standalone_protection_order") {
      return reply(brackets.record_standalone_protection_order(need(r, r.remark, "remark"),
                                                               need(r, r.order_id, "order_id")));
    }
    if (op == "reject_standalone_protection_place") {
      return reply(brackets.reject_standalone_protection_place(need(r, r.remark, "remark")));
    }
    if (op == "parse_remark") {
      // A free function that works on the text alone, so this op neither reads nor changes the
      // registries. Text that does not parse gives a null result, while a request without remark
      // is refused.
      const std::optional<BracketRemark> parsed = parse_remark(need(r, r.remark, "remark"));
      return reply_with([&](JsonTextWriter& w) {
        if (!parsed) return w.null();
        w.begin_object();
        w.key("run_key");
        w.string(parsed->run_key);
        w.key("leg");
        w.string(parsed->leg);
        w.end_object();
      });
    }
    if (op == "bracket") {
      const std::string& run_key = need(r, r.run_key, "run_key");
      // The pointer refers to the registry's own record, so it is used at once, before another
      // operation can change or remove the bracket.
      const LiveBracket* bracket = brackets.find(run_key);
      return reply_with([&](JsonTextWriter& w) {
        if (bracket == nullptr) return w.null();
        w.begin_object();
        w.key("run_key");
        // The key comes from the request because write_members adds the record's members to the
        // object already open here, after run_key.
        w.string(run_key);
        ValueCodec<LiveBracket>::write_members(w, *bracket);
        w.end_object();
      });
    }
    if (op == "register_inner") {
      std::optional<PendingTimedBracket> bracket;
      // Without a bracket argument the optional stays empty and the order is registered with no
      // bracket. The request is const, so its members are copied.
      if (r.bracket) bracket = PendingTimedBracket{r.bracket->run_key, r.bracket->take_profit, r.bracket->stop_loss};
      // The command falls back to "place_timed_market" when the request names none, so that
      // argument is the one scalar here that may be left out.
      return reply(timed.register_inner(need(r, r.pending_id, "pending_id"), need(r, r.session_edge, "session_edge"),
                                        need(r, r.fire_at_utc_ms, "fire_at_utc_ms"), need(r, r.order, "order"),
                                        std::move(bracket), need(r, r.now, "now"),
                                        r.command.value_or("place_timed_market")));
    }
    if (op == "register_bracket") {
      // Here run_key is required, while register_inner takes it inside its optional bracket. A
      // command sent with this op is not read.
      return reply(timed.register_bracket(need(r, r.pending_id, "pending_id"), need(r, r.session_edge, "session_edge"),
                                          need(r, r.fire_at_utc_ms, "fire_at_utc_ms"), need(r, r.run_key, "run_key"),
                                          need(r, r.order, "order"), r.take_profit, r.stop_loss, need(r, r.now, "now")));
    }
    // The time comes from the request for each of these operations, not from a clock in this tool,
    // so a test can step through due, ambiguous and stale orders without waiting.
    if (op == "claim_due") return reply(timed.claim_due(need(r, r.now, "now")));
    if (op == "claim_ambiguous") return reply(timed.claim_ambiguous(need(r, r.now, "now")));
    if (op == "expire_stale") return reply(timed.expire_stale(need(r, r.now, "now")));
    if (op == "mark_ambiguous") return reply(timed.mark_ambiguous(need(r, r.pending_id, "pending_id"), need(r, r.now, "now")));
    if (op == "cancel") return reply(timed.cancel(need(r, r.pending_id, "pending_id")));
    if (op == "complete") return reply(timed.complete(need(r, r.pending_id, "pending_id")));
    if (op == "snapshot_for_account") {
      // The snapshot is a bare vector, so it is wrapped in a FutuResult to go through reply() and
      // the vector overload. No matching order then shows as an empty array.
      return reply(FutuResult<std::vector<PendingTimedOrder>>(timed.snapshot_for_account(
          need(r, r.trd_env, "trd_env"), need(r, r.acc_id, "acc_id"), need(r, r.trd_market, "trd_market"))));
    }
    if (op == "pending_timed_order_to_json") {
      const std::string& id = need(r, r.pending_id, "pending_id");
      // An id that is not pending leaves order empty, which reply() writes as a null result with
      // ok true.
      const auto it = timed.pending().find(id);
      std::optional<PendingTimedOrder> order;
      if (it != timed.pending().end()) order = it->second.into_live();
      return reply(FutuResult<std::optional<PendingTimedOrder>>(std::move(order)));
    }
    // Reached when no name matched; answer() catches it, so the caller gets a refusal and can send
    // the next line.
    throw BadRequest("unknown op `" + op + "`");
  }

  FutuState state_;
};

void write_line(const std::string& line) { quenlor::jsonrpc::standard_output_lines().write_line(line); }

// Used for a state that did not open, before any request is read, so the line carries an event key
// where request answers carry ok. The text is escaped because it comes from outside this tool.
std::string error_event(const std::string& text) {
  std::string out = R"({"event":"error","error":)";
  quenlor::codec::append_json_string(out, text);
  out += '}';
  return out;
}

}  // namespace

int main() {
  try {
    // Must come before the first write: by default a write to a pipe whose reader has gone kills
    // the process by signal, and with the signal ignored the write fails with an error instead.
    quenlor::jsonrpc::ignore_broken_pipe_signal();
    FutuResult<FutuState> state = open_futu_state();
    if (!state) {
      write_line(error_event(state.error()));
      return 1;
    }
    // The move on state makes value() give up its contents, so the engine owns the opened state
    // and `state` must not be used after this.
    Engine engine(std::move(state).value());
    write_line(engine.loaded_line());
    // Descriptor 0 is standard input.
    quenlor::jsonrpc::LineReader reader(0, kMaxLineBytes);
    std::string line;
    for (;;) {
      const auto status = reader.next(line);
      if (status == quenlor::jsonrpc::LineReader::Status::end) return 0;
      // The message goes to standard error, so a failed read leaves no extra JSON line on standard
      // output; the exit status tells it from a normal end.
      if (status == quenlor::jsonrpc::LineReader::Status::failed) {
        std::fprintf(stderr, "futu-engine: cannot read the input: %s\n", reader.error().c_str());
        return 1;
      }
      if (status == quenlor::jsonrpc::LineReader::Status::oversized) {
        // The caller still gets one answer for the dropped line, which keeps answers in step with
        // requests. The text holds only fixed words and two numbers, so it is written as JSON
        // without escaping.
        write_line(R"({"ok":false,"error":"futu-engine: the line is )" + std::to_string(reader.dropped_length()) +
                   " bytes, above the limit of " + std::to_string(kMaxLineBytes) + R"( bytes"})");
        continue;
      }
      // Blank lines get no answer, so a caller that pairs answers with requests must not count
      // them. The \r covers an empty line that ends in CRLF.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      write_line(engine.answer(line));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "futu-engine: %s\n", e.what());
    return 1;
  }
}
