/*
 * Runs the bridge between ZeroMQ peers and the TWS client. A receiver thread takes command
 * requests, has them judged, acknowledges them and puts accepted ones in a bounded queue;
 * processMessages, called on another thread, executes them and lets the reader deliver broker
 * callbacks, whose results leave through publish. The queue and the endpoint texts are shared
 * between threads, each under its own lock. connect must come first, as it binds the publisher and
 * starts the receiver, and the destructor stops that thread before it closes what the bridge uses.
 */
#include "twslink/ibtws.h"

#include <cmath>
#include <ctime>
#include <iostream>

#include "common/bridge_intake/command_intake.h"
#include "twslink/command_text.h"
#include "twslink/utils.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

namespace {

// A margin preview counts as well, since the broker can take one as a live order, a case error()
// provides for. A new command type that can reach the broker as an order belongs in this list.
bool is_money_moving(ibcmd::CmdType type) {
  return type == ibcmd::CmdType::PlaceOrder || type == ibcmd::CmdType::CancelOrder ||
         type == ibcmd::CmdType::ReqFuturesMarginPreview;
}

// FlatBuffers accessors follow offsets without checking them, so a buffer has to pass here before
// GetRoot is used on it. The limits bound the work a hostile or broken buffer can cause. The null
// argument means that no file identifier is demanded.
bool verifies_command(std::string_view command) {
  flatbuffers::Verifier::Options limits;
  limits.max_depth = 64;
  limits.max_tables = 1'000'000;
  limits.check_alignment = true;
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), limits);
  return verifier.VerifyBuffer<ibcmd::Command>(nullptr);
}

// Called only on a command that verified.
bool command_moves_money(std::string_view command) {
  return is_money_moving(flatbuffers::GetRoot<ibcmd::Command>(command.data())->type());
}

// judge_request learns about the command schema through these two functions.
constexpr quenlor::bridge_intake::CommandRules kCommandRules{verifies_command, command_moves_money};

std::string endpoint_for(const std::string& address, int port) {
  return "tcp://" + address + ":" + (port == 0 ? std::string("*") : std::to_string(port));
}

}  // namespace

// Rounds to whole seconds without an exponent, so 12.6 gives 13. A number longer than 63
// characters is cut to fit the buffer.
std::string fixedSeconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

// gmtime_r writes to a local structure, so threads do not share its result. Zero gives
// 1970-01-01T00:00:00Z. If the text did not fit, strftime would return 0 and the result would be
// empty.
std::string utcTimeText(long long seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

// The client is given readerSignal and settings from options_, so both must be declared before it
// in the class: members are initialised in declaration order. A publisher that fails to open is
// reported here, and connect later refuses to start.
IBTWS::IBTWS(BridgeOptions options)
    : options_(std::move(options)),
      readerSignal(options_.signal_timeout),
      client(std::make_unique<api::Client>(*this, readerSignal,
                                           api::ClientOptions{options_.connect_timeout, options_.out})),
      commandThread() {
  zir::bridge::ZmqStatus status;
  publisher = zir::bridge::Socket::open(zir::bridge::SocketKind::Publisher, status);
  if (!status.ok()) errLine("Error creating the publish socket: " + status.text());
}

IBTWS::~IBTWS() {
  // A thread cannot join itself, hence the id check. The receiver notices the cleared flag after
  // its current receive returns, so the join can take about one receive timeout.
  if (bridgeSocketsStarted && commandThread.joinable() && commandThread.get_id() != std::this_thread::get_id()) {
    receiverRunning.store(false);
    commandThread.join();
  }
  if (bridgeSocketsStarted) publisher.close();
  // The reader was built on the client, so it has to go first.
  reader.reset();
  client.reset();
}

std::ostream& IBTWS::out() const { return options_.out != nullptr ? *options_.out : std::cout; }
std::ostream& IBTWS::err() const { return options_.err != nullptr ? *options_.err : std::cerr; }

// The line end is added before writing so that text and newline go out in one write, as both the
// receiver thread and the dispatching thread log through here.
void IBTWS::line(std::string text) const {
  text += '\n';
  out().write(text.data(), static_cast<std::streamsize>(text.size()));
  out().flush();
}

void IBTWS::errLine(std::string_view text) const {
  std::string whole(text);
  whole += '\n';
  err().write(whole.data(), static_cast<std::streamsize>(whole.size()));
  err().flush();
}

void IBTWS::setConnectOptions(const std::string& connectOptions) { client->setConnectOptions(connectOptions); }

bool IBTWS::isConnected() const { return client->isConnected(); }

// Sockets are set up on the first successful bind; later calls skip that part, ignore both ZeroMQ
// ports and just try the broker again. False can mean a failed bind or a failed broker connection.
// In the second case the receiver keeps running and commands are still queued.
bool IBTWS::connect(const std::string& host, int port, int publishPort, int cmdPort, int clientId) {
  if (!bridgeSocketsStarted) {
    const zir::bridge::ZmqStatus bound =
        publisher.is_open() ? publisher.bind(endpoint_for(options_.bind_address, publishPort))
                            : zir::bridge::ZmqStatus{EINVAL};
    if (!bound.ok()) {
      errLine("Error during bind: " + bound.text());
      return false;
    }
    {
      std::lock_guard held(endpointLock);
      publishEndpoint_ = publisher.last_endpoint();
    }
    // Must be set before the thread starts, because readCmdToQueue reads it to build its endpoint.
    commandPort = cmdPort;
    bridgeSocketsStarted = true;
    commandThread = std::thread([this] { readCmdToQueue(); });
  }
  if (client->eConnect(host, port, clientId, false)) {
    line("Connected to " + client->host() + ":" + std::to_string(client->port()) +
         " clientId:" + std::to_string(clientId));
    reader = std::make_unique<api::Reader>(*client, readerSignal);
    reader->start();
    return true;
  }
  line("Cannot connect to " + client->host() + ":" + std::to_string(client->port()) +
       " clientId:" + std::to_string(clientId));
  if (!client->last_connect_error().empty()) line("TWS connect failed: " + client->last_connect_error());
  return false;
}

std::string IBTWS::publishEndpoint() const {
  std::lock_guard held(endpointLock);
  return publishEndpoint_;
}

std::string IBTWS::commandEndpoint() const {
  std::lock_guard held(endpointLock);
  return commandEndpoint_;
}

// True means the receiver has finished its attempt to bind, not that it succeeded; after a failure
// commandEndpoint() stays empty. The predicate also covers a receiver that settled before this
// wait began.
bool IBTWS::waitCommandReceiver(std::chrono::milliseconds timeout) {
  std::unique_lock held(endpointLock);
  return receiverReady.wait_for(held, timeout, [this] { return receiverSettled; });
}

std::size_t IBTWS::queuedCommands() {
  std::lock_guard held(commandQueueLock);
  return commandQueue.size();
}

// Body of the receiver thread. The router socket is opened, used and closed here, since ZeroMQ
// sockets must not be shared freely between threads. Each setup step runs only if the one before
// it succeeded.
void IBTWS::readCmdToQueue() {
  zir::bridge::ZmqStatus status;
  zir::bridge::Socket socket = zir::bridge::Socket::open(zir::bridge::SocketKind::Router, status);
  if (status.ok()) status = socket.bind(endpoint_for(options_.bind_address, commandPort));
  if (status.ok()) status = socket.set_receive_timeout(options_.receive_timeout);
  // With no send wait, a requester that has gone away cannot hold up the next one.
  if (status.ok()) status = socket.set_send_timeout(std::chrono::milliseconds(0));
  {
    std::lock_guard held(endpointLock);
    // Set on failure too, so that waitCommandReceiver does not sit out its full timeout.
    receiverSettled = true;
    if (status.ok()) commandEndpoint_ = socket.last_endpoint();
  }
  receiverReady.notify_all();
  if (!status.ok()) {
    errLine("Command receiver failed to bind: " + status.text());
    return;
  }
  const std::string endpoint = socket.last_endpoint();
  line("ZMQ command receiver ready on port " + endpoint.substr(endpoint.rfind(':') + 1));
  std::vector<std::string> frames;
  while (receiverRunning.load()) {
    // Exceptions are caught per request, so one bad request does not end the loop; one that
    // escaped the thread would end the process.
    try {
      status = socket.receive_message(frames);
      // The timeout is what lets an idle receiver look at receiverRunning again.
      if (status.timed_out()) continue;
      if (!status.ok()) {
        errLine("Command receiver meets ZMQ error: " + status.text());
        continue;
      }
      // A request socket's envelope: [identity, "", the request's frames].
      if (frames.size() < 3 || !frames[1].empty()) continue;
      const std::string ack = handleCmdRequest(std::span<const std::string>(frames).subspan(2));
      // The reply repeats the envelope: the identity routes it, and a request socket expects the
      // empty frame before the body.
      const std::vector<std::string> reply{frames[0], std::string(), ack};
      // "Would block" (the requester went away) is not an error here.
      if (const zir::bridge::ZmqStatus sent = socket.send_message(reply); !sent.ok() && !sent.timed_out()) {
        errLine("Command receiver meets ZMQ error: " + sent.text());
      }
    } catch (const std::exception& error) {
      errLine(std::string("Standard exception: ") + error.what());
    } catch (...) {
      errLine("Unknown error occurred");
    }
  }
  line("Stopping command receiver...");
}

// The command is the last frame, and more than two frames are refused. The returned text
// acknowledges judgement and queueing, not execution: an accepted command may still fail later at
// the broker.
std::string IBTWS::handleCmdRequest(std::span<const std::string> frames) {
  namespace intake = quenlor::bridge_intake;
  const std::string_view command = frames.empty() ? std::string_view() : std::string_view(frames.back());
  if (frames.size() > 2) {
    errLine("Command receiver rejected a request of " + std::to_string(frames.size()) + " frames");
  } else if (!command.empty()) {
    line("ZMQ command received: bytes=" + std::to_string(command.size()));
  }
  const intake::Judgement judged =
      intake::judge_request(frames, options_.launch_token ? *options_.launch_token : std::string_view(), kCommandRules);
  std::string ack(intake::ack_text(judged.verdict));
  // The frame count is tested again because a request with too many frames was already reported
  // above.
  if (judged.verdict == intake::Verdict::Invalid && frames.size() <= 2) {
    errLine("Command receiver rejected invalid FlatBuffer payload (size=" + std::to_string(command.size()) + ")");
  } else if (judged.verdict == intake::Verdict::Accept) {
    const auto* parsed = flatbuffers::GetRoot<ibcmd::Command>(command.data());
    line("TWS command received: type=" + cmdTypeName(parsed->type()) + " bytes=" + std::to_string(command.size()) +
         " " + commandDetails(parsed));
    bool queued = false;
    {
      // One lock covers the size test and the insert, so the queue cannot pass its limit. The
      // bytes are copied because command merely views the receiver's frames, which the next
      // receive reuses.
      std::lock_guard held(commandQueueLock);
      if (commandQueue.size() < kMaxQueuedCommands) {
        commandQueue.emplace_back(command.begin(), command.end());
        queued = true;
      }
    }
    // Wakes processMessages, which may be asleep in waitForSignal. When the queue is full the
    // command is dropped and the requester is told busy, so it has to send it again.
    if (queued) readerSignal.issueSignal();
    if (!queued) ack = intake::kAckBusy;
  }
  line("ZMQ command ack sent: ack=" + ack + " bytes=" + std::to_string(command.size()));
  return ack;
}

// One pass of the main loop, to be called repeatedly. The cap on commands per pass keeps a long
// queue from holding back broker messages. The pass sleeps only if it dispatched nothing, so
// remaining commands are taken up at once on the next pass.
void IBTWS::processMessages() {
  checkMarketDataLiveness();
  checkMarginPreviewTimeouts();
  int dispatched = 0;
  while (dispatched < kMaxCommandsPerPass && dispatchNextCommand()) ++dispatched;
  if (dispatched == 0) readerSignal.waitForSignal();
  if (reader) reader->processMsgs();
}

void IBTWS::checkMarginPreviewTimeouts() {
  // The previews themselves are built with the order commands; a pending
  // one whose account summary never ends is failed here after 12 s.
  for (auto it = pendingMarginPreviews.begin(); it != pendingMarginPreviews.end();) {
    // A preview 11.9 s old is kept; at exactly 12 s it fails.
    if (now() - it->second.createdAt < std::chrono::seconds(12)) {
      ++it;
      continue;
    }
    client->cancelAccountSummary(static_cast<int>(it->first));
    // The payload is copied and its entry stays in marginPreviewPayloads, so a later broker error
    // for this id is still recognised by error() as the preview's own.
    Json payload = marginPreviewPayloads.count(it->first) != 0 ? marginPreviewPayloads[it->first] : Json::object();
    payload["error"] = "account summary timed out before futures margin preview";
    payload["errorCode"] = -1;
    publish("ibtws:margin:preview", payload);
    it = pendingMarginPreviews.erase(it);
  }
}

// Returns false on an empty queue, which ends the loop in processMessages. The command is moved
// out under the lock but executed after its release, so the receiver can go on queueing during a
// slow command.
bool IBTWS::dispatchNextCommand() {
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard held(commandQueueLock);
    if (commandQueue.empty()) return false;
    buffer = std::move(commandQueue.front());
    commandQueue.pop_front();
  }
  // command points into buffer, so buffer must live until the last use of command. No check is
  // needed here because handleCmdRequest queues accepted commands alone.
  const auto* command = flatbuffers::GetRoot<ibcmd::Command>(buffer.data());
  const SteadyTime t0 = std::chrono::steady_clock::now();
  const std::string name = cmdTypeName(command->type());
  const int rid = command->req_id();
  line("TWS command dispatching: type=" + name + " " + commandDetails(command));
  executeCommand(*command);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  line("TWS command dispatched: type=" + name + " reqId=" + std::to_string(rid) +
       " elapsedMs=" + std::to_string(elapsed));
  return true;
}

// Logs, sends topic and body as two frames, then calls on_publish. The hook runs even if the send
// failed or the sockets have not started, so it sees every message that passes here. Streaming
// topics are logged without a body preview.
void IBTWS::publish(std::string_view topic, const std::string& body) {
  std::string text;
  const bool preview = !isStreamingTopic(topic);
  // Reserves room for the fixed words, the topic and a bounded preview: a 20-character topic with
  // a 2000-character body gives 48 + 20 + 520 = 588. It is an estimate, and the string can still
  // grow.
  text.reserve(48 + topic.size() + (preview ? std::min<std::size_t>(body.size(), 520) : 0));
  text += "TWS publish: topic=";
  text.append(topic);
  text += " bytes=";
  text += std::to_string(body.size());
  if (preview) {
    text += " bodyPreview=";
    text += previewString(body);
  }
  line(std::move(text));
  if (publisher.is_open() && bridgeSocketsStarted) {
    const std::string_view frames[2] = {topic, body};
    if (const zir::bridge::ZmqStatus sent = publisher.send_views(frames); !sent.ok()) {
      line("TWS publish failed: " + sent.text());
    }
  }
  if (options_.on_publish) options_.on_publish(topic, body);
}

void IBTWS::connectAck() {
  // In asynchronous mode the client leaves the start of the API to this callback.
  if (client->asyncEConnect()) client->startApi();
}

void IBTWS::nextValidId(api::OrderId orderId) {
  line("Next Valid Id: " + std::to_string(orderId));
  // The id never moves back: with 120 in hand, a broker value of 100 leaves 120, and 150 raises it
  // to 150. This avoids reusing ids after a reconnect.
  nextOrderId = std::max(nextOrderId, orderId);
  orderIdHandshakeDone = true;
  resubscribeAll(false);
}

// Shares its topic with managedAccounts, which sends JSON, so a subscriber must tell the two
// bodies apart.
void IBTWS::currentTime(long long time) {
  const std::string text = utcTimeText(time);
  line("The current date/time is: " + text);
  // The bare text, sent without the publish log line.
  if (publisher.is_open() && bridgeSocketsStarted) {
    const std::string_view frames[2] = {"ibtws:sync", text};
    if (const zir::bridge::ZmqStatus sent = publisher.send_views(frames); !sent.ok()) {
      line("TWS publish failed: " + sent.text());
    }
  }
  if (options_.on_publish) options_.on_publish("ibtws:sync", text);
}

void IBTWS::verifyAndAuthCompleted(bool isSuccessful, const std::string& errorText) {
  line("verifyAndAuthCompleted. IsSuccessful: " + std::string(isSuccessful ? "1" : "0") + " - Error: " + errorText);
  if (isSuccessful) client->startApi();
}

void IBTWS::managedAccounts(const std::string& accountsList) {
  line("Account List: " + accountsList);
  // The list is replaced, not extended, so a repeated callback leaves no duplicates from the
  // previous one. Empty pieces are dropped: A1,A2, gives two accounts.
  managedAccountIds.clear();
  for (std::string& piece : UtilsNS::splitString(accountsList, ',')) {
    if (!piece.empty()) managedAccountIds.push_back(std::move(piece));
  }
  publish("ibtws:sync", Json{{"accounts", managedAccountIds}});
}

}  // namespace twslink
