/*
 * Runs a set of hosted services behind one HTTP server, with replies a test can script and a log
 * of the requests. The constructor turns the services' routes into Builtins; the server then
 * passes requests to Impl::serve, which sends "/__fake/" paths to control and matches the rest
 * against scripted and built-in routes. State, scripts, log and sink are shared under one mutex.
 * Handlers and the log sink run while it is held, so they must not call a FakeHosted method that
 * locks it.
 */
#include "support/fake_hosted/fake_hosted.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace quenlor::testing {
namespace hosted_detail {

// Gives -1 for a character that is not a hex digit, which percent_decode uses to tell a real
// escape from a stray "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there before they are read. "%2F" becomes 2 * 16 + 15 = 47, which is
    // "/", while a broken escape such as "%zz" stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The raw path of a target split at "/", each segment decoded.
std::vector<std::string> target_segments(const std::string& target) {
  // Splitting comes before decoding, so an escaped slash does not split: "/a%2Fb/c" gives "a/b"
  // and "c".
  const std::string raw = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  std::size_t start = 1;
  // The <= lets a trailing slash count: "/a/" gives "a" and an empty segment, so it does not match
  // a route "/a".
  while (start <= raw.size()) {
    const std::size_t slash = raw.find('/', start);
    const std::size_t end = slash == std::string::npos ? raw.size() : slash;
    out.push_back(percent_decode(std::string_view(raw).substr(start, end - start)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Splits a route's path by the same steps as target_segments, so that the segment counts can be
// compared, but decodes nothing: a key holds its characters plainly.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    out.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// A route key parsed: method, path segments, the query it asks for.
struct Pattern {
  // The text as given; apply_script compares it to find the route that a new script replaces.
  std::string key;
  std::string method;
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> query;
  // How many segments are fixed text, used by before to rank routes that take the same request.
  int literals = 0;

  // "GET /data/api/v1/symbols/{symbol}/daily" gives the method "GET" and six segments, five of
  // them literal.
  static Pattern parse(const std::string& key) {
    const std::size_t space = key.find(' ');
    if (space == std::string::npos || space == 0 || key.size() <= space + 1 || key[space + 1] != '/') {
      throw std::invalid_argument("a route key is \"METHOD /path\", not \"" + key + "\"");
    }
    Pattern p;
    p.key = key;
    p.method = key.substr(0, space);
    std::string path = key.substr(space + 1);
    if (const std::size_t q = path.find('?'); q != std::string::npos) {
      std::string query = path.substr(q + 1);
      path.resize(q);
      std::size_t start = 0;
      while (start < query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string part = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const std::size_t eq = part.find('=');
        // A part without "=" asks for that name with an empty value.
        p.query.emplace_back(percent_decode(part.substr(0, eq)),
                             eq == std::string::npos ? std::string() : percent_decode(part.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
    p.segments = split_path(path);
    for (const auto& s : p.segments) {
      // "{}" is too short to name a parameter and counts as literal text.
      if (s != "*" && !(s.size() > 2 && s.front() == '{' && s.back() == '}')) ++p.literals;
    }
    return p;
  }

  // Fills params and tail as it goes, so after a false result they may hold part of a match. serve
  // therefore gives each attempt its own pair and keeps only the winner's.
  bool match(const HostedRequest& request, const std::vector<std::string>& segments,
             std::map<std::string, std::string>& params, std::string& tail) const {
    if (request.method != method) return false;
    params.clear();
    tail.clear();
    for (std::size_t i = 0; i < this->segments.size(); ++i) {
      const std::string& s = this->segments[i];
      if (s == "*" && i + 1 == this->segments.size()) {
        for (std::size_t j = i; j < segments.size(); ++j) tail += (j > i ? "/" : "") + segments[j];
        return query_matches(request);
      }
      if (i >= segments.size()) return false;
      if (s.size() > 2 && s.front() == '{' && s.back() == '}') {
        // A parameter needs some text, so "/symbols//daily" does not match
        // "/symbols/{symbol}/daily".
        if (segments[i].empty()) return false;
        params[s.substr(1, s.size() - 2)] = segments[i];
      } else if (s != segments[i]) {
        return false;
      }
    }
    // Without a closing "*", a request with more segments than the route is refused here.
    return segments.size() == this->segments.size() && query_matches(request);
  }

  // Only the pairs the route names are checked; further query values in the request do no harm to
  // the match.
  bool query_matches(const HostedRequest& request) const {
    return std::all_of(query.begin(), query.end(),
                       [&](const auto& want) { return request.query_value(want.first) == want.second; });
  }

  // Orders candidates: a query asked for first, then more literal segments.
  bool before(const Pattern& other) const {
    // "GET /x?a=1" ranks ahead of "GET /x", and "/symbols/index.json" ahead of
    // "/symbols/{symbol}". On a tie neither is before the other, so serve keeps the one it met
    // first.
    if (query.size() != other.query.size()) return query.size() > other.query.size();
    return literals > other.literals;
  }
};

// The service's name goes into the HostedCall, which needs it to find that service's own part of
// the state.
struct Builtin {
  Pattern pattern;
  std::string service;
  HostedHandler handler;
};

struct Scripted {
  Pattern pattern;
  // Replies still to be given, the next one in front.
  std::deque<HostedJson> queue;
  // The reply given most recently; empty until the first is taken from the queue.
  std::optional<HostedJson> last;
};

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

HostedJson log_body(const std::string& body) {
  if (body.empty()) return "";
  // A JSON body is logged as a value, so a test can look at its members; one that does not parse
  // is logged as plain text.
  HostedJson parsed = HostedJson::parse(body, nullptr, false);
  if (parsed.is_discarded()) return body;
  return parsed;
}

FakeReply to_fake_reply(const HostedReply& reply) {
  FakeReply out;
  out.status = reply.status;
  out.headers = reply.headers;
  out.body = reply.body;
  out.content_type = reply.content_type;
  // A hang is a delay of a day and overrides the reply's own delay.
  out.delay = reply.hang ? std::chrono::hours(24) : reply.delay;
  out.drop_connection = reply.drop;
  out.chunk_size = reply.chunk_size;
  out.announce_length = reply.announce_length;
  out.chunk_gap = reply.chunk_gap;
  out.stall_after_bytes = reply.stall_after_bytes;
  return out;
}

}  // namespace hosted_detail

using namespace hosted_detail;

std::optional<std::string> HostedRequest::query_value(const std::string& name) const {
  // The first value of a name wins. An absent name gives nullopt, which callers can tell from a
  // name sent with an empty value.
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The name must be given in lower case, since serve stores the headers that way. An absent header
// reads as an empty text.
std::string HostedRequest::header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  return found == headers.end() ? std::string() : found->second;
}

// Bad JSON gives a discarded value and no exception, so a caller checks the type, for example with
// is_object, before reading members.
HostedJson HostedRequest::json() const { return HostedJson::parse(body, nullptr, false); }

std::optional<std::string> HostedRequest::bearer() const {
  const std::string value = header("authorization");
  // The scheme is matched with its exact case and one space; its 7 characters are then cut off.
  if (value.rfind("Bearer ", 0) != 0) return std::nullopt;
  return value.substr(7);
}

HostedReply HostedReply::json(int status, const HostedJson& body) {
  HostedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

HostedReply HostedReply::error(int status, const std::string& message) {
  return json(status, HostedJson{{"error", message}, {"message", message}});
}

// Also serves as the check on scripts: apply_script calls it just for its exceptions, so a wrong
// shape must go on throwing here. value() throws as well when a member has the wrong type.
HostedReply HostedReply::from_script(const HostedJson& scripted) {
  if (!scripted.is_object()) throw std::invalid_argument("a scripted reply is an object: " + scripted.dump());
  HostedReply reply;
  reply.status = scripted.value("status", 200);
  if (const auto headers = scripted.find("headers"); headers != scripted.end()) {
    if (!headers->is_object()) throw std::invalid_argument("a reply's \"headers\" is an object");
    for (const auto& [k, v] : headers->items()) {
      if (!v.is_string()) throw std::invalid_argument("a reply's header values are texts");
      // The content type has a field of its own in the reply, so it is kept out of the header
      // list, however its name is capitalised.
      if (lower(k) == "content-type") {
        reply.content_type = v.get<std::string>();
      } else {
        reply.headers.emplace_back(k, v.get<std::string>());
      }
    }
  }
  if (const auto body = scripted.find("body"); body != scripted.end()) {
    reply.body = body->is_string() ? body->get<std::string>() : body->dump();
    // A text body goes out as text/plain, but only when the script has no "headers" at all; with
    // them, the type is the one they give or the reply's default.
    if (body->is_string() && !scripted.contains("headers")) reply.content_type = "text/plain";
  } else {
    reply.body = "{}";
  }
  reply.delay = std::chrono::milliseconds(scripted.value("delay_ms", 0));
  reply.drop = scripted.value("drop", false);
  reply.hang = scripted.value("hang", false);
  reply.chunk_size = scripted.value("chunk_size", std::size_t{0});
  reply.announce_length = scripted.value("announce_length", false);
  reply.chunk_gap = std::chrono::milliseconds(scripted.value("chunk_gap_ms", 0));
  if (const auto stall = scripted.find("stall_after_bytes"); stall != scripted.end() && !stall->is_null()) {
    if (!stall->is_number_unsigned()) throw std::invalid_argument("a reply's \"stall_after_bytes\" is a count");
    reply.stall_after_bytes = stall->get<std::size_t>();
    // A stall scripted without a chunk size gets one of 65536 bytes.
    if (reply.chunk_size == 0) reply.chunk_size = 64 * 1024;
  }
  return reply;
}

// The tokens are looked up in the state of "auth", whichever service the call is for, so one token
// works across the services.
std::optional<std::string> HostedCall::live_user() const {
  const std::optional<std::string> token = request.bearer();
  if (!token) return std::nullopt;
  const HostedJson& tokens = state["auth"]["access_tokens"];
  const auto found = tokens.find(*token);
  if (found == tokens.end()) return std::nullopt;
  // The second of expiry is already too late: a token with expires_at 1000 is refused when the
  // clock reads 1000.
  if ((*found)["expires_at"].get<std::int64_t>() <= hosted_now()) return std::nullopt;
  return (*found)["user_id"].get<std::string>();
}

void HostedRoutes::add(const std::string& key, HostedHandler handler) {
  const std::size_t space = key.find(' ');
  if (space == std::string::npos) throw std::invalid_argument("a route key is \"METHOD /path\", not \"" + key + "\"");
  // The mount goes between method and path: "GET /api/v1/x" under "/data" becomes "GET
  // /data/api/v1/x".
  routes_.push_back({key.substr(0, space + 1) + mount_ + key.substr(space + 1), std::move(handler)});
}

std::int64_t hosted_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string hosted_rfc3339(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[32];
  // 86400 gives "1970-01-02T00:00:00Z". Fractions of a second are not shown, and the "Z" holds
  // because gmtime_r fills tm in UTC.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// services and builtins are filled by FakeHosted's constructor and then only read, so they need no
// lock. state, scripted, log and sink change while requests come in and are touched under the
// mutex.
struct FakeHosted::Impl {
  std::vector<std::unique_ptr<HostedService>> services;
  std::vector<Builtin> builtins;
  mutable std::mutex mutex;
  HostedJson state;
  std::vector<Scripted> scripted;
  std::vector<HostedJson> log;
  std::function<void(const HostedJson&)> sink;
  FakeHttpServer server;  // last: stopped first

  // Builds the state from the services again, both at the start and for a reset.
  HostedJson initial_state() const {
    HostedJson out = HostedJson::object();
    for (const auto& service : services) out[service->name()] = service->initial_state();
    return out;
  }

  // Under the lock.
  void merge(const HostedJson& update) {
    // This also refuses text that was not JSON, since a discarded value is not an object.
    if (!update.is_object()) throw std::invalid_argument("a state is an object of services");
    for (const auto& [name, members] : update.items()) {
      // Refusing an unknown name shows a misspelt service at once. The checks go service by
      // service, so those merged before a throw keep their new values.
      if (!state.contains(name)) throw std::invalid_argument("no service is named " + name);
      if (!members.is_object()) throw std::invalid_argument("the state of " + name + " is an object");
      // Each member is replaced whole: an update of "download" with only "faults" leaves "release"
      // alone but drops the old faults entirely.
      for (const auto& [k, v] : members.items()) state[name][k] = v;
    }
  }

  // The routes are parsed and checked before the lock is taken, so a script with a bad route
  // changes nothing. The state is merged ahead of the routes, so when the merge throws no route is
  // added.
  void apply_script(const HostedJson& script) {
    if (!script.is_object()) throw std::invalid_argument("a script is an object");
    std::vector<Scripted> routes;
    if (const auto found = script.find("routes"); found != script.end()) {
      if (!found->is_object()) throw std::invalid_argument("a script's \"routes\" is an object");
      for (const auto& [key, replies] : found->items()) {
        if (!replies.is_array()) throw std::invalid_argument("the replies of " + key + " are an array");
        Scripted route{Pattern::parse(key), {}, std::nullopt};
        for (const auto& reply : replies) {
          HostedReply::from_script(reply);  // refused now, not at the request
          route.queue.push_back(reply);
        }
        routes.push_back(std::move(route));
      }
    }
    std::lock_guard held(mutex);
    if (const auto found = script.find("state"); found != script.end()) merge(*found);
    for (auto& route : routes) {
      // A script for the same key drops the old replies, used or not. Keys are compared as text,
      // so "/a/{x}" and "/a/{y}" are two routes. An empty array of replies takes a script off
      // again.
      std::erase_if(scripted, [&](const Scripted& s) { return s.pattern.key == route.pattern.key; });
      scripted.push_back(std::move(route));
    }
  }

  // Answers the test's own requests over HTTP. Exceptions from merge and apply_script come back as
  // a 400 with their text.
  FakeReply control(const RecordedRequest& r) {
    const std::string key = r.method + " " + r.path;
    try {
      if (key == "GET /__fake/state") {
        std::lock_guard held(mutex);
        return to_fake_reply(HostedReply::json(200, state));
      }
      if (key == "POST /__fake/state") {
        const HostedJson update = HostedJson::parse(r.body, nullptr, false);
        std::lock_guard held(mutex);
        merge(update);
        return to_fake_reply(HostedReply::json(200, state));
      }
      if (key == "POST /__fake/script") {
        const HostedJson script = HostedJson::parse(r.body, nullptr, false);
        if (script.is_discarded()) throw std::invalid_argument("the script is not JSON");
        // apply_script takes the mutex itself, so it must not be held here; locking a std::mutex
        // twice on one thread is undefined.
        apply_script(script);
        return to_fake_reply(HostedReply::json(200, HostedJson::object()));
      }
      if (key == "GET /__fake/log") {
        std::lock_guard held(mutex);
        HostedJson out = HostedJson::array();
        for (const auto& line : log) out.push_back(line);
        return to_fake_reply(HostedReply::json(200, out));
      }
      if (key == "POST /__fake/reset") {
        std::lock_guard held(mutex);
        // Does the same as FakeHosted::reset; the sink stays in place.
        state = initial_state();
        scripted.clear();
        log.clear();
        return to_fake_reply(HostedReply::json(200, HostedJson::object()));
      }
    } catch (const std::exception& e) {
      return to_fake_reply(HostedReply::error(400, e.what()));
    }
    return to_fake_reply(HostedReply::error(404, "no control route " + key));
  }

  FakeReply serve(const RecordedRequest& r) {
    // Control requests branch off first, so they are not logged and cannot be scripted.
    if (r.path.rfind("/__fake/", 0) == 0) return control(r);
    HostedRequest request;
    request.method = r.method;
    request.path = r.path;
    request.target = r.target;
    request.query = r.query;
    // A repeated header is one value, its values joined as HTTP combines
    // them, so a test sees a header a client sent twice.
    for (const auto& [k, v] : r.headers) {
      auto [at, added] = request.headers.try_emplace(lower(k), v);
      if (!added) at->second += ", " + v;
    }
    request.body = r.body;
    const std::vector<std::string> segments = target_segments(r.target);

    // Held until the reply is built and logged, so requests are handled one at a time and handlers
    // may change the state freely. A delay or hang is only noted in the returned reply, so the
    // lock is not held while it lasts.
    std::lock_guard held(mutex);
    HostedReply reply;
    std::string by = "none";
    // The scripted route that takes it, the most specific first.
    Scripted* script = nullptr;
    std::map<std::string, std::string> params;
    std::string tail;
    // The choice looks at the pattern, not at whether replies are left, so a specific route with
    // an empty queue still hides a broader one that has some.
    for (Scripted& s : scripted) {
      std::map<std::string, std::string> p;
      std::string t;
      if (s.pattern.match(request, segments, p, t) && (script == nullptr || s.pattern.before(script->pattern))) {
        script = &s;
        params = std::move(p);
        tail = std::move(t);
      }
    }
    const Builtin* builtin = nullptr;
    std::map<std::string, std::string> builtin_params;
    std::string builtin_tail;
    for (const Builtin& b : builtins) {
      std::map<std::string, std::string> p;
      std::string t;
      if (b.pattern.match(request, segments, p, t) && (builtin == nullptr || b.pattern.before(builtin->pattern))) {
        builtin = &b;
        builtin_params = std::move(p);
        builtin_tail = std::move(t);
      }
    }
    // Queued replies come first, then the built-in handler, then the last scripted reply again,
    // then 404. With two replies scripted, a third request gets the built-in answer where there is
    // one and otherwise repeats the second reply.
    if (script != nullptr && !script->queue.empty()) {
      script->last = script->queue.front();
      script->queue.pop_front();
      reply = HostedReply::from_script(*script->last);
      by = "script";
    } else if (builtin != nullptr) {
      // Set only now, because the handler must see the values of its own pattern and not those of
      // a scripted one.
      request.params = builtin_params;
      request.tail = builtin_tail;
      HostedCall call(request, state, builtin->service);
      try {
        reply = builtin->handler(call);
      } catch (const std::exception& e) {
        // An exception from a handler becomes a 500 with its text, so a mistake in a model reaches
        // the test as an answer.
        reply = HostedReply::error(500, std::string("the fake's model failed: ") + e.what());
      }
      by = "builtin";
    } else if (script != nullptr && script->last) {
      reply = HostedReply::from_script(*script->last);
      by = "script";
    } else {
      reply = HostedReply::error(404, "no route");
    }

    HostedJson query = HostedJson::object();
    for (const auto& [k, v] : request.query) query[k] = v;
    HostedJson headers = HostedJson::object();
    for (const auto& [k, v] : request.headers) headers[k] = v;
    // Numbers start at 1 and follow the log's length, so they begin again after a reset. "by"
    // tells which of the sources answered.
    HostedJson line = {{"seq", log.size() + 1},   {"method", request.method},  {"path", request.path},
                       {"target", request.target}, {"query", std::move(query)}, {"headers", std::move(headers)},
                       {"body", log_body(request.body)}, {"status", reply.status}, {"by", by}};
    // Logged before the reply is handed to the server, so a test that has its answer finds the
    // request in the log.
    log.push_back(line);
    // Called with the mutex held, so a sink that asks FakeHosted for its log or state would block
    // on itself.
    if (sink) sink(line);
    return to_fake_reply(reply);
  }
};

// The state is complete before the fallback is set, so the first request passed to serve finds it
// ready. The lambda keeps a plain pointer to Impl, which owns the server and so outlives it.
FakeHosted::FakeHosted(std::vector<std::unique_ptr<HostedService>> services) : impl_(std::make_unique<Impl>()) {
  impl_->services = std::move(services);
  for (const auto& service : impl_->services) {
    HostedRoutes routes(service->mount());
    service->add_routes(routes);
    for (const auto& route : routes.routes()) {
      impl_->builtins.push_back({Pattern::parse(route.key), service->name(), route.handler});
    }
  }
  impl_->state = impl_->initial_state();
  Impl* impl = impl_.get();
  impl_->server.fallback([impl](const RecordedRequest& r) { return impl->serve(r); });
}

FakeHosted::~FakeHosted() { stop(); }

std::string FakeHosted::base_url() const { return impl_->server.base_url(); }

std::vector<std::pair<std::string, std::string>> FakeHosted::settings() const {
  std::lock_guard held(impl_->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& service : impl_->services) {
    // A service gets its current state, since a setting may depend on it, as the download
    // service's public key does. base_url takes no lock, so it can be called while the mutex is
    // held.
    for (auto& setting : service->settings(base_url(), impl_->state[service->name()])) out.push_back(setting);
  }
  return out;
}

std::vector<std::unique_ptr<test_support::ScopedEnv>> FakeHosted::export_settings() const {
  std::vector<std::unique_ptr<test_support::ScopedEnv>> out;
  for (const auto& [name, value] : settings()) {
    // ScopedEnv keeps the name's pointer: the names live in a static set.
    static std::mutex names_mutex;
    // Each name has its own heap string, so its address stays the same when the vector grows.
    // Names are kept for the life of the process and used again when the same setting is exported
    // later.
    static std::vector<std::unique_ptr<std::string>> names;
    const char* stable = nullptr;
    {
      std::lock_guard held(names_mutex);
      for (const auto& n : names) {
        if (*n == name) stable = n->c_str();
      }
      if (stable == nullptr) {
        names.push_back(std::make_unique<std::string>(name));
        stable = names.back()->c_str();
      }
    }
    out.push_back(std::make_unique<test_support::ScopedEnv>(stable, value));
  }
  return out;
}

void FakeHosted::script(const HostedJson& script) { impl_->apply_script(script); }

HostedJson FakeHosted::state() const {
  // The lock covers making the copy; changes to the copy do not reach the services.
  std::lock_guard held(impl_->mutex);
  return impl_->state;
}

void FakeHosted::merge_state(const HostedJson& state) {
  std::lock_guard held(impl_->mutex);
  impl_->merge(state);
}

// Access tokens issued before are forgotten along with the rest of the state, so a test must issue
// new ones afterwards.
void FakeHosted::reset() {
  std::lock_guard held(impl_->mutex);
  impl_->state = impl_->initial_state();
  impl_->scripted.clear();
  impl_->log.clear();
}

std::vector<HostedJson> FakeHosted::log() const {
  std::lock_guard held(impl_->mutex);
  return impl_->log;
}

// The key is "METHOD /path" with the mount and without the query. It works on the copy from log,
// which takes the lock, so it must not lock the mutex itself.
std::vector<HostedJson> FakeHosted::log_of(const std::string& key) const {
  std::vector<HostedJson> out;
  for (auto& line : log()) {
    if (line["method"].get<std::string>() + " " + line["path"].get<std::string>() == key) out.push_back(line);
  }
  return out;
}

std::string FakeHosted::issue_access_token(const std::string& user_id, const std::string& email,
                                           std::int64_t expires_in) {
  std::lock_guard held(impl_->mutex);
  HostedJson& auth = impl_->state["auth"];
  // The "auth" state must already hold a number here, or get<int> throws. A next_token of 3 gives
  // "access-token-3" and leaves 4 for the next call.
  const int n = auth["next_token"].get<int>();
  auth["next_token"] = n + 1;
  const std::string token = "access-token-" + std::to_string(n);
  // An expires_in of 0 or less makes a token that live_user already refuses, which is handy for
  // testing expiry.
  auth["access_tokens"][token] = {{"user_id", user_id}, {"email", email}, {"expires_at", hosted_now() + expires_in}};
  return token;
}

void FakeHosted::on_log(std::function<void(const HostedJson&)> sink) {
  // Waits for a request in progress, so the sink is not swapped while it is being called.
  std::lock_guard held(impl_->mutex);
  impl_->sink = std::move(sink);
}

// Takes no lock, because a request still inside serve needs the mutex to finish.
void FakeHosted::stop() { impl_->server.stop(); }

}  // namespace quenlor::testing
