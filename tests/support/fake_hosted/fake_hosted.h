#pragma once
// FakeHosted: the maker's hosted services as one fake on 127.0.0.1, for the
// tests of the application and for build/tests/fake-hosted. Each service is
// a HostedService mounted under a path of its own:
//
//   /auth    the sign-in backend (e-mail code, password, refresh tokens);
//            its paths are "/auth/v1/...", so QUENLOR_AUTH_URL is the base
//   /app     the application API (the master key's escrow, profiles, the
//            get-started documents, the learning feed)
//   /api     the maker's API (usage figures, privacy preference, the skills
//            catalogue, the model service "POST /api/v1/chat/completions");
//            its setting QUENLOR_BASE_URL is base + "/api/v1"
//   /notify  the notification service
//   /pages   web pages (the learning feed's articles), from its state
//   /download the download service: release manifest and signed packages
//            (download_service.h); QUENLOR_UPDATE_URL is base + "/download"
//   /data    the data service: symbols' daily and intraday bars of the
//            sample data as parquet (data_service.h); QUENLOR_DATA_BASE_URL
//            is base + "/data"
//            (other paths, such as the symbol index download
//            "/data/api/v1/symbols/index.json", answer only what is scripted)
//   /cron    the scheduling service: the agent tasks (cron_service.h)
//            and, scripted only, the shared day-trading candidates;
//            QUENLOR_CRON_BASE_URL and QUENLOR_VESKO_CRON_API_BASE_URL are
//            base + "/cron"
//
//   quenlor::testing::FakeHosted hosted;
//   auto env = hosted.export_settings();      // QUENLOR_AUTH_URL, ... for this process
//   hosted.script({{"routes", {{"GET /app/user/local-key", {{{"status", 401}}}}}}});
//   hosted.log()[0]["headers"]["authorization"]
//
// Routes are keys "METHOD /mount/path": a segment "{name}" takes one path
// segment (percent-decoded, so "a%2Fb" is one segment "a/b"), a last
// segment "*" the rest; the route with the most literal segments wins. A
// script {"state": {service: {...}}, "routes": {key: [reply, ...]}} merges
// into each service's state member by member and queues replies per key (a
// key may add "?name=value&..." that the request's query must hold; such a
// key comes before one without). A reply is {"status", "headers": {},
// "body" (text or JSON value), "delay_ms", "drop" (close half-way), "hang"
// (never answer until the fake stops), "chunk_size", "announce_length",
// "chunk_gap_ms", "stall_after_bytes" (a body in slow pieces, or one that
// stops)}. A request takes its key's next
// scripted reply; when they are used up the built-in model answers, and a
// route without one repeats its last reply. Nothing at all: 404 {"error":
// "no route"}.
//
// Control (never logged): GET /__fake/state (the state of every service),
// POST /__fake/state (merged as a script's "state"), POST /__fake/script,
// GET /__fake/log (every log line, an array), POST /__fake/reset (the
// initial state, no script, an empty log).
//
// Log: a JSON line per request, written before its reply is sent: {"seq"
// (from 1), "method", "path" (decoded), "target" (as sent), "query" (an
// object), "headers" (lower-case names), "body" (JSON value, or the text
// when it is none), "status", "by": "script" | "builtin" | "none"}.
//
// Adding a service: a class deriving from HostedService (its name, which is
// its state's key, its mount, its initial state, its routes, the settings
// it exports), and a line in hosted_services(). Routes on an existing
// mount go into that service's add_routes. A built-in handler runs under
// the fake's lock, with the state of every service in reach (a route of
// /app checks the access tokens /auth gave out: HostedCall::live_user).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {
class ScopedEnv;
}

namespace quenlor::testing {

using HostedJson = nlohmann::ordered_json;

struct HostedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // lower-case names; repeats joined by ", "
  std::string body;
  // The route's {name} segments, and what "*" took.
  std::map<std::string, std::string> params;
  std::string tail;

  std::optional<std::string> query_value(const std::string& name) const;
  std::string header(const std::string& lower_case_name) const;
  // The body as JSON; discarded (is_discarded()) when it is none.
  HostedJson json() const;
  // The token of "Authorization: Bearer <token>".
  std::optional<std::string> bearer() const;
};

struct HostedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;
  bool hang = false;
  // The body in chunks of this size (0: at once), without a Content-Length
  // unless `announce_length`, `chunk_gap` apart; after `stall_after_bytes`
  // nothing more is sent and the connection stays open until the fake stops.
  std::size_t chunk_size = 0;
  bool announce_length = false;
  std::chrono::milliseconds chunk_gap{0};
  std::optional<std::size_t> stall_after_bytes;

  static HostedReply json(int status, const HostedJson& body);
  // {"error": message, "message": message}.
  static HostedReply error(int status, const std::string& message);
  // Reads a scripted reply; throws std::invalid_argument.
  static HostedReply from_script(const HostedJson& scripted);
};

// What a built-in handler sees (under the fake's lock).
class HostedCall {
 public:
  HostedCall(const HostedRequest& request, HostedJson& state, std::string service)
      : request(request), state(state), service_(std::move(service)) {}
  const HostedRequest& request;
  // Every service's state, by name.
  HostedJson& state;
  HostedJson& own() { return state[service_]; }
  // The user id of the request's access token while it lives (issued by
  // /auth); nothing otherwise.
  std::optional<std::string> live_user() const;

 private:
  std::string service_;
};

using HostedHandler = std::function<HostedReply(HostedCall&)>;

class HostedRoutes {
 public:
  explicit HostedRoutes(std::string mount) : mount_(std::move(mount)) {}
  // `key` is "METHOD /path" below the mount ("GET /user/profile").
  void add(const std::string& key, HostedHandler handler);
  struct Route {
    std::string key;  // with the mount
    HostedHandler handler;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::string mount_;
  std::vector<Route> routes_;
};

class HostedService {
 public:
  virtual ~HostedService() = default;
  virtual std::string name() const = 0;
  virtual std::string mount() const = 0;
  virtual HostedJson initial_state() const = 0;
  virtual void add_routes(HostedRoutes& routes) const = 0;
  // The environment a client of the service needs, NAME and VALUE.
  virtual std::vector<std::pair<std::string, std::string>> settings(const std::string& base_url,
                                                                    const HostedJson& state) const = 0;
};

// The maker's services, in mount order.
std::vector<std::unique_ptr<HostedService>> hosted_services();

// The time the fake's models stamp ("2025-03-01T10:00:00Z") and its seconds.
std::string hosted_rfc3339(std::int64_t unix_seconds);
std::int64_t hosted_now();

class FakeHosted {
 public:
  explicit FakeHosted(std::vector<std::unique_ptr<HostedService>> services = hosted_services());
  ~FakeHosted();
  FakeHosted(const FakeHosted&) = delete;
  FakeHosted& operator=(const FakeHosted&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<std::pair<std::string, std::string>> settings() const;
  // The settings in this process's environment while the result lives.
  std::vector<std::unique_ptr<test_support::ScopedEnv>> export_settings() const;

  // Throws std::invalid_argument for what is no script.
  void script(const HostedJson& script);
  HostedJson state() const;
  void merge_state(const HostedJson& state);
  void reset();
  std::vector<HostedJson> log() const;
  // The log lines of requests whose "METHOD path" is `key` ("POST /auth/v1/otp").
  std::vector<HostedJson> log_of(const std::string& key) const;
  // An access token of /auth for that user, live for `expires_in` seconds
  // (as a sign-in would give; no user record is made).
  std::string issue_access_token(const std::string& user_id, const std::string& email, std::int64_t expires_in = 3600);

  // Called with each log line as it is written (on a server thread).
  void on_log(std::function<void(const HostedJson&)> sink);

  // Stops serving; hanging replies end. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::testing
