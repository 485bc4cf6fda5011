/*
 * Plays the server end of the TWS socket protocol from a JSON script. An accepted socket becomes a
 * Conn whose read_loop checks the prefix, answers the first frame as the handshake and passes
 * later frames to on_request. That decodes the request to JSON, logs it, and lets the first
 * matching rule answer, or else the scripted account, or else a few built-in replies. Answers are
 * JSON callbacks, filled by substitute and encoded through the encoders table. Rules and account
 * are shared by the connections and, once the server has started, used by the io thread alone.
 */
#include "support/fake_tws/fake_tws.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/fake_script.h"
#include "support/fake_tcp.h"
#include "twslink/api/messages.h"
#include "twslink/api/wire.h"

namespace quenlor::testing {

// Named, not anonymous: the connection's handlers keep these in their
// captures.
namespace fake_tws_detail {

namespace asio = boost::asio;
namespace api = twslink::api;
using asio::ip::tcp;
using Json = FakeTws::Json;

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::runtime_error("fake-tws: " + where + ": " + what);
}

template <class T>
void from_json(const Json& j, T& out, const std::string& where);

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// Fills out from JSON by the C++ type of the target, calling itself for list elements and record
// fields. It is strict: a value of the wrong kind throws instead of being converted. where grows
// on the way down, so an error names the exact place, such as "error argument 0" or a record's key
// after a dot.
template <class T>
void from_json(const Json& j, T& out, const std::string& where) {
  if constexpr (IsList<T>::value) {
    if (!j.is_array()) bad(where, "a list must be an array");
    out.clear();
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) from_json(j[i], out[i], where + "." + std::to_string(i));
  } else if constexpr (api::WireRecord<T>) {
    if (!j.is_object()) bad(where, "a record must be an object");
    std::size_t known = 0;
    api::visit_fields(out, [&](const char* key, auto& field) {
      if (const auto it = j.find(key); it != j.end()) {
        from_json(*it, field, where + "." + key);
        ++known;
      }
    });
    // Counting the hits finds unknown keys without a list of names: with 3 keys in the object and
    // 2 found among the fields, the third is a mistake and throws. Keys left out are allowed, and
    // their fields keep the record's defaults.
    if (known != j.size()) bad(where, "the record has keys it does not know");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) bad(where, "a text must be a string");
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) {
      out = j.get<bool>();
    } else if (j.is_number_integer()) {
      // Flags may also be written as integers: 0 is false and other values are true.
      out = j.get<long long>() != 0;
    } else {
      bad(where, "a flag must be a boolean");
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (!j.is_number()) bad(where, "a number must be a number");
    out = j.get<double>();
  } else if constexpr (std::is_same_v<T, api::Decimal>) {
    // Null gives a default Decimal, so it is accepted here although the other types refuse it.
    if (j.is_null()) {
      out = api::Decimal{};
    } else if (j.is_number()) {
      out = api::Decimal{j.get<double>()};
    } else if (!j.is_string() || !api::read_decimal_text(j.get<std::string>(), out)) {
      bad(where, "a decimal must be its text, a number or null");
    }
  } else {
    if (!j.is_number_integer()) bad(where, "an integer must be an integer");
    out = j.get<T>();
  }
}

// The reverse of from_json, used for the decoded requests. Decimals become their display text
// instead of JSON numbers, so a rule must compare them with a string.
template <class T>
Json to_json(const T& value) {
  if constexpr (IsList<T>::value) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(to_json(element));
    return out;
  } else if constexpr (api::WireRecord<const T>) {
    Json out = Json::object();
    api::visit_fields(value, [&](const char* key, const auto& field) { out[key] = to_json(field); });
    return out;
  } else if constexpr (std::is_same_v<T, api::Decimal>) {
    return Json(api::decimalStringToDisplay(value));
  } else {
    return Json(value);
  }
}

using Encoder = std::function<void(const Json& args, api::FieldWriter& writer)>;
using Decoder = std::function<Json(api::FieldReader& reader)>;

// Maps a callback's name to the function that writes it. The table is built once, on first use,
// from the message definitions, so a callback added there is known here without another edit. An
// encoder converts the JSON arguments into the callback's typed tuple, then writes the name
// followed by the values.
const std::map<std::string, Encoder, std::less<>>& encoders() {
  static const auto table = [] {
    std::map<std::string, Encoder, std::less<>> out;
    api::for_each_callback([&](std::string_view name, auto member) {
      out.emplace(std::string(name), [name = std::string(name)](const Json& args, api::FieldWriter& writer) {
        using Args = typename api::CallbackArgs<decltype(member)>::Args;
        Args values;
        // The count must match exactly, because args[i] below is read for each element of the
        // tuple and no argument has a default.
        if (!args.is_array() || args.size() != std::tuple_size_v<Args>) {
          bad(name, "takes " + std::to_string(std::tuple_size_v<Args>) + " arguments");
        }
        std::size_t i = 0;
        // The comma fold runs from left to right, so i moves in step with the tuple and argument 0
        // is converted first. All are converted before the writer gets its first field, so a bad
        // argument leaves nothing half written.
        std::apply(
            [&](auto&... each) {
              ((from_json(args[i], each, name + " argument " + std::to_string(i)), ++i), ...);
            },
            values);
        writer.add(name);
        std::apply([&](const auto&... each) { (api::write_value(writer, each), ...); }, values);
      });
    });
    return out;
  }();
  return table;
}

// Maps a request's name to the function that reads its arguments. The caller must have taken the
// name from the reader already; the fields are then read in tuple order and returned as a JSON
// array, which is why rules and answers address arguments by position.
const std::map<std::string, Decoder, std::less<>>& decoders() {
  static const auto table = [] {
    std::map<std::string, Decoder, std::less<>> out;
    api::for_each_request([&]<class R>() {
      out.emplace(std::string(R::name), [](api::FieldReader& reader) {
        typename R::Args values;
        std::apply([&](auto&... each) { (api::read_value(reader, each), ...); }, values);
        Json args = Json::array();
        std::apply([&](const auto&... each) { (args.push_back(to_json(each)), ...); }, values);
        return args;
      });
    });
    return out;
  }();
  return table;
}

// Turns one JSON callback into an unframed payload. It throws for a missing or unknown name and,
// through the encoder, for bad arguments. Absent "args" count as an empty list, which suits
// callbacks without arguments. Placeholders must have been replaced before this call.
std::string encode_callback(const Json& callback) {
  if (!callback.is_object()) bad("callback", "must be an object");
  const auto name = callback.find("callback");
  if (name == callback.end() || !name->is_string()) bad("callback", "needs a \"callback\" name");
  const auto found = encoders().find(name->get<std::string>());
  if (found == encoders().end()) bad("callback", "unknown callback \"" + name->get<std::string>() + "\"");
  api::FieldWriter writer;
  found->second(callback.value("args", Json::array()), writer);
  return writer.payload();
}

}  // namespace fake_tws_detail

using namespace fake_tws_detail;

std::string fake_tws_callback_payload(const nlohmann::ordered_json& callback) { return encode_callback(callback); }

struct FakeTws::Impl {
  // The script's "account": its figures and what was ordered on it (the
  // io thread's alone).
  struct Account {
    struct Order {
      // Both are kept as the JSON the request decoded to, with the changes place makes to the
      // order, so they can be sent back in later answers without a conversion.
      Json contract;
      Json order;
      std::string status;
    };
    std::string id;
    Json summary;
    Json positions;
    Json contracts;
    Json what_if;
    bool fill = false;
    double fill_price = 100.0;
    bool ignore_what_if = false;
    std::map<std::int64_t, Order> orders;
    Json fills = Json::array();
    // The last number given out; place adds 1 first, so the first order gets 1001.
    std::int64_t perm_ids = 1000;
  };

  struct Rule {
    Json spec;
    // Without a value the rule has no limit. used counts across all connections, not per
    // connection.
    std::optional<std::int64_t> times;
    std::int64_t used = 0;
  };

  Impl(Json s, std::uint16_t port, std::optional<std::filesystem::path> log)
      : script(std::move(s)), events("fake-tws", log), server("fake-tws", port, events) {
    // The script is read before the server starts, so the io thread sees finished settings and
    // needs no lock. A bad script throws here, before any client is accepted.
    read_script();
    server.start([this](int index, tcp::socket socket) -> std::shared_ptr<test_support::FakeConnection> {
      auto conn = std::make_shared<Conn>(*this, index, std::move(socket));
      // A refused connection is still numbered and logged as connected and then closed. With
      // refuse 2, connections 1 and 2 are closed and 3 is the first one read.
      if (index <= refuse_count) conn->close();
      return conn;
    });
  }

  ~Impl() { stop(); }

  void stop() { server.stop(); }

  // Checks the shape and the name of each callback, so that a misspelt name fails at construction.
  // The arguments are left until sending, because placeholders in them have no value yet.
  static void check_callbacks(const Json& list, const char* where) {
    if (!list.is_array()) throw std::runtime_error(std::string("fake-tws: \"") + where + "\" must be an array");
    for (const auto& callback : list) {
      const auto name = callback.is_object() ? callback.find("callback") : callback.end();
      if (!callback.is_object() || name == callback.end() || !name->is_string() ||
          encoders().find(name->get<std::string>()) == encoders().end()) {
        throw std::runtime_error(std::string("fake-tws: an entry of \"") + where + "\" is not a known callback: " +
                                 callback.dump());
      }
    }
  }

  void read_script() {
    if (!script.is_object()) throw std::runtime_error("fake-tws: the script must be a JSON object");
    for (const auto& [key, value] : script.items()) {
      // An unknown key throws, so a misspelling cannot silently turn a setting off. A new script
      // key must be added to this list as well as read below.
      if (key != "server_version" && key != "next_valid_id" && key != "accounts" && key != "handshake" &&
          key != "rules" && key != "timeline" && key != "connections" && key != "account") {
        throw std::runtime_error("fake-tws: unknown script key \"" + key + "\"");
      }
    }
    server_version = script.value("server_version", 1);
    next_valid_id = script.value("next_valid_id", std::int64_t{1});
    if (auto it = script.find("accounts"); it != script.end()) {
      // The default is dropped and the names are joined with commas, as managedAccounts sends
      // them: ["DU1", "DU2"] becomes "DU1,DU2".
      accounts.clear();
      for (const auto& account : *it) {
        if (!accounts.empty()) accounts += ',';
        accounts += account.get<std::string>();
      }
    }
    handshake = script.value("handshake", std::string("ok"));
    if (handshake != "ok" && handshake != "wrong_version" && handshake != "silent") {
      throw std::runtime_error("fake-tws: \"handshake\" is \"ok\", \"wrong_version\" or \"silent\"");
    }
    if (auto it = script.find("rules"); it != script.end()) {
      if (!it->is_array()) throw std::runtime_error("fake-tws: \"rules\" must be an array");
      for (const auto& rule : *it) {
        if (!rule.is_object()) throw std::runtime_error("fake-tws: a rule must be an object");
        Rule r;
        r.spec = rule;
        if (auto times = rule.find("times"); times != rule.end()) r.times = times->get<std::int64_t>();
        if (auto send = rule.find("send"); send != rule.end()) check_callbacks(*send, "send");
        rules.push_back(std::move(r));
      }
    }
    if (auto it = script.find("timeline"); it != script.end()) {
      check_callbacks(*it, "timeline");
      timeline = *it;
    }
    // Must come after "accounts" has been read, because the account's id defaults to the first
    // name in that list.
    if (auto it = script.find("account"); it != script.end()) read_account(*it);
    if (auto it = script.find("connections"); it != script.end()) {
      if (auto refuse = it->find("refuse"); refuse != it->end()) refuse_count = refuse->get<int>();
      if (auto after = it->find("close_after_ms"); after != it->end()) {
        for (const auto& ms : *after) close_after_ms.push_back(ms.get<std::int64_t>());
      }
    }
  }

  // Checks a record of the script by reading it as the wire would.
  template <class T>
  static void check_record(const Json& value, const std::string& where) {
    T record;
    from_json(value, record, where);
  }

  void read_account(const Json& spec) {
    if (!spec.is_object()) throw std::runtime_error("fake-tws: \"account\" must be an object");
    for (const auto& [key, value] : spec.items()) {
      if (key != "id" && key != "summary" && key != "positions" && key != "contracts" && key != "what_if" &&
          key != "fill" && key != "fill_price" && key != "ignore_what_if") {
        throw std::runtime_error("fake-tws: unknown \"account\" key \"" + key + "\"");
      }
    }
    Account a;
    // Takes the text before the first comma, so "DU1,DU2" gives "DU1"; without a comma the whole
    // text is used.
    a.id = spec.value("id", accounts.empty() ? std::string("DU1") : accounts.substr(0, accounts.find(',')));
    a.summary = spec.value("summary", Json::array());
    for (const auto& row : a.summary) {
      // account_answer later reads tag and value without a check of its own, so a row lacking
      // either must be refused here.
      if (!row.is_object() || !row.value("tag", Json()).is_string() || !row.value("value", Json()).is_string()) {
        throw std::runtime_error("fake-tws: an account summary row is {\"tag\", \"value\", \"currency\"}");
      }
    }
    a.positions = spec.value("positions", Json::array());
    for (const auto& position : a.positions) {
      if (!position.is_object() || !position.contains("contract")) {
        throw std::runtime_error("fake-tws: an account position needs a \"contract\"");
      }
      for (const auto& [key, value] : position.items()) {
        if (key != "contract" && key != "position" && key != "average_cost" && key != "market_price" &&
            key != "market_value" && key != "unrealized_pnl" && key != "realized_pnl") {
          throw std::runtime_error("fake-tws: unknown account position key \"" + key + "\"");
        }
      }
      check_record<api::Contract>(position["contract"], "account position contract");
    }
    a.contracts = spec.value("contracts", Json::array());
    for (const auto& details : a.contracts) check_record<api::ContractDetails>(details, "account contract");
    a.what_if = spec.value("what_if", Json::object());
    // Only the check converts it; the JSON itself is kept and encoded anew for each what-if order.
    // The default empty object passes and yields an OrderState with its default fields.
    check_record<api::OrderState>(a.what_if, "account what_if");
    a.fill = spec.value("fill", false);
    a.fill_price = spec.value("fill_price", 100.0);
    a.ignore_what_if = spec.value("ignore_what_if", false);
    account = std::move(a);
  }

  std::int64_t now_s() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t at_ms() const { return events.at_ms(); }
  void record(Json entry) { events.record(std::move(entry)); }

  // One accepted connection; lives on the io thread only.
  struct Conn : test_support::FakeConnection {
    Conn(Impl& i, int n, tcp::socket s) : FakeConnection(i.server.io(), i.events, n, std::move(s)), impl(i), index(n) {}

    std::shared_ptr<Conn> self() { return std::static_pointer_cast<Conn>(shared_from_this()); }

    Impl& impl;
    int index;
    bool api_started = false;
    std::int64_t client_id = 0;

    // Sends one CALLBACK now, its placeholders filled from `request`.
    void send_callback(Json callback, const Json& request) {
      // The callback is a copy, so the script's text keeps its placeholders for the next use.
      // Names other than now_s and req.PATH stay in the text as written.
      test_support::substitute(callback, [&](std::string_view name) -> std::optional<Json> {
        if (name == "now_s") return Json(impl.now_s());
        if (name.starts_with("req.")) {
          if (const Json* value = test_support::at_path(request, name.substr(4))) return *value;
          // A path the request does not have becomes null. As a whole argument that suits only a
          // decimal; for another type the encoding below throws and the log gets an error entry.
          return Json(nullptr);
        }
        return std::nullopt;
      });
      // A failure is logged and not passed on. Thrown from a timer it would leave io_.run() and
      // end the process; thrown while a request is served it would make read_loop close the
      // connection.
      try {
        send(api::frame_of(encode_callback(callback)));
      } catch (const std::exception& error) {
        impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"error", error.what()}});
      }
    }

    // Delays count from this call and do not add up: callbacks with 0, 50 and 80 go out after 0,
    // 50 and 80 ms. Those without a delay are sent before this returns. The lambda holds copies
    // and a shared pointer, because it may run long after the caller's data is gone.
    void send_callbacks(const Json& list, const Json& request, std::int64_t base_ms) {
      for (const auto& callback : list) {
        after(base_ms + callback.value("delay_ms", std::int64_t{0}),
              [self = self(), callback, request] { self->send_callback(callback, request); });
      }
    }

    void send_plain(const std::string& name, const Json& args) {
      send_callback(Json{{"callback", name}, {"args", args}}, Json::array());
    }

    // Begins the session after a startApi request. The flag makes a repeated one send nothing
    // again, and it also opens the connection to FakeTws::send.
    void start_api() {
      if (api_started) return;
      api_started = true;
      impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"event", "startApi"}});
      send_plain("nextValidId", Json::array({impl.next_valid_id}));
      send_plain("managedAccounts", Json::array({impl.accounts}));
      for (const auto& item : impl.timeline) {
        Json callback = item;
        // The timeline runs from startApi, separately for each connection. Both times are added
        // into the one delay send_callbacks reads: at_ms 100 with delay_ms 20 goes out after 120
        // ms.
        callback["delay_ms"] = item.value("at_ms", std::int64_t{0}) + item.value("delay_ms", std::int64_t{0});
        send_callbacks(Json::array({callback}), Json::array(), 0);
      }
      // Connection K uses element K - 1, and those past the end of the list are not closed by
      // time. With [500], connection 1 closes 500 ms after its startApi and connection 2 stays
      // open.
      if (static_cast<std::size_t>(index) <= impl.close_after_ms.size()) {
        after(impl.close_after_ms[static_cast<std::size_t>(index) - 1], [self = self()] { self->close(); });
      }
    }

    void answer_handshake() {
      impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"event", "handshake"}});
      // The handshake is logged but left unanswered, so a client's own timeout can be tested while
      // the connection stays open.
      if (impl.handshake == "silent") return;
      api::FieldWriter answer;
      answer.add(impl.handshake == "wrong_version" ? 999 : impl.server_version);
      answer.add(std::to_string(impl.now_s()));
      send(answer.frame());
    }

    asio::awaitable<void> read_loop() override {
      // Keeps the connection alive while it is being read, since the server holds only a weak
      // pointer to it.
      auto keep = shared_from_this();
      api::FrameBuffer frames;
      std::string scratch(8192, '\0');
      bool prefixed = false;
      bool handshaken = false;
      for (;;) {
        try {
          // Frames are not looked at until the prefix has been taken, which may need several
          // reads. Another prefix closes the connection without an answer.
          if (!prefixed) {
            std::string prefix;
            if (frames.take_prefix(api::kApiPrefix.size(), prefix)) {
              if (prefix != api::kApiPrefix) {
                close();
                co_return;
              }
              prefixed = true;
            }
          }
          while (prefixed) {
            std::optional<std::string> payload = frames.next();
            if (!payload) break;
            // The first frame after the prefix counts as the handshake whatever it contains. One
            // read may bring several frames, so the loop goes on until the buffer has no complete
            // one left.
            if (!handshaken) {
              handshaken = true;
              answer_handshake();
            } else {
              on_request(*payload);
            }
          }
        } catch (const std::exception& error) {
          // Reached for broken framing or a failure while a request is answered, and it ends the
          // connection. A request that merely cannot be decoded is handled in on_request and
          // leaves it open.
          impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"error", error.what()}});
          close();
          co_return;
        }
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) {
          close();
          co_return;
        }
        frames.append(std::string_view(scratch.data(), n));
      }
    }

    // Returns the first rule, in script order, that is not used up and whose "on" values all equal
    // the request's. A rule without "on" matches every request, so it hides the rules after it
    // until its "times" run out. The count is raised by on_request, not here.
    Rule* match(const Json& request) {
      for (auto& rule : impl.rules) {
        if (rule.times && rule.used >= *rule.times) continue;
        bool matches = true;
        if (auto on = rule.spec.find("on"); on != rule.spec.end()) {
          for (const auto& [path, wanted] : on->items()) {
            const Json* got = test_support::at_path(request, path);
            matches = got != nullptr && *got == wanted;
            if (!matches) break;
          }
        }
        if (matches) return &rule;
      }
      return nullptr;
    }

    // The account's answers: what a broker holding it would send.
    bool account_answer(const std::string& name, const Json& args) {
      // Returning false lets default_answer try its own replies, so without an account the trade
      // requests simply get none. True means the request was dealt with, even when nothing was
      // sent.
      if (!impl.account) return false;
      Account& a = *impl.account;
      const auto summary_row = [&](const Json& row) {
        return std::make_tuple(row["tag"].get<std::string>(), row["value"].get<std::string>(),
                               row.value("currency", std::string()));
      };
      if (name == "reqAccountSummary") {
        for (const auto& row : a.summary) {
          const auto [tag, value, currency] = summary_row(row);
          send_plain("accountSummary", Json::array({args[0], a.id, tag, value, currency}));
        }
        send_plain("accountSummaryEnd", Json::array({args[0]}));
      } else if (name == "reqAccountUpdates") {
        // False asks to end the updates. Nothing runs between requests here, so there is nothing
        // to stop or to send.
        if (!args[0].get<bool>()) return true;
        for (const auto& row : a.summary) {
          const auto [tag, value, currency] = summary_row(row);
          send_plain("updateAccountValue", Json::array({tag, value, currency, a.id}));
        }
        for (const auto& p : a.positions) {
          // The values follow the callback's argument order. The quantity is a decimal and
          // defaults to the text "0", while the other figures are doubles and default to 0.0.
          send_plain("updatePortfolio",
                     Json::array({p["contract"], p.value("position", Json("0")), p.value("market_price", 0.0),
                                  p.value("market_value", 0.0), p.value("average_cost", 0.0),
                                  p.value("unrealized_pnl", 0.0), p.value("realized_pnl", 0.0), a.id}));
        }
        send_plain("updateAccountTime", Json::array({"12:00"}));
        send_plain("accountDownloadEnd", Json::array({a.id}));
      } else if (name == "reqPositions") {
        for (const auto& p : a.positions) {
          send_plain("position", Json::array({a.id, p["contract"], p.value("position", Json("0")),
                                              p.value("average_cost", 0.0)}));
        }
        send_plain("positionEnd", Json::array());
      } else if (name == "reqPnL") {
        // The totals are summed over the positions, and a missing figure counts as 0: unrealized
        // 120 and -20 are reported as 100. The answer is sent once, with no later updates.
        double unrealized = 0;
        double realized = 0;
        for (const auto& p : a.positions) {
          unrealized += p.value("unrealized_pnl", 0.0);
          realized += p.value("realized_pnl", 0.0);
        }
        send_plain("pnl", Json::array({args[0], 0.0, unrealized, realized}));
      } else if (name == "placeOrder") {
        place(a, args);
      } else if (name == "cancelOrder") {
        const std::int64_t id = args[0].get<std::int64_t>();
        const auto found = a.orders.find(id);
        // Only a working order can be cancelled. An unknown id and an order already filled or
        // cancelled get the same error, and the stored state stays as it was.
        if (found == a.orders.end() || found->second.status != "Submitted") {
          send_plain("error", Json::array({id, 10147, "OrderId " + std::to_string(id) +
                                                          " that needs to be cancelled is not found.", ""}));
          return true;
        }
        found->second.status = "Cancelled";
        // Fills are all or nothing, so an order that could still be cancelled has 0 filled and its
        // whole quantity remaining.
        status(found->second, "0", found->second.order["totalQuantity"], 0.0);
      } else if (name == "reqOpenOrders" || name == "reqAllOpenOrders") {
        // Orders come in ascending id, the map's order, and include those placed on other
        // connections. Both request names get the same list.
        for (const auto& [id, order] : a.orders) {
          if (order.status == "Submitted") {
            send_plain("openOrder", Json::array({id, order.contract, order.order, Json{{"status", "Submitted"}}}));
          }
        }
        send_plain("openOrderEnd", Json::array());
      } else if (name == "reqCompletedOrders") {
        for (const auto& [id, order] : a.orders) {
          // Whatever no longer works counts as completed: a filled order reports its total
          // quantity as filled, a cancelled one "0".
          if (order.status == "Submitted") continue;
          Json done = order.order;
          done["filledQuantity"] = order.status == "Filled" ? order.order["totalQuantity"] : Json("0");
          send_plain("completedOrder", Json::array({order.contract, done,
                                                    Json{{"status", order.status},
                                                         {"completedStatus", order.status}}}));
        }
        send_plain("completedOrdersEnd", Json::array());
      } else if (name == "reqExecutions") {
        // The fills of all orders are sent in the order they happened, under the request's own id.
        // The commission reports follow after the end marker.
        for (const auto& fill : a.fills) {
          send_plain("execDetails", Json::array({args[0], fill["contract"], fill["execution"]}));
        }
        send_plain("execDetailsEnd", Json::array({args[0]}));
        for (const auto& fill : a.fills) send_plain("commissionReport", Json::array({fill["commission"]}));
      } else if (name == "reqContractDetails") {
        const Json& wanted = args[1];
        for (const auto& details : a.contracts) {
          // A 0 or an empty text in the wanted contract leaves that field open; the others must be
          // equal. Asking for symbol "ABC" with conId 0 and no secType returns every entry named
          // "ABC". The account's entries use capitalised keys such as "ConId", unlike the
          // request's "conId".
          const bool matches =
              (wanted["conId"] == 0 || details.value("ConId", Json(0)) == wanted["conId"]) &&
              (wanted["symbol"] == "" || details.value("Symbol", Json("")) == wanted["symbol"]) &&
              (wanted["secType"] == "" || details.value("SecType", Json("")) == wanted["secType"]);
          if (matches) send_plain("contractDetails", Json::array({args[0], details}));
        }
        send_plain("contractDetailsEnd", Json::array({args[0]}));
      } else if (name == "reqMatchingSymbols") {
        const std::string pattern = args[1].get<std::string>();
        Json samples = Json::array();
        for (const auto& details : a.contracts) {
          const std::string symbol = details.value("Symbol", std::string());
          // Matches the start of the symbol, with case: "AB" finds "ABC" but "ab" does not. An
          // empty pattern finds every contract.
          if (!symbol.starts_with(pattern)) continue;
          samples.push_back(Json{{"conId", details.value("ConId", Json(0))},
                                 {"symbol", symbol},
                                 {"secType", details.value("SecType", Json(""))},
                                 {"primaryExchange", details.value("PrimaryExchange", Json(""))},
                                 {"currency", details.value("Currency", Json(""))},
                                 {"description", details.value("LongName", Json(""))}});
        }
        send_plain("symbolSamples", Json::array({args[0], samples}));
      } else {
        return false;
      }
      return true;
    }

    // Sends one orderStatus from the stored order, so order.status must be updated before the
    // call. The price fills both the average and the last fill price, which are equal because
    // there is at most one fill. client_id is that of the connection being answered, even when
    // another one placed the order.
    void status(const Account::Order& order, const Json& filled, const Json& remaining, double price) {
      send_plain("orderStatus", Json::array({order.order["orderId"], order.status, filled, remaining, price,
                                             order.order["permId"], order.order["parentId"], price, client_id, "",
                                             0.0}));
    }

    // Answers placeOrder as a small broker would: it stamps the order with the client's id and a
    // new permId, then previews it or stores it as working and, if the account fills orders,
    // executes it in full at fill_price. The client sees openOrder, the Submitted status, the
    // Filled status, execDetails and commissionReport, in that order.
    void place(Account& a, const Json& args) {
      const std::int64_t id = args[0].get<std::int64_t>();
      Json order = args[2];
      order["clientId"] = client_id;
      order["permId"] = ++a.perm_ids;
      // A what-if order gets the scripted what_if figures and is not stored, so it cannot show up
      // among open orders or fill. With ignore_what_if it falls through and becomes a live order.
      if (order["whatIf"].get<bool>() && !a.ignore_what_if) {
        send_plain("openOrder", Json::array({id, args[1], order, a.what_if}));
        return;
      }
      // A live order: it works, and fills at once when the account says so.
      order["whatIf"] = false;
      // Placing an id again replaces the stored order, which gets a new permId and works again,
      // even if the old one was filled or cancelled. The reference stays valid below because a
      // std::map does not move its elements.
      Account::Order& live = a.orders[id];
      live = Account::Order{args[1], order, "Submitted"};
      send_plain("openOrder", Json::array({id, args[1], order, Json{{"status", "Submitted"}}}));
      status(live, "0", order["totalQuantity"], 0.0);
      if (!a.fill) return;
      live.status = "Filled";
      status(live, order["totalQuantity"], "0", a.fill_price);
      // The last part counts fills over the whole account, which keeps ids apart when an order id
      // is used again: the first fill, for order 7, is "fake.7.1" and the next, for order 8,
      // "fake.8.2". The commission carries the same id to tie it to the execution.
      const std::string exec_id = "fake." + std::to_string(id) + "." + std::to_string(a.fills.size() + 1);
      // One fill takes the whole quantity, so shares equals cumQty and price equals avgPrice. An
      // order that names no account is booked on the scripted one, and an action other than BUY
      // counts as a sale. The time is fixed, so tests can compare it.
      Json execution{{"execId", exec_id},
                     {"time", "20250303 09:30:00 US/Eastern"},
                     {"acctNumber", order["account"].get<std::string>().empty() ? Json(a.id) : order["account"]},
                     {"exchange", args[1]["exchange"]},
                     {"side", order["action"] == "BUY" ? "BOT" : "SLD"},
                     {"shares", order["totalQuantity"]},
                     {"price", a.fill_price},
                     {"permId", order["permId"]},
                     {"clientId", client_id},
                     {"orderId", id},
                     {"cumQty", order["totalQuantity"]},
                     {"avgPrice", a.fill_price},
                     {"orderRef", order["orderRef"]}};
      Json commission{{"execId", exec_id}, {"commission", 1.25}, {"currency", args[1]["currency"]}};
      // Kept so that a later reqExecutions can send the same fill again, also to another
      // connection.
      a.fills.push_back(Json{{"contract", args[1]}, {"execution", execution}, {"commission", commission}});
      // The fill was not asked for by a request, so -1 stands where reqExecutions would put its
      // id.
      send_plain("execDetails", Json::array({-1, args[1], execution}));
      send_plain("commissionReport", Json::array({commission}));
    }

    // Runs when no rule matched. The account comes first, and a request that neither it nor this
    // list knows is logged but gets no reply, so a test that needs one must script a rule.
    void default_answer(const std::string& name, const Json& args) {
      if (account_answer(name, args)) return;
      if (name == "reqCurrentTime") {
        send_plain("currentTime", Json::array({impl.now_s()}));
      } else if (name == "reqManagedAccts") {
        send_plain("managedAccounts", Json::array({impl.accounts}));
      } else if (name == "reqHistoricalData") {
        // Only the end marker is sent, so the client sees a finished history without bars instead
        // of waiting.
        send_plain("historicalDataEnd", Json::array({args[0], "", ""}));
      } else if (name == "reqHistoricalTicks") {
        // The kind of ticks asked for decides which of three callbacks must answer, since their
        // element types differ. The list is empty and the final true marks it complete.
        const std::string what = args[5].get<std::string>();
        const char* end = what == "TRADES" ? "historicalTicksLast"
                          : what == "BID_ASK" ? "historicalTicksBidAsk"
                                              : "historicalTicks";
        send_plain(end, Json::array({args[0], Json::array(), true}));
      }
    }

    void on_request(const std::string& payload) {
      api::FieldReader reader(payload);
      std::string name;
      Json args = nullptr;
      try {
        name = reader.next_string();
        const auto found = decoders().find(name);
        if (found == decoders().end()) throw std::runtime_error("unknown request \"" + name + "\"");
        args = found->second(reader);
      } catch (const std::exception& error) {
        // A request that cannot be decoded is logged as an error and skipped; the connection goes
        // on with the next frame.
        impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"error", error.what()}});
        return;
      }
      // Logged before it is answered, so a test woken by this entry may run before the client has
      // its reply.
      impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"request", name}, {"args", args}});
      // Handled ahead of the rules, so a rule cannot replace the answer to startApi. The client id
      // is kept because later orders and executions carry it.
      if (name == "startApi") {
        client_id = args[0].get<std::int64_t>();
        start_api();
        return;
      }
      // Rules are matched against the whole object, so their paths start with "request" or "args",
      // as in "args.1.symbol". The placeholders of the answer get the arguments alone, so the same
      // value is ${req.1.symbol} there.
      const Json request{{"request", name}, {"args", args}};
      Rule* rule = match(request);
      if (rule == nullptr) {
        default_answer(name, args);
        return;
      }
      ++rule->used;
      send_callbacks(rule->spec.value("send", Json::array()), args, 0);
      if (rule->spec.value("close", false)) {
        // The close waits for the longest delay in the list, wherever it stands: 0, 200 and 50
        // give 200 ms. close_after_writes then lets bytes still queued go out first.
        std::int64_t last = 0;
        for (const auto& callback : rule->spec.value("send", Json::array())) {
          last = std::max(last, callback.value("delay_ms", std::int64_t{0}));
        }
        after(last, [self = self()] { self->close_after_writes(); });
      }
    }
  };

  Json script;
  std::optional<Account> account;
  int server_version = 1;
  std::int64_t next_valid_id = 1;
  std::string accounts = "DU1";
  std::string handshake = "ok";
  std::vector<Rule> rules;
  Json timeline = Json::array();
  int refuse_count = 0;
  std::vector<std::int64_t> close_after_ms;

  // Declared after the settings and before the server. Members are destroyed in reverse, so the
  // server ends its thread while the log, rules and account that thread uses still exist.
  test_support::FakeEventLog events;
  test_support::FakeTcpServer server;
};

FakeTws::FakeTws(std::string_view script_json, std::uint16_t port, std::optional<std::filesystem::path> log)
    : impl_(std::make_unique<Impl>(test_support::parse_fake_script(script_json, "fake-tws"), port, std::move(log))) {}

// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it. Destroying
// Impl stops the server and joins its thread.
FakeTws::~FakeTws() = default;

std::uint16_t FakeTws::port() const noexcept { return impl_->server.port(); }

std::vector<FakeTws::Json> FakeTws::log() const { return impl_->events.entries(); }

std::vector<FakeTws::Json> FakeTws::requests(std::string_view name) const {
  // Entries without a "request" key, such as events and errors, do not match, so a request that
  // failed to decode is not counted.
  return impl_->events.matching("request", Json(name));
}

bool FakeTws::wait_until(const std::function<bool(const std::vector<Json>&)>& done,
                         std::chrono::milliseconds timeout) const {
  return impl_->events.wait_until(done, timeout);
}

bool FakeTws::wait_for_requests(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->events.wait_for_matching("request", Json(name), count, timeout);
}

void FakeTws::send(const Json& callback) {
  encode_callback(callback);  // a bad callback throws here, on the caller's thread
  // The work is posted, so this returns before anything is sent. The cast holds because the accept
  // function makes nothing but Conn objects. Connections that have not sent startApi are passed
  // over, and ${req.PATH} has no request to read from, so it becomes null.
  impl_->server.for_each_connection([callback](test_support::FakeConnection& each) {
    auto& conn = static_cast<Impl::Conn&>(each);
    if (conn.api_started) conn.send_callback(callback, Json::array());
  });
}

void FakeTws::drop_connections() {
  // Closes at once, dropping queued bytes, but the listener stays open and clients can connect
  // again. The closing happens on the io thread, so a test should wait for the "closed" entries.
  impl_->server.for_each_connection([](test_support::FakeConnection& conn) { conn.close(); });
}

void FakeTws::stop() { impl_->stop(); }

}  // namespace quenlor::testing
