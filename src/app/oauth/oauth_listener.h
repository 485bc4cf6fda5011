#pragma once
// The OAuth loopback listener: a one-shot HTTP listener on 127.0.0.1 that a
// browser sign-in redirects to. Its page sends the page's full address
// (fragment included) back in the header Full-Url of a GET of /cb; the
// listener hands that address to its callback and stops.
//
//   OauthListeners listeners;
//   std::uint16_t port = listeners.start({.ports = {}, .response = {}},
//                                        [](std::string url) { ... });
//   listeners.cancel(port);
//
// Per connection (served one at a time, each read waiting at most
// `read_timeout`, 5 s): at most 4,048 bytes of request head. The exit
// signal (bytes 01 03 03 07 first), or a GET of /exit, stops the listener
// without a result; a head that does not parse (more than 16 header lines,
// cut short, malformed) is closed unanswered; a `Full-Url` header (the
// name's case matters) is the result; anything else gets the page:
//   HTTP/1.1 200 OK, Content-Length, nothing else, then the page with the
//   callback script <script>fetch("http://H:P/cb",{headers:{"Full-Url":
//   window.location.href}})</script>, H "localhost" when the request's Host
//   begins with it, else 127.0.0.1.
// A listener with no result after `lifetime` (10 minutes) ends, logging
// "OAuth listener on port P expired". At most `max_listeners` (8) run:
// "too many OAuth listeners are running (8)". cancel() reaches only this
// process's listeners: "no OAuth listener on port P".
//
// Errors: std::runtime_error with those texts, or the system's text of a
// failed bind ("Address already in use"). Thread-safe; each listener has
// its own thread, joined when it ends or when OauthListeners goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quenlor::app::oauth {

struct OauthConfig {
  std::optional<std::vector<std::uint16_t>> ports;
  std::optional<std::string> response;
};

struct ListenerLimits {
  std::chrono::milliseconds read_timeout{5'000};
  std::chrono::milliseconds lifetime{10 * 60'000};
  std::size_t max_listeners = 8;
};

inline constexpr std::size_t kRequestBufferSize = 4048;
inline constexpr std::size_t kMaxHeaderLines = 16;
inline constexpr unsigned char kExitSignal[4] = {0x01, 0x03, 0x03, 0x07};

// The callback script and the page served for `response`.
std::string callback_script(std::string_view host, std::uint16_t port);
std::string page_for(const std::optional<std::string>& response, const std::string& script);

// What one request head asks of the listener.
struct RequestVerdict {
  enum class Kind : std::uint8_t { drop, stop, result, page } kind = Kind::drop;
  std::string full_url;   // result
  bool localhost = false;  // page: the Host began with "localhost"
  bool callback_without_header = false;
};
// The verdict for the bytes read (the rest of the buffer is zeros).
RequestVerdict judge_request(std::string_view bytes);

class OauthListeners {
 public:
  explicit OauthListeners(ListenerLimits limits = {});
  ~OauthListeners();  // stops and joins every listener
  OauthListeners(const OauthListeners&) = delete;
  OauthListeners& operator=(const OauthListeners&) = delete;

  std::uint16_t start(const OauthConfig& config, std::function<void(std::string url)> callback);
  void cancel(std::uint16_t port);
  std::size_t running();

 private:
  struct Listener;
  void run(std::shared_ptr<Listener> listener);
  void reap_finished_locked();

  ListenerLimits limits_;
  std::mutex mutex_;
  std::map<std::uint16_t, std::shared_ptr<Listener>> listeners_;
  std::vector<std::thread> finished_;
};

}  // namespace quenlor::app::oauth
