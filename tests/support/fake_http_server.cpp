/*
 * Runs a real httplib server on a background thread and turns scripted replies into HTTP
 * responses, including slow, stalled and cut-off ones. Every request that reaches Impl::handle is
 * recorded and matched to a handler under one mutex, then answered with that mutex released.
 * Streamed replies are written by content providers that httplib calls after handle has returned,
 * so they own copies of what they send. Sleeping replies all wait on the same stop flag, which
 * lets stop() wake them before it joins the thread.
 */
#include "support/fake_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quenlor::testing {
namespace fake_http_detail {

// The size check comes first because std::equal reads as many characters from b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace fake_http_detail

// An absent header and one with an empty value both give an empty string; has_header tells them
// apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (fake_http_detail::iequals(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& kv) { return fake_http_detail::iequals(kv.first, name); });
}

struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards stopping, routes, fallback and recorded, which tests and server threads share. The port
  // needs no lock: it is set before the thread starts.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::function<FakeReply(const RecordedRequest&)>> routes;
  std::function<FakeReply(const RecordedRequest&)> fallback;
  std::vector<RecordedRequest> recorded;

  // Sleeps up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a full sleep yields false and pause returns true.
    // If stopping is already set, it returns at once without sleeping.
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  void wait_for_stop() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    std::function<FakeReply(const RecordedRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before the reply is chosen or delayed, so a test can count a request that is
      // still waiting for its answer.
      recorded.push_back(r);
      auto it = routes.find({req.method, req.path});
      // The handler is copied so that it can run unlocked: it may call route() or request_count()
      // without deadlocking, and a slow one does not hold up other requests. Handlers can
      // therefore run concurrently and must guard their own state.
      if (it != routes.end()) handler = it->second;
      if (!handler) handler = fallback;
    }
    if (!handler) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    const FakeReply reply = handler(r);
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);

    // Event replies take precedence over chunk_size, and the reply's body and content_type are not
    // used for them.
    if (!reply.events.empty() || reply.stall_after_events) {
      // The provider's offset counts bytes, not events, so the position is kept separately. The
      // shared pointer lets the const lambda advance it, and copies of the lambda share it.
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(
          "text/event-stream", [this, reply, next](std::size_t, httplib::DataSink& sink) {
            if (*next < reply.events.size()) {
              // No gap precedes the first event: three events with a 50 ms gap take two pauses,
              // 100 ms in all.
              if (*next > 0 && reply.event_gap.count() > 0 && !pause(reply.event_gap)) return false;
              const std::string& e = reply.events[(*next)++];
              sink.write(e.data(), e.size());
              return true;
            }
            // Returning false ends the stream without the final chunk that done() would send, so
            // the client sees it cut short. This is tested before the stall, so dropping wins when
            // both are set.
            if (reply.drop_connection) return false;
            if (reply.stall_after_events) {
              wait_for_stop();
              return false;
            }
            sink.done();
            return true;
          });
      return;
    }
    if (reply.drop_connection) {
      // Promise twice the body, send half of it, then hang up.
      const std::string body = reply.body;
      // For a 4-byte body, 10 bytes are announced and 2 are sent; the next call comes with offset
      // 2 and returns false.
      res.set_content_provider(body.size() * 2 + 2, reply.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(body.data(), body.size() / 2);
                                   return true;
                                 }
                                 return false;
                               });
      return;
    }
    if (reply.chunk_size > 0) {
      const std::string body = reply.body;
      const std::size_t size = reply.chunk_size;
      const auto provide = [this, reply, body, size](std::size_t offset, httplib::DataSink& sink) {
        // Tested before the stall, so a stall point at or past the end of the body has no effect
        // and the reply completes.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        if (reply.stall_after_bytes && offset >= *reply.stall_after_bytes) {
          wait_for_stop();
          return false;
        }
        if (offset > 0 && reply.chunk_gap.count() > 0 && !pause(reply.chunk_gap)) return false;
        std::size_t n = std::min(size, body.size() - offset);
        // Shortens the chunk to end exactly on the stall point. With a 10-byte body, chunks of 4
        // and a stall after 6, it sends 4, then 2, then waits at offset 6.
        if (reply.stall_after_bytes && *reply.stall_after_bytes > offset) {
          n = std::min(n, *reply.stall_after_bytes - offset);
        }
        sink.write(body.data() + offset, n);
        return true;
      };
      if (reply.announce_length) {
        res.set_content_provider(body.size(), reply.content_type,
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return provide(offset, sink);
                                 });
      } else {
        res.set_chunked_content_provider(reply.content_type, provide);
      }
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.server.set_keep_alive_timeout(1);
  const auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  // The patterns match any path, so the choice of route is left to handle() and routes can be
  // added while the server runs.
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Put(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Delete(".*", handler);
  s.port = s.server.bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists, since the destructor does not run for a half-built object and
  // could not join it.
  if (s.port <= 0) throw std::runtime_error("The fake HTTP server could not bind a port on 127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() only reaches a server whose loop is running: wait for it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.server.is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpServer::~FakeHttpServer() { stop(); }

// The order matters: sleeping replies must be woken before the join, which would otherwise wait
// for them. Setting the flag under the mutex keeps a reply that is about to sleep from missing the
// wake-up. The flag is never cleared, so a stopped server cannot be restarted.
void FakeHttpServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeHttpServer::url(const std::string& path) const { return base_url() + path; }

void FakeHttpServer::route(const std::string& method, const std::string& path, FakeReply reply) {
  route(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route(const std::string& method, const std::string& path,
                           std::function<FakeReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  // Registering the same method and path again replaces the handler; requests already being
  // answered keep their copy of the old one.
  impl_->routes[{method, path}] = std::move(handler);
}

void FakeHttpServer::fallback(std::function<FakeReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

std::size_t FakeHttpServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  // Counts every method on that path, whether or not a route answered.
  return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                                [&](const RecordedRequest& r) { return r.path == path; }));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

}  // namespace quenlor::testing
