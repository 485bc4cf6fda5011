// opend-call: a small OpenD client for checks by hand and from outside.
//
//   opend-call --port P [--host H] [--timeout-ms N] [--stay-ms N] [--named] [PROTO_ID C2S_JSON]
//
// Connects (within the time-out), makes the InitConnect handshake and
// prints {"event":"connected","conn_id":...,"keep_alive_interval":...}; keeps
// the connection alive at the gateway's interval. With PROTO_ID and the C2S
// record in its JSON form, sends that request and prints
// {"event":"reply","data": the Response's JSON form} (--named: with the
// enumeration names futulink publishes) or {"event":"error","error": text}.
// --stay-ms N then keeps the connection N ms more, printing each push as
// {"event":"push","proto_id":...,"serial":...,"body_len":...}. Log lines go
// to standard error. --timeout-ms (15000) bounds the connect and each
// request's write and reply.
//
// Exit status: 0 when everything asked for succeeded, 1 after an error, 2
// for a bad command line.
#include <google/protobuf/message.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "common/log/log_setup.h"
#include "futu_opend/api/init.h"
#include "futu_opend/client.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/wire_decode.h"
#include "futulink/enum_names.h"
#include "futulink/keep_alive.h"

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using quenlor::codec::JsonValue;

// Makes one connection to an OpenD gateway and reports what happens as JSON lines on standard
// output. main turns the command line into Options and builds the request message before anything
// is connected, so a bad command line never reaches the gateway. It then runs the coroutine run()
// on an io_context: resolve, connect, handshake, keep-alive, the optional request, the optional
// stay, close. The first steps end the run when they fail, while a failed request only sets the
// status. main keeps Options alive throughout, since run() holds it by reference.
struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::chrono::milliseconds timeout{15000};
  std::chrono::milliseconds stay{0};
  bool named = false;
  // Points to the entry that find_message returned; it names the request and response types. It
  // stays null when no call was asked for.
  const futu_opend::MessageInfo* message = nullptr;
  // Null means connect and handshake only, so run() tests this before it uses message; main fills
  // both together.
  std::unique_ptr<google::protobuf::Message> request;
};

// Returns the exit status for a bad command line, so main can report and leave in one statement.
int usage(const std::string& problem) {
  std::cerr << "opend-call: " << problem
            << "\nusage: opend-call --port P [--host H] [--timeout-ms N] [--stay-ms N] [--named] [PROTO_ID C2S_JSON]\n";
  return 2;
}

// Accepts plain decimal digits up to `most` and nothing else. "80x" is refused because parsing
// stops before the end, "-1" because an unsigned from_chars takes no sign, and a number too large
// for 64 bits because from_chars reports an error.
std::optional<std::uint64_t> number(const std::string& text, std::uint64_t most) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

// std::endl flushes, so a program reading through a pipe sees each event as it happens.
void print(const JsonValue& line) { std::cout << line.dump() << std::endl; }

void print_error(const std::string& text) { print(JsonValue{{"event", "error"}, {"error", text}}); }

// Prints header fields only and does not decode the body. The loop ends when recv() gives nothing
// more; the receiver is held by reference and lives in run()'s frame.
asio::awaitable<void> print_pushes(futu_opend::PushReceiver& pushes) {
  while (auto push = co_await pushes.recv()) {
    const auto& header = push->frame.header;
    print(JsonValue{{"event", "push"}, {"proto_id", header.proto_id}, {"serial", header.serial}, {"body_len", header.body_len}});
  }
}

// The result is the exit status. Errors from the network steps are handled as values and printed
// as an error event; exceptions go to the completion handler in main.
asio::awaitable<int> run(const Options& options) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(options.host, std::to_string(options.port),
                                                                   asio::as_tuple(asio::use_awaitable));
  if (resolve_error) {
    print_error(futu_opend::Error::io(resolve_error).display());
    co_return 1;
  }
  asio::ip::tcp::socket socket(executor);
  // Created after the name is resolved, so this timer bounds the connect alone.
  asio::steady_timer connect_timer(executor, options.timeout);
  // The first side to finish wins and the other is cancelled. as_tuple turns errors into values,
  // so a refused connect also counts as finished: it gives index 0 with an error code, and index 1
  // means the timer ran out.
  auto connected = co_await (asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable)) ||
                             connect_timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (connected.index() == 1) {
    print_error(futu_opend::Error::timeout("connect").display());
    co_return 1;
  }
  if (const auto ec = std::get<0>(std::get<0>(connected)); ec) {
    print_error(futu_opend::Error::io(ec).display());
    co_return 1;
  }
  auto [client, pushes] = futu_opend::FutuClient::start(std::move(socket), {.request_timeout = options.timeout});
  auto handshake = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
  if (!handshake) {
    print_error(handshake.error().display());
    client.close();
    co_return 1;
  }
  print(JsonValue{{"event", "connected"},
                  {"conn_id", handshake->conn_id()},
                  {"keep_alive_interval", handshake->keep_alive_interval()}});
  futulink::spawn_keepalive(executor, client, futulink::keep_alive_period(handshake->keep_alive_interval()));
  // Started before the request is sent, so pushes that arrive while the reply is awaited are
  // printed too and may come ahead of the reply line. Without --stay-ms no push is printed.
  if (options.stay.count() > 0) asio::co_spawn(executor, print_pushes(pushes), asio::detached);

  int status = 0;
  if (options.request) {
    // A failure here sets the status but does not return, so the stay and the orderly close below
    // still take place.
    auto reply = co_await client.exchange(options.message->proto_id,
                                          futu_opend::FutuClient::encode_request(*options.request));
    if (!reply) {
      print_error(reply.error().display());
      status = 1;
    } else {
      auto response = futu_opend::new_message(options.message->response);
      if (auto failure = futu_opend::decode_into(reply->body(), *response)) {
        print_error(futu_opend::Error::decode(*failure).display());
        status = 1;
      } else {
        JsonValue data = futu_opend::json_form(*response);
        if (options.named) futulink::normalize_futu_enums_in_json(data);
        print(JsonValue{{"event", "reply"}, {"data", std::move(data)}});
      }
    }
  }
  if (options.stay.count() > 0) {
    // The stay counts from the end of the request, not from the connect: with --stay-ms 5000 and a
    // reply after 2 s, the connection is held about 7 s.
    asio::steady_timer stay(executor, options.stay);
    co_await stay.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // The reader's end lets the keep-alive and the push printer finish, so
  // nothing is left waiting on the connection when the program ends.
  client.close();
  // Waits at most one second for the reader to end, so a connection that is slow to finish cannot
  // hold up the exit.
  asio::steady_timer bound(executor, std::chrono::seconds(1));
  co_await (client.wait_reader_ended() || bound.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  bool have_port = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Handled first because it is the one option without a value.
    if (arg == "--named") {
      options.named = true;
      continue;
    }
    if (arg.starts_with("--")) {
      if (arg != "--port" && arg != "--host" && arg != "--timeout-ms" && arg != "--stay-ms") {
        return usage("unknown argument " + arg);
      }
      if (i + 1 >= args.size()) return usage("missing value after " + arg);
      // Takes the next argument whatever it looks like, so "--host --named" sets the host to
      // "--named".
      const std::string& value = args[++i];
      if (arg == "--host") {
        options.host = value;
      } else if (arg == "--port") {
        // 0 parses as a number but is no port to connect to, so the accepted range is 1 to 65535.
        const auto port = number(value, 65535);
        if (!port || *port == 0) return usage("bad port '" + value + "'");
        options.port = static_cast<std::uint16_t>(*port);
        have_port = true;
      } else {
        // The upper limit is 24 hours in milliseconds. 0 is refused for --timeout-ms and accepted
        // for --stay-ms, where it means no stay.
        const auto ms = number(value, 86'400'000);
        if (!ms || (arg == "--timeout-ms" && *ms == 0)) return usage("bad " + arg + " '" + value + "'");
        (arg == "--timeout-ms" ? options.timeout : options.stay) = std::chrono::milliseconds(*ms);
      }
      continue;
    }
    positional.push_back(arg);
  }
  if (!have_port) return usage("missing --port P");
  if (!positional.empty()) {
    if (positional.size() != 2) return usage("expected PROTO_ID and C2S_JSON");
    // The bound is the largest 32-bit value, so the cast below loses nothing; text that is no
    // number ends in the same message as an unknown id.
    const auto id = number(positional[0], 0xFFFFFFFFu);
    options.message = id ? futu_opend::find_message(static_cast<std::uint32_t>(*id)) : nullptr;
    if (options.message == nullptr) return usage("unknown protocol id '" + positional[0] + "'");
    if (options.message->request == nullptr) return usage("protocol id " + positional[0] + " is a push, not a request");
    JsonValue c2s;
    try {
      c2s = JsonValue::parse(positional[1]);
    } catch (const std::exception& error) {
      return usage(std::string("C2S_JSON is not JSON: ") + error.what());
    }
    options.request = futu_opend::new_message(options.message->request);
    // The caller gives the inner record alone and it is wrapped here: {"a":1} is read as
    // {"c2s":{"a":1}}.
    if (auto failure = futu_opend::read_json_form(JsonValue{{"c2s", std::move(c2s)}}, *options.request)) {
      return usage("C2S_JSON: " + *failure);
    }
  }

  // Logs go to standard error so that standard output holds nothing but the JSON events.
  quenlor::log::setup({.default_level = quenlor::log::Level::info, .output = quenlor::log::Output::standard_error});
  try {
    asio::io_context io;
    // Starts as a failure and is overwritten when the coroutine completes.
    int status = 1;
    asio::co_spawn(io, run(options), [&](std::exception_ptr failure, int result) {
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          print_error(error.what());
        }
        status = 1;
      } else {
        status = result;
      }
      // Other coroutines, such as the keep-alive, may still have work queued; without the stop,
      // io.run() would go on until they were done.
      io.stop();
    });
    io.run();
    return status;
  } catch (const std::exception& error) {
    print_error(error.what());
    return 1;
  }
}
