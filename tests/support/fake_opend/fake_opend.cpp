/*
 * Serves framed protobuf requests over TCP from a JSON script. Impl checks the script and then
 * starts the server; each connection's read loop cuts frames out of the byte stream and passes
 * them to on_request(). A request is logged, then offered to the script's rules, then to the
 * broker if there is one, and at last to the built-in defaults; the chosen JSON becomes a frame in
 * response_frame(). Rule counters, timeline and broker are shared by the connections and touched
 * on the io thread, while callers of FakeOpend work through the event log.
 */
#include "support/fake_opend/fake_opend.h"

#include <google/protobuf/message.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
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

#include "futu_opend/frame.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futu_opend/wire_decode.h"
#include "support/fake_opend/fake_broker.h"
#include "support/fake_script.h"
#include "support/fake_tcp.h"

namespace quenlor::testing {

// Named, not anonymous: the connection's handlers keep these in their
// captures.
namespace fake_opend_detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using Json = FakeOpend::Json;

std::string hex_bytes(const std::string& text, const char* what) {
  return test_support::hex_bytes(text, what, "fake-opend");
}

using test_support::at_path;

// The values a script template can refer to. Delayed actions hold a copy, so a late push still
// shows the serial and time taken when its request arrived, not those of the moment it is sent.
struct Placeholders {
  std::uint32_t serial = 0;
  std::int64_t now_ms = 0;
  std::shared_ptr<const Json> request;  // the request's JSON form, or null
};

// An unknown name gives no value, while a "req." path that is absent from the request gives JSON
// null. For "req.c2s.header" the first four characters are cut and "c2s.header" is looked up.
// Without a request, as in timeline and broker pushes, "req." names count as unknown.
std::optional<Json> placeholder_value(std::string_view name, const Placeholders& p) {
  if (name == "serial") return Json(p.serial);
  if (name == "now_s") return Json(p.now_ms / 1000);
  if (name == "now_ms") return Json(p.now_ms);
  if (name.starts_with("req.") && p.request) {
    if (const Json* value = at_path(*p.request, name.substr(4))) return *value;
    return Json(nullptr);
  }
  return std::nullopt;
}

void substitute(Json& value, const Placeholders& p) {
  test_support::substitute(value, [&](std::string_view name) { return placeholder_value(name, p); });
}

}  // namespace fake_opend_detail

using namespace fake_opend_detail;

struct FakeOpend::Impl {
  struct Rule {
    Json spec;
    // Empty means no limit. With 2 the rule takes two requests and match() passes over it from
    // then on; with 0 it takes none.
    std::optional<std::int64_t> times;
    std::int64_t used = 0;
  };

  Impl(Json s, std::uint16_t port, std::optional<std::filesystem::path> log)
      : script(std::move(s)), events("fake-opend", log), server("fake-opend", port, events) {
    // Runs before the server starts, so a bad script throws from the constructor and the handlers
    // find rules, timeline and broker complete.
    read_script();
    // Connection indexes count from 1, as the index - 1 below requires. A "refuse" of 2 closes
    // connections 1 and 2 as soon as they are accepted.
    server.start([this](int index, tcp::socket socket) -> std::shared_ptr<test_support::FakeConnection> {
      auto conn = std::make_shared<Conn>(*this, index, std::move(socket));
      if (index <= refuse_count) {
        conn->close();
        return conn;
      }
      // close_after_ms is matched by position, and refused connections use up their places: with
      // "refuse" 1 and delays [100, 500], connection 2 closes after 500 ms and connection 3 has no
      // limit.
      if (static_cast<std::size_t>(index) <= close_after_ms.size()) {
        conn->after(close_after_ms[static_cast<std::size_t>(index) - 1], [conn] { conn->close(); });
      }
      return conn;
    });
  }

  // Members are destroyed in reverse order, the broker first. Stopping in the destructor's body
  // comes before that, so no timer can reach a broker that is gone.
  ~Impl() { stop(); }

  void stop() { server.stop(); }

  void read_script() {
    if (!script.is_object()) throw std::runtime_error("fake-opend: the script must be a JSON object");
    // Unknown top-level keys are refused, so a typing error in a script does not silently drop a
    // whole section.
    for (const auto& [key, value] : script.items()) {
      if (key != "init" && key != "rules" && key != "timeline" && key != "connections" && key != "broker") {
        throw std::runtime_error("fake-opend: unknown script key \"" + key + "\"");
      }
    }
    if (auto it = script.find("init"); it != script.end()) {
      if (!it->is_object()) throw std::runtime_error("fake-opend: \"init\" must be an object");
      init = *it;
    }
    if (auto it = script.find("rules"); it != script.end()) {
      if (!it->is_array()) throw std::runtime_error("fake-opend: \"rules\" must be an array");
      for (const auto& rule : *it) {
        if (!rule.is_object()) throw std::runtime_error("fake-opend: a rule must be an object");
        Rule r;
        r.spec = rule;
        if (auto times = rule.find("times"); times != rule.end()) r.times = times->get<std::int64_t>();
        // Hex text is decoded here only to make bad text throw at construction; the result is
        // dropped and the text is decoded again when it is sent.
        check_hex(rule, "reply_hex");
        check_hex(rule, "raw_hex");
        if (auto pushes = rule.find("push"); pushes != rule.end()) check_pushes(*pushes);
        rules.push_back(std::move(r));
      }
    }
    if (auto it = script.find("timeline"); it != script.end()) {
      check_pushes(*it);
      timeline = *it;
    }
    if (auto it = script.find("broker"); it != script.end()) {
      // Both callbacks hold this Impl's address, so it must stay in place for the broker's whole
      // life; FakeOpend keeps it behind a pointer.
      broker.emplace(
          *it,
          [this](std::uint64_t acc_id, std::uint32_t proto_id, Json body) { broker_push(acc_id, proto_id, body); },
          [this](std::int64_t ms, std::function<void()> action) { broker_after(ms, std::move(action)); });
    }
    if (auto it = script.find("connections"); it != script.end()) {
      if (auto refuse = it->find("refuse"); refuse != it->end()) refuse_count = refuse->get<int>();
      if (auto after = it->find("close_after_ms"); after != it->end()) {
        for (const auto& ms : *after) close_after_ms.push_back(ms.get<std::int64_t>());
      }
    }
  }

  static void check_hex(const Json& object, const char* key) {
    if (auto it = object.find(key); it != object.end()) hex_bytes(it->get<std::string>(), key);
  }
  static void check_pushes(const Json& pushes) {
    if (!pushes.is_array()) throw std::runtime_error("fake-opend: pushes must be an array");
    for (const auto& push : pushes) {
      if (!push.is_object() || !push.contains("proto_id")) {
        throw std::runtime_error("fake-opend: a push must be an object with a proto_id");
      }
      check_hex(push, "body_hex");
      check_hex(push, "raw_hex");
    }
  }

  // Broker pushes go to the open connections subscribed to the account,
  // after whatever the io thread is doing now (a reply first).
  void broker_push(std::uint64_t acc_id, std::uint32_t proto_id, Json body) {
    server.for_each_connection([this, acc_id, proto_id, body](test_support::FakeConnection& conn) {
      if (!broker || !broker->subscribed(conn.index(), acc_id)) return;
      try {
        // The cast holds because the factory given to server.start() creates only Conn objects.
        // Serial 0 is used since the push answers no request.
        conn.send(static_cast<Conn&>(conn).response_frame(proto_id, 0, body, Placeholders{0, now_ms(), {}}));
      } catch (const std::exception& error) {
        // Caught for each connection, so a body that cannot be encoded is logged and the loop goes
        // on to the next one.
        record(Json{{"at_ms", at_ms()}, {"conn", conn.index()}, {"error", error.what()}});
      }
    });
  }
  void broker_after(std::int64_t ms, std::function<void()> action) {
    // The timer is kept alive by its own handler's capture. Without that it would be destroyed on
    // return, which cancels the wait. A negative delay counts as 0.
    auto timer = std::make_shared<asio::steady_timer>(server.io(), std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)));
    timer->async_wait([timer, action = std::move(action)](const boost::system::error_code& ec) {
      // A cancelled wait also calls the handler, with an error set, and must not run the action.
      if (!ec) action();
    });
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t at_ms() const { return events.at_ms(); }
  void record(Json entry) { events.record(std::move(entry)); }

  struct Conn;

  // One accepted connection; lives on the io thread only.
  struct Conn : test_support::FakeConnection {
    Conn(Impl& i, int n, tcp::socket s) : FakeConnection(i.server.io(), i.events, n, std::move(s)), impl(i), index(n) {}

    // Delayed actions capture this pointer so that the connection outlives them. It needs the
    // object to be owned by a shared_ptr, as the factory's make_shared ensures.
    std::shared_ptr<Conn> self() { return std::static_pointer_cast<Conn>(shared_from_this()); }

    Impl& impl;
    int index;
    // Set when the timeline starts, so that a second handshake on the same connection does not
    // play it again.
    bool handshaken = false;

    asio::awaitable<void> read_loop() override {
      // Keeps the connection alive while the coroutine is suspended in a read.
      auto keep = shared_from_this();
      futu_opend::FrameReader reader;
      std::array<std::uint8_t, 8192> scratch;
      for (;;) {
        // One read can bring several frames, or only part of one. All complete frames are handled
        // before more bytes are awaited; a partial frame waits in the reader for the next append.
        for (;;) {
          // Three outcomes: no value is a broken stream, which ends the connection; an empty inner
          // value means more bytes are needed; otherwise it holds a frame.
          auto next = reader.next();
          if (!next) {
            close();
            co_return;
          }
          if (!*next) break;
          on_request(std::move(**next));
        }
        // as_tuple returns the error as a value, so a peer that hangs up ends the loop quietly and
        // does not throw.
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0) {
          close();
          co_return;
        }
        reader.append(std::span<const std::uint8_t>(scratch.data(), n));
      }
    }

    // The frame of `proto_id` whose body is `response` (a JSON form).
    std::string response_frame(std::uint32_t proto_id, std::uint32_t serial, Json response, const Placeholders& p) {
      // Must come before the conversion to protobuf, because placeholders stand where typed field
      // values are expected. The response was passed by value, so the script's template keeps its
      // placeholders for the next use.
      substitute(response, p);
      const futu_opend::MessageInfo* info = futu_opend::find_message(proto_id);
      std::unique_ptr<google::protobuf::Message> message;
      if (info != nullptr) {
        message = futu_opend::new_message(info->response);
      } else {
        // Every Response begins with the same three fields.
        message = std::make_unique<futu_opend::pb::qot_sub::Response>();
        // The s2c of an unknown proto id would not fit the borrowed message type, so only the
        // common fields are sent.
        response.erase("s2c");
      }
      if (auto failure = futu_opend::read_json_form(response, *message)) {
        // Callers catch this and log it as an "error" entry, so a wrong script body shows up in
        // the event log and not as a frame.
        throw std::runtime_error("fake-opend: bad response for proto_id " + std::to_string(proto_id) + ": " +
                                 *failure);
      }
      return futu_opend::encode_frame(proto_id, serial, futu_opend::encode_message(*message));
    }

    std::string push_bytes(const Json& push, const Placeholders& p) {
      const auto proto_id = push.at("proto_id").get<std::uint32_t>();
      const auto serial = push.value("serial", std::uint32_t{0});
      // raw_hex wins over body_hex, and body_hex over body. Raw bytes go out exactly as given,
      // without a frame header, so a script can send broken frames.
      if (auto raw = push.find("raw_hex"); raw != push.end()) return hex_bytes(raw->get<std::string>(), "raw_hex");
      if (auto body = push.find("body_hex"); body != push.end()) {
        // Gets a proper frame header, but the body is not checked against the message type.
        return futu_opend::encode_frame(proto_id, serial, hex_bytes(body->get<std::string>(), "body_hex"));
      }
      return response_frame(proto_id, serial, push.value("body", Json::object()), p);
    }

    void send_pushes(const Json& pushes, const Placeholders& p, std::int64_t base_ms) {
      for (const auto& push : pushes) {
        const std::int64_t ms = base_ms + push.value("delay_ms", std::int64_t{0});
        // Each push has its own timer and is encoded only when that fires, so a failure is logged
        // at that time and does not hold back the other pushes.
        after(ms, [self = self(), push, p] {
          try {
            self->send(self->push_bytes(push, p));
          } catch (const std::exception& error) {
            self->impl.record(Json{{"at_ms", self->impl.at_ms()}, {"conn", self->index}, {"error", error.what()}});
          }
        });
      }
    }

    void start_timeline() {
      if (handshaken) return;
      handshaken = true;
      // Taken once, so all timeline pushes of this connection show the handshake's time, however
      // late they are sent.
      const Placeholders p{0, impl.now_ms(), {}};
      for (const auto& item : impl.timeline) {
        if (auto conn = item.find("conn"); conn != item.end() && conn->get<int>() != index) continue;
        Json push = item;
        // Both times add up, counted from the handshake: at_ms 200 with delay_ms 50 sends the push
        // after 250 ms.
        push["delay_ms"] = item.value("at_ms", std::int64_t{0}) + item.value("delay_ms", std::int64_t{0});
        send_pushes(Json::array({push}), p, 0);
      }
    }

    // The first rule that fits wins, in script order, and a rule without "on" fits every request.
    // A rule with "times" 1 placed before a general one therefore takes the first request and
    // leaves the rest to the other. The caller raises the use count. The pointer stays valid
    // because the rules do not change after read_script().
    Rule* match(std::uint32_t proto_id, const Json& request) {
      for (auto& rule : impl.rules) {
        if (rule.times && rule.used >= *rule.times) continue;
        bool matches = true;
        if (auto on = rule.spec.find("on"); on != rule.spec.end()) {
          for (const auto& [path, wanted] : on->items()) {
            if (path == "proto_id") {
              // Compared with the frame header's id; all other paths look into the request's JSON
              // form.
              matches = wanted == Json(proto_id);
            } else {
              const Json* got = at_path(request, path);
              // A path that the request does not have counts as a mismatch.
              matches = got != nullptr && *got == wanted;
            }
            if (!matches) break;
          }
        }
        if (matches) return &rule;
      }
      return nullptr;
    }

    Json default_response(std::uint32_t proto_id) {
      const std::int64_t now_s = impl.now_ms() / 1000;
      switch (proto_id) {
        case futu_opend::proto_id::kInitConnect: {
          // A scripted reply replaces the whole default, including the conn_id worked out below.
          if (auto reply = impl.init.find("reply"); reply != impl.init.end()) return *reply;
          const auto first = impl.init.value("conn_id", std::uint64_t{1001});
          return Json{{"ret_type", 0},
                      {"s2c",
                       {{"conn_id", first + static_cast<std::uint64_t>(index - 1)},
                        {"keep_alive_interval", impl.init.value("keep_alive_interval", 10)},
                        {"server_ver", 800},
                        {"login_user_id", 0},
                        {"conn_aes_key", ""}}}};
        }
        case futu_opend::proto_id::kKeepAlive:
          return Json{{"ret_type", 0}, {"s2c", {{"time", now_s}}}};
        case futu_opend::proto_id::kGetGlobalState:
          return Json{{"ret_type", 0},
                      {"s2c",
                       {{"market_hk", 0}, {"market_us", 0}, {"market_sh", 0}, {"market_sz", 0}, {"market_hk_future", 0},
                        {"qot_logined", true}, {"trd_logined", true}, {"server_ver", 800}, {"server_build_no", 1},
                        {"time", now_s}}}};
        case futu_opend::proto_id::kQotSub:
        // Reached when there is no broker or when the broker hands the request back; a broker that
        // takes it answers first.
        case futu_opend::proto_id::kTrdSubAccPush:
          return Json{{"ret_type", 0}, {"s2c", Json::object()}};
        default:
          return Json{{"ret_type", -1}, {"ret_msg", "fake-opend: no rule for proto_id " + std::to_string(proto_id)}};
      }
    }

    void on_request(futu_opend::RawFrame frame) {
      const std::uint32_t proto_id = frame.header.proto_id;
      const std::uint32_t serial = frame.header.serial;
      // Stays null when the proto id is unknown, has no request type or its body does not decode.
      // Such a request is still logged and can still match a rule on proto_id.
      Json request = nullptr;
      if (const auto* info = futu_opend::find_message(proto_id); info != nullptr && info->request != nullptr) {
        auto message = futu_opend::new_message(info->request);
        if (!futu_opend::decode_into(frame.body(), *message)) request = futu_opend::json_form(*message);
      }
      // Logged before anything is answered, so tests can also wait for requests that get no reply
      // or whose answer fails.
      impl.record(Json{{"at_ms", impl.at_ms()},
                       {"conn", index},
                       {"proto_id", proto_id},
                       {"serial", serial},
                       {"request", request}});
      const Placeholders p{serial, impl.now_ms(), std::make_shared<const Json>(request)};
      try {
        Rule* rule = match(proto_id, request);
        if (rule == nullptr && impl.broker) {
          if (std::optional<FakeBroker::Answer> answer = impl.broker->handle(index, proto_id, request)) {
            // An answer without a reply still ends the handling here, so the defaults do not
            // answer in its place.
            if (answer->reply) send(response_frame(proto_id, serial, *answer->reply, p));
            return;
          }
        }
        if (rule == nullptr) {
          // The handshake then gets no answer, and the timeline does not start either.
          if (proto_id == futu_opend::proto_id::kInitConnect && impl.init.value("no_reply", false)) return;
          send(response_frame(proto_id, serial, default_response(proto_id), p));
          if (proto_id == futu_opend::proto_id::kInitConnect) start_timeline();
          return;
        }
        // Counted as soon as the rule is chosen, so a use is spent even if building its reply
        // fails below.
        ++rule->used;
        const Json& spec = rule->spec;
        const std::int64_t delay = spec.value("delay_ms", std::int64_t{0});
        // Stays empty for a rule that only pushes, closes or keeps silent.
        std::optional<std::string> bytes;
        // Set for a reply and for reply_hex but not for raw_hex, so raw bytes sent in answer to a
        // handshake do not start the timeline.
        bool answered = false;
        if (auto reply = spec.find("reply"); reply != spec.end()) {
          // Built now and not after the delay, so a bad reply lands in the catch below and the
          // rule's pushes and close are dropped with it.
          bytes = response_frame(proto_id, serial, *reply, p);
          answered = true;
        } else if (auto body = spec.find("reply_hex"); body != spec.end()) {
          bytes = futu_opend::encode_frame(proto_id, serial, hex_bytes(body->get<std::string>(), "reply_hex"));
          answered = true;
        } else if (auto raw = spec.find("raw_hex"); raw != spec.end()) {
          bytes = hex_bytes(raw->get<std::string>(), "raw_hex");
        }
        const bool close_it = spec.value("close", false);
        const Json pushes = spec.value("push", Json::array());
        // The reply, then the rule's pushes, then the close, in that order
        // on the wire.
        after(delay, [self = self(), bytes, close_it, answered, proto_id, pushes, p] {
          if (bytes) self->send(*bytes);
          if (answered && proto_id == futu_opend::proto_id::kInitConnect) self->start_timeline();
          // Push delays count from the end of the rule's own delay: delay_ms 100 on the rule and
          // 50 on a push put that push 150 ms after the request.
          self->send_pushes(pushes, p, 0);
          if (close_it) self->close_after_writes();
        });
      } catch (const std::exception& error) {
        // The client gets no reply in this case and the connection stays open; the log entry is
        // the only sign.
        impl.record(Json{{"at_ms", impl.at_ms()}, {"conn", index}, {"error", error.what()}});
      }
    }
  };

  Json script;
  // An empty object and not null, because value() throws on null and is called on this even when
  // the script has no "init".
  Json init = Json::object();
  std::vector<Rule> rules;
  Json timeline = Json::array();
  int refuse_count = 0;
  std::vector<std::int64_t> close_after_ms;

  // Declared before the server, which is given a reference to it, so the log exists before the
  // server and is destroyed after it.
  test_support::FakeEventLog events;
  test_support::FakeTcpServer server;
  // After the server: its timers and pushes run on the server's io thread,
  // which stop() ends before the broker goes.
  std::optional<FakeBroker> broker;
};

FakeOpend::FakeOpend(std::string_view script_json, std::uint16_t port, std::optional<std::filesystem::path> log)
    : impl_(std::make_unique<Impl>(test_support::parse_fake_script(script_json, "fake-opend"), port, std::move(log))) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
FakeOpend::~FakeOpend() = default;

std::uint16_t FakeOpend::port() const noexcept { return impl_->server.port(); }

std::vector<FakeOpend::Json> FakeOpend::log() const { return impl_->events.entries(); }

// Error entries carry no proto_id, so only logged requests are returned.
std::vector<FakeOpend::Json> FakeOpend::requests(std::uint32_t proto_id) const {
  return impl_->events.matching("proto_id", Json(proto_id));
}

bool FakeOpend::wait_until(const std::function<bool(const std::vector<Json>&)>& done,
                           std::chrono::milliseconds timeout) const {
  return impl_->events.wait_until(done, timeout);
}

bool FakeOpend::wait_for_requests(std::uint32_t proto_id, std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->events.wait_for_matching("proto_id", Json(proto_id), count, timeout);
}

// The destructor stops the server again, so server.stop() has to accept a second call.
void FakeOpend::stop() { impl_->stop(); }

}  // namespace quenlor::testing
