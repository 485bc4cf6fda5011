/*
 * Runs a scripted server-sent-events server on httplib's worker threads, with the state that
 * requests share kept in one Impl under one mutex and one condition variable. GET /sse opens a
 * stream with its own queue, which a content provider drains to the client. Scripted replies and
 * pushes, like push() and push_raw(), go into the queue of the newest open stream, or into a
 * waiting list that the next stream takes over. The queue helpers expect the caller to hold the
 * mutex, while record() and close() lock it themselves and must be called without it.
 */
#include "support/fake_ui_mcp_sse/fake_ui_mcp_sse.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quenlor::testing {

using Json = nlohmann::ordered_json;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

struct FakeUiMcpSse::Impl {
  // Shared by the streams list and the provider callbacks, so it outlives whichever lets go first.
  struct Stream {
    int number = 0;
    // Each text one whole event (or raw text); `counts` whether it is a
    // message event.
    std::deque<std::pair<std::string, bool>> queue;
    // Goes from true to false once and never back; close() relies on this to hand leftovers over a
    // single time.
    bool open = true;
    long message_events = 0;
    // Negative means no limit.
    long drop_after = -1;
  };

  explicit Impl(FakeUiMcpSseOptions o) : options(std::move(o)) {
    if (!options.log_path.empty()) log.open(options.log_path, std::ios::app);
    const Json& s = options.script;
    if (s.contains("drop_after")) first_drop_after = s["drop_after"].get<long>();
  }

  FakeUiMcpSseOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  // Signals new requests, queued text and stopping alike, hence notify_all and a predicate at each
  // wait.
  mutable std::condition_variable changed;
  std::vector<Json> recorded;
  std::ofstream log;
  // In order of opening; closed streams stay in the list, so searches must check `open`.
  std::vector<std::shared_ptr<Stream>> streams;
  std::deque<std::pair<std::string, bool>> waiting;  // for the next stream
  // Counts across all streams and is assigned on queueing, so a message held over for a later
  // stream keeps its id.
  long next_event_id = 0;
  long first_drop_after = -1;
  int stream_count = 0;
  int session_count = 0;
  bool stopping = false;

  // Read without the lock, since the script does not change after construction. Const access to a
  // missing key is undefined, so callers test contains() first.
  const Json& script() const { return options.script; }

  // Both handlers call this first, so requests later refused with 401 or 404 are recorded too.
  void record(const httplib::Request& req) {
    Json line = Json::object();
    line["method"] = req.method;
    line["target"] = req.target;
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) headers[lower(name)] = value;
    line["headers"] = std::move(headers);
    line["body"] = req.body;
    std::lock_guard held(mutex);
    if (log.is_open()) {
      // The replace handler keeps a body that is not valid UTF-8 from making dump() throw.
      log << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
      log.flush();
    }
    recorded.push_back(std::move(line));
    changed.notify_all();
  }

  bool authorized(const httplib::Request& req, httplib::Response& res) const {
    if (!options.token) return true;
    if (req.get_header_value("Authorization") == "Bearer " + *options.token) return true;
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer");
    res.set_content("unauthorized", "text/plain");
    return false;
  }

  // Under the lock.
  void queue_message(const Json& message) {
    const std::string text = "id: " + std::to_string(++next_event_id) + "\nevent: message\ndata: " +
                             message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    queue_text(text, true);
  }
  void queue_text(std::string text, bool message) {
    // Newest first: with streams 1 and 3 open and 2 closed, the text goes to 3.
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
      if ((*it)->open) {
        (*it)->queue.emplace_back(std::move(text), message);
        changed.notify_all();
        return;
      }
    }
    waiting.emplace_back(std::move(text), message);
  }
  void queue_items(const Json& items) {
    if (!items.is_array()) return;
    for (const Json& item : items) {
      if (item.contains("raw")) {
        queue_text(item["raw"].get<std::string>(), false);
      } else if (item.contains("repeat")) {
        const long n = item["repeat"].get<long>();
        // Each copy gets its own id: after id 4, a repeat of 3 sends ids 5, 6 and 7.
        for (long i = 0; i < n; ++i) queue_message(item["message"]);
      } else {
        queue_message(item);
      }
    }
  }
  // The pointer refers into the script itself, so it stays valid as long as this Impl; null means
  // nothing is scripted for the trigger.
  const Json* pushes_for(const std::string& trigger) const {
    const Json& s = script();
    if (!s.contains("pushes") || !s["pushes"].contains(trigger)) return nullptr;
    return &s["pushes"][trigger];
  }

  void get(const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (req.path != "/sse") {
      res.status = 404;
      res.set_content("no such stream", "text/plain");
      return;
    }
    if (!authorized(req, res)) return;
    const Json& s = script();
    if (s.contains("sse_status")) {
      res.status = s["sse_status"].get<int>();
      res.set_content("scripted", "text/plain");
      return;
    }
    const std::string type = s.value("content_type", std::string("text/event-stream"));
    res.set_header("Cache-Control", "no-cache");
    if (s.value("end_before_endpoint", false)) {
      res.set_chunked_content_provider(type, [](std::size_t, httplib::DataSink& sink) {
        const std::string comment = ": no endpoint here\n\n";
        sink.write(comment.data(), comment.size());
        sink.done();
        return true;
      });
      return;
    }
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard held(mutex);
      stream->number = ++stream_count;
      const std::string endpoint =
          options.endpoint.value_or("/message?sessionId=" + std::to_string(++session_count));
      // The endpoint goes in ahead of the held-over messages, and as a non-message it does not
      // count towards drop_after.
      stream->queue.emplace_back("event: endpoint\ndata: " + endpoint + "\n\n", false);
      if (stream->number == 1) stream->drop_after = first_drop_after;
      for (auto& item : waiting) stream->queue.push_back(std::move(item));
      waiting.clear();
      // Must come before the "@connect" pushes: queue_items() picks the newest open stream, which
      // has to be this one by then.
      streams.push_back(stream);
      if (const Json* items = pushes_for("@connect")) queue_items(*items);
    }
    res.set_chunked_content_provider(
        type,
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::string out;
          bool drop = false;
          {
            std::unique_lock held(mutex);
            // The wait ends after 100 ms even with nothing queued, so that an idle stream still
            // gets to the is_writable() check below and notices a client that has gone.
            changed.wait_for(held, std::chrono::milliseconds(100),
                             [&] { return stopping || !stream->queue.empty(); });
            if (stopping) {
              stream->open = false;
              return false;
            }
            // Gathers what is queued into one write, up to the limit. With drop_after 2 and the
            // endpoint plus three messages queued, the endpoint and messages 1 and 2 go out, and
            // message 3 is left for the next stream.
            while (!stream->queue.empty()) {
              if (stream->drop_after >= 0 && stream->message_events >= stream->drop_after) {
                drop = true;
                break;
              }
              auto& [text, message] = stream->queue.front();
              out += text;
              if (message) ++stream->message_events;
              stream->queue.pop_front();
            }
            // Checked again because the queue may run empty exactly at the limit; the stream then
            // breaks off at once instead of waiting for another event.
            if (stream->drop_after >= 0 && stream->message_events >= stream->drop_after) drop = true;
            if (drop) {
              // What this stream did not send goes to the next one.
              stream->open = false;
              for (auto& item : stream->queue) waiting.push_back(std::move(item));
              stream->queue.clear();
            }
          }
          // Writing happens outside the lock, so a slow client does not hold up other requests or
          // push().
          if (!out.empty() && !sink.write(out.data(), out.size())) {
            close(stream);
            return false;
          }
          // Returning false makes the library abandon the response, which the client sees as a
          // broken stream, after the permitted events were written.
          if (drop) return false;
          if (out.empty() && !sink.is_writable()) {
            close(stream);
            return false;
          }
          return true;
        },
        [this, stream](bool) { close(stream); });
  }

  // May run twice for one stream, from the provider and from the library's release callback. The
  // open flag makes the second call do nothing, also after a scripted drop or a stop.
  void close(const std::shared_ptr<Stream>& stream) {
    std::lock_guard held(mutex);
    if (!stream->open) return;
    stream->open = false;
    for (auto& item : stream->queue) waiting.push_back(std::move(item));
    stream->queue.clear();
    changed.notify_all();
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (!authorized(req, res)) return;
    const Json& s = script();
    if (s.contains("post_delay_ms")) {
      std::unique_lock held(mutex);
      // Waiting on the condition variable instead of sleeping lets stop() cut the delay short.
      changed.wait_for(held, std::chrono::milliseconds(s["post_delay_ms"].get<long>()), [this] { return stopping; });
    }
    const int status = s.value("post_status", 202);
    // A scripted failure returns before the body is looked at, so it causes neither reply nor
    // pushes.
    if (status < 200 || status > 299) {
      res.status = status;
      res.set_content("scripted failure", "text/plain");
      return;
    }
    // With exceptions off, a malformed body gives a discarded value, which fails is_object(); it
    // still gets the scripted status.
    const Json message = Json::parse(req.body, nullptr, false);
    if (message.is_object() && message.contains("method") && message["method"].is_string()) {
      const std::string method = message["method"].get<std::string>();
      std::lock_guard held(mutex);
      // A notification, having no id, gets no reply but still triggers the pushes for its method.
      if (message.contains("id") && s.contains("replies") && s["replies"].contains(method)) {
        Json reply = Json::object();
        reply["jsonrpc"] = "2.0";
        reply["id"] = message["id"];
        // Copied after the id, so a script entry with its own "id" key replaces the request's.
        for (const auto& [key, value] : s["replies"][method].items()) reply[key] = value;
        // Queued before the POST is answered, so the client may see the reply on the stream ahead
        // of the 202.
        queue_message(reply);
      }
      if (const Json* items = pushes_for(method)) queue_items(*items);
    }
    res.status = status;
    res.set_content("Accepted", "text/plain");
  }
};

FakeUiMcpSse::FakeUiMcpSse(FakeUiMcpSseOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& s = *impl_;
  // An open stream occupies a worker for its whole life, so the pool needs enough threads to take
  // POSTs beside it. The library deletes the pool.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.server.set_keep_alive_max_count(1'000'000);
  s.server.set_keep_alive_timeout(5);
  // The library writes a reply's head and body apart: without this, the
  // body waits for the client's delayed acknowledgement of the head (40 ms
  // a reply). Accepted sockets take the option from the listening one.
  s.server.set_socket_options([](socket_t sock) {
    // This callback replaces the library's default socket options, so address reuse is set here as
    // well.
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.get(req, res); });
  s.server.Post(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.post(req, res); });
  // Binding before the thread starts makes the port known, and a failure throwable, in the
  // constructor.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("the fake UI MCP server could not bind a port on 127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until the server is accepting, for 10 seconds at most, so a caller can normally connect
  // or stop() right after construction.
  while (!s.server.is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The handlers hold references into Impl, so the server thread must be joined before impl_ goes.
FakeUiMcpSse::~FakeUiMcpSse() { stop(); }

int FakeUiMcpSse::port() const { return impl_->port; }

std::string FakeUiMcpSse::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeUiMcpSse::sse_url() const { return base_url() + "/sse"; }

void FakeUiMcpSse::push(const Json& message) {
  std::lock_guard held(impl_->mutex);
  impl_->queue_message(message);
}

// Raw text gets no id and does not count towards drop_after.
void FakeUiMcpSse::push_raw(std::string text) {
  std::lock_guard held(impl_->mutex);
  impl_->queue_text(std::move(text), false);
}

std::vector<Json> FakeUiMcpSse::requests() const {
  std::lock_guard held(impl_->mutex);
  return impl_->recorded;
}

// Matches the HTTP method, not the JSON-RPC method inside the body.
std::size_t FakeUiMcpSse::count(const std::string& method) const {
  std::lock_guard held(impl_->mutex);
  return std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                       [&](const Json& r) { return r["method"] == method; });
}

bool FakeUiMcpSse::wait_for(const std::string& method, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock held(impl_->mutex);
  // Requests that came before the call count too, so a wait begun late still succeeds.
  return impl_->changed.wait_for(held, limit, [&] {
    return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                                  [&](const Json& r) { return r["method"] == method; })) >= n;
  });
}

// A vanished client is counted until a write or the periodic check finds it gone.
std::size_t FakeUiMcpSse::open_streams() const {
  std::lock_guard held(impl_->mutex);
  return std::count_if(impl_->streams.begin(), impl_->streams.end(), [](const auto& s) { return s->open; });
}

void FakeUiMcpSse::stop() {
  {
    std::lock_guard held(impl_->mutex);
    if (impl_->stopping && !impl_->thread.joinable()) return;
    // Set under the lock so that a waiter cannot miss it between testing its predicate and going
    // to sleep. It precedes the join because the server thread finishes only once its workers,
    // streams included, have returned.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace quenlor::testing
