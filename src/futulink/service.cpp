/*
 * Runs a ZeroMQ publish socket and a reply socket on one dedicated thread. spawn_zmq_thread binds
 * both sockets on the caller's thread, hands Impl everything it needs and only then starts run(),
 * so the sockets are used by one thread at a time and need no lock. run() alternates between
 * draining the publish queue and answering at most one command request per poll. Other threads
 * reach the loop through the queue's wake descriptor and through stop_fd, which stop() writes
 * before it joins the thread.
 */
#include "futulink/service.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <thread>
#include <vector>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "common/bridge_intake/command_intake.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "futulink/command_reader.h"

namespace futulink {

namespace {

namespace intake = quenlor::bridge_intake;

constexpr std::int64_t kMaxInboundFrame = 64LL << 20;

std::string tcp_endpoint(const std::string& address, std::uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return "tcp://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::uint16_t bound_port(zmq::socket_t& socket) {
  const std::string last = socket.get(zmq::sockopt::last_endpoint);
  unsigned value = 0;
  const std::size_t colon = last.rfind(':');
  if (colon != std::string::npos) std::from_chars(last.data() + colon + 1, last.data() + last.size(), value);
  return static_cast<std::uint16_t>(value);
}

const intake::CommandRules& futu_rules() {
  static const intake::CommandRules rules{
      .verifies = [](std::string_view bytes) { return verify_command(bytes); },
      .moves_money = [](std::string_view bytes) { return command_moves_money(bytes); }};
  return rules;
}

}  // namespace

struct ZmqService::Impl {
  // Members are destroyed in reverse order, so both sockets close before the context. Terminating
  // a context waits for its open sockets, so it has to stay declared above them.
  zmq::context_t context{1};
  zmq::socket_t pub;
  zmq::socket_t rep;
  CommandSender commands;
  std::shared_ptr<PublishQueue> publish;
  std::string token;
  // Nothing reads this counter back to zero, so a stop written while the thread is busy is still
  // seen at its next poll.
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread thread;

  ~Impl() {
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void send_published() {
    while (std::optional<PubMsg> message = publish->try_pop()) {
      try {
        // Neither frame waits. When the topic is not taken, the payload must be skipped too, or it
        // would go out as the first frame of a message; the whole message is then dropped.
        if (!pub.send(zmq::buffer(message->topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) continue;
      } catch (const zmq::error_t& error) {
        quenlor::log::error(std::string("PUB send topic error: ") + error.what());
        continue;
      }
      try {
        (void)pub.send(zmq::buffer(message->payload), zmq::send_flags::dontwait);
      } catch (const zmq::error_t& error) {
        quenlor::log::error(std::string("PUB send payload error: ") + error.what());
      }
    }
  }

  void serve_command() {
    std::vector<zmq::message_t> parts;
    try {
      // A poll can report the socket readable when no complete request is there; dontwait then
      // yields no value and the loop goes back to polling.
      if (!zmq::recv_multipart(rep, std::back_inserter(parts), zmq::recv_flags::dontwait)) return;
    } catch (const zmq::error_t& error) {
      quenlor::log::error(std::string("REP recv error: ") + error.what());
      // The pause keeps a lasting receive error from turning the loop into a busy spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    std::vector<std::string> frames;
    frames.reserve(parts.size());
    for (zmq::message_t& part : parts) frames.emplace_back(part.to_string_view());
    parts.clear();
    // Taken now because the last frame, which is the command, may be moved away below, and both
    // log lines report this size.
    const std::size_t bytes = frames.empty() ? 0 : frames.back().size();
    quenlor::log::info("ZMQ command received", {{"bytes", bytes}});
    const intake::Judgement judged = intake::judge_request(frames, token, futu_rules());
    std::string_view ack = intake::ack_text(judged.verdict);
    if (judged.verdict == intake::Verdict::Accept) {
      std::string command = std::move(frames.back());
      // A command loop that has gone drops the command: it is acknowledged
      // as received all the same.
      if (commands.try_send(command) == CommandChannel::Sender::TrySend::Full) ack = intake::kAckBusy;
    }
    // A reply socket must alternate between receiving and sending, so refused and busy requests
    // get an answer here as well. Returning early after a successful receive would make the next
    // receive fail.
    try {
      (void)rep.send(zmq::buffer(ack), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
      // The requester went away; nothing to tell it.
    }
    quenlor::log::info("ZMQ command ack sent", {{"bytes", bytes}, {"ack", ack}});
  }

  void run() {
    // The loop below refers to these entries by position: 0 is the command socket, 1 the queue's
    // wake, 2 the stop signal.
    zmq::pollitem_t items[] = {{rep.handle(), 0, ZMQ_POLLIN, 0},
                               {nullptr, publish->wake_fd(), ZMQ_POLLIN, 0},
                               {nullptr, stop_fd, ZMQ_POLLIN, 0}};
    for (;;) {
      // The wake is cleared before the queue is drained. The other way round, a message queued
      // between the two steps could lose its wake and sit there until something else ended the
      // poll.
      publish->read_wake();
      send_published();
      // Tested after the drain, so that what the last senders left behind is sent before the
      // thread ends.
      if (publish->finished()) break;
      try {
        zmq::poll(items, 3, std::chrono::milliseconds(-1));
      } catch (const zmq::error_t& error) {
        if (error.num() == EINTR) continue;
        quenlor::log::error(std::string("REP recv error: ") + error.what());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // Stop comes before a waiting command: a request that arrived in the same poll is left
      // unanswered.
      if (items[2].revents != 0) break;
      if ((items[0].revents & ZMQ_POLLIN) != 0) serve_command();
    }
  }
};

ZmqService::ZmqService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ZmqService::~ZmqService() { stop(); }

// Does nothing when the thread was never started or has already been joined, so the destructor can
// follow an explicit call. It must not run on the service thread, which cannot join itself.
void ZmqService::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  impl_->thread.join();
}

FutuResult<std::unique_ptr<ZmqService>> spawn_zmq_thread(ServiceConfig config, CommandSender commands,
                                                         std::shared_ptr<PublishQueue> publish) {
  if (config.pub_port == config.cmd_port) {
    return FutuError{"ZMQ PUB and command ports must be distinct (both were " + std::to_string(config.pub_port) + ")"};
  }
  if (!quenlor::http::is_loopback_host(config.bind_address)) {
    quenlor::log::warn("binding the command and publish sockets to " + config.bind_address +
                       ", which is not a loopback address: other machines can reach them");
  }
  auto impl = std::make_unique<ZmqService::Impl>();
  const bool v6 = config.bind_address.find(':') != std::string::npos;
  // The options are set before the caller binds, since they apply to later binds and connections.
  // Zero linger lets the sockets close without waiting for unsent messages, which would otherwise
  // hold up the context's end.
  const auto open = [&](zmq::socket_t& socket, zmq::socket_type type) {
    socket = zmq::socket_t(impl->context, type);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::maxmsgsize, kMaxInboundFrame);
    if (v6) socket.set(zmq::sockopt::ipv6, 1);
  };
  try {
    open(impl->pub, zmq::socket_type::pub);
  } catch (const zmq::error_t& error) {
    return FutuError{std::string("failed to create PUB socket: ") + error.what()};
  }
  try {
    impl->pub.bind(tcp_endpoint(config.bind_address, config.pub_port));
  } catch (const zmq::error_t& error) {
    return FutuError{"failed to bind PUB socket on " + std::to_string(config.pub_port) + ": " + error.what()};
  }
  try {
    open(impl->rep, zmq::socket_type::rep);
  } catch (const zmq::error_t& error) {
    return FutuError{std::string("failed to create REP socket: ") + error.what()};
  }
  try {
    impl->rep.bind(tcp_endpoint(config.bind_address, config.cmd_port));
  } catch (const zmq::error_t& error) {
    return FutuError{"failed to bind REP socket on " + std::to_string(config.cmd_port) + ": " + error.what()};
  }
  impl->commands = std::move(commands);
  impl->publish = std::move(publish);
  impl->token = std::move(config.launch_token);
  std::unique_ptr<ZmqService> service(new ZmqService(std::move(impl)));
  // Read before the thread starts, because a ZeroMQ socket may not be used from two threads at
  // once.
  service->pub_port_ = bound_port(service->impl_->pub);
  service->cmd_port_ = bound_port(service->impl_->rep);
  // The thread keeps a plain pointer to Impl. It stays valid because Impl is on the heap, and
  // ~ZmqService joins the thread before impl_ is released.
  ZmqService::Impl* running = service->impl_.get();
  service->impl_->thread = std::thread([running] { running->run(); });
  return service;
}

}  // namespace futulink
