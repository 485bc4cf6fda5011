// The built-in models of the maker's services: small, stateful, and as
// strict as the real ones where the application depends on it (the
// anonymous key, live access tokens, refresh tokens that work once).
#include <cmath>
#include <cstdint>
#include <ctime>

#include "support/fake_hosted/cron_service.h"
#include "support/fake_hosted/data_service.h"
#include "support/fake_hosted/download_service.h"
#include "support/fake_hosted/fake_hosted.h"
#include "common/base64.h"

namespace quenlor::testing {
namespace hosted_services_detail {

// A JWT-shaped anonymous key of the length the real backend gives (208).
std::string anonymous_key() {
  const std::string header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
  const std::string signature = "ZmFrZS1ob3N0ZWQtc2lnbmF0dXJlLW5vdC1hLXNlY3JldC1hdC1hbGw";
  // The parts are 36, 47 and 55 characters long, 140 with the two dots, so the loop below adds 68
  // fillers to the payload. The signature cut in the return then keeps all 55 characters; it would
  // only shorten the signature if the fixed parts grew past 208.
  std::string payload = "eyJyb2xlIjoiYW5vbiIsImlzcyI6ImZha2UtaG9zdGVkIn0";
  while (header.size() + payload.size() + signature.size() + 2 < 208) payload.push_back('x');
  return header + "." + payload + "." + signature.substr(0, 208 - header.size() - payload.size() - 2);
}

// The shared refusal for handlers whose live_user() finds no user. The sign-in routes answer
// bad_key() instead, because they check the anonymous key.
HostedReply unauthorized() { return HostedReply::error(401, "invalid or expired access token"); }

// ---- /auth

class AuthService final : public HostedService {
 public:
  // This name is also the key of the service's state, and anon_key_ok() reads call.state["auth"]
  // directly, so the two must change together.
  std::string name() const override { return "auth"; }
  std::string mount() const override { return "/auth"; }
  HostedJson initial_state() const override {
    // Users are keyed by e-mail, both token maps by the token text. next_user and next_token are
    // counters that make ids unique until the state is reset. "code" is the one code that verify
    // accepts for all users.
    return {{"anon_key", anonymous_key()},
            {"code", "123456"},
            {"expires_in", 3600},
            {"users", HostedJson::object()},
            {"next_user", 1},
            {"next_token", 1},
            {"access_tokens", HostedJson::object()},
            {"refresh_tokens", HostedJson::object()},
            {"codes_sent", HostedJson::array()}};
  }
  // The key is taken from the state passed in, the same member anon_key_ok() compares requests
  // with, so a state with another anon_key exports a matching setting.
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base,
                                                            const HostedJson& state) const override {
    // The backend's own paths begin with "/auth/v1": its base is the origin.
    return {{"QUENLOR_AUTH_URL", base}, {"QUENLOR_AUTH_ANON_KEY", state["anon_key"].get<std::string>()}};
  }

  void add_routes(HostedRoutes& routes) const override {
    // Nothing is mailed: the address is only noted in codes_sent, where a test can look it up, and
    // the code to enter is the state's "code".
    routes.add("POST /v1/otp", [](HostedCall& call) {
      if (!anon_key_ok(call)) return bad_key();
      const HostedJson body = call.request.json();
      if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
        return HostedReply::error(400, "email is required");
      }
      const std::string email = body["email"];
      HostedJson& own = call.own();
      if (!own["users"].contains(email)) {
        // An unknown address is refused unless the body has "create_user": true. A known one gets
        // its code with or without that member.
        if (!body.value("create_user", false)) return HostedReply::error(400, "Signups not allowed for otp");
        // The null password marks a user who can sign in by code only; the password grant below
        // refuses it.
        create_user(own, email, nullptr);
      }
      own["codes_sent"].push_back(email);
      return HostedReply::json(200, HostedJson::object());
    });
    // The code is not used up: a second verify with the same body succeeds again and gives a new
    // pair of tokens.
    routes.add("POST /v1/verify", [](HostedCall& call) {
      if (!anon_key_ok(call)) return bad_key();
      const HostedJson body = call.request.json();
      HostedJson& own = call.own();
      // The order matters: is_object() comes first because value() throws on other JSON types, and
      // the user must be known before session() runs, since that reads the user's record without
      // checking for it.
      if (!body.is_object() || body.value("type", "") != "email" || !body.contains("email") ||
          !body["email"].is_string() || !own["users"].contains(body["email"].get<std::string>()) ||
          body.value("token", "") != own["code"].get<std::string>()) {
        return HostedReply::error(403, "Token has expired or is invalid");
      }
      return session(own, body["email"].get<std::string>());
    });
    routes.add("POST /v1/token", [](HostedCall& call) {
      if (!anon_key_ok(call)) return bad_key();
      const HostedJson body = call.request.json();
      HostedJson& own = call.own();
      // The grant comes from the query ("?grant_type=password"), the credentials from the JSON
      // body.
      const std::string grant = call.request.query_value("grant_type").value_or("");
      if (grant == "password") {
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string()) {
          return HostedReply::error(400, "Invalid login credentials");
        }
        const std::string email = body["email"];
        // The null test must stand before get<std::string>(), which throws on null; users created
        // by the otp route have a null password. An unknown user and a wrong password get the same
        // answer.
        if (!own["users"].contains(email) || own["users"][email]["password"].is_null() ||
            body.value("password", "") != own["users"][email]["password"].get<std::string>()) {
          return HostedReply::error(400, "Invalid login credentials");
        }
        return session(own, email);
      }
      if (grant == "refresh_token") {
        const std::string token = body.is_object() ? body.value("refresh_token", "") : "";
        HostedJson& refresh = own["refresh_tokens"];
        // contains() goes first because operator[] would add an unknown token to the map as a null
        // entry. Unknown and used tokens share one message.
        if (!refresh.contains(token) || refresh[token]["used"].get<bool>()) {
          return HostedReply::error(400, "Invalid Refresh Token: Already Used");
        }
        // Marked before the new session is made, so a token is good for one refresh:
        // refresh-token-1 may give refresh-token-2, and sending refresh-token-1 again gets 400.
        // The entry stays in the map as used.
        refresh[token]["used"] = true;
        // get() makes a copy of the e-mail, which is needed because session() adds an entry to
        // this same map and may move the existing ones.
        return session(own, refresh[token]["email"].get<std::string>());
      }
      return HostedReply::error(400, "unsupported_grant_type");
    });
  }

  // A user made with a password (for the password sign-in), confirmed now.
  static void create_user(HostedJson& own, const std::string& email, const HostedJson& password) {
    // Ids count up from the state's next_user: "user-1", then "user-2".
    const std::string id = "user-" + std::to_string(own["next_user"].get<int>());
    own["next_user"] = own["next_user"].get<int>() + 1;
    // This replaces a record already held under the e-mail, with a new id, so callers check for
    // the user first, as the otp route does.
    own["users"][email] = {{"id", id}, {"password", password}, {"confirmed_at", hosted_rfc3339(hosted_now())}};
  }

 private:
  // Both headers must carry the key, as "apikey: KEY" and "authorization: Bearer KEY"; an access
  // token in the second one fails. The state is reached through call.state because own() is not
  // const.
  static bool anon_key_ok(const HostedCall& call) {
    const std::string key = call.state["auth"]["anon_key"];
    return call.request.header("apikey") == key && call.request.header("authorization") == "Bearer " + key;
  }
  static HostedReply bad_key() { return HostedReply::error(401, "Invalid API key"); }

  // Gives out a numbered pair of tokens and records them in the state; earlier pairs stay as they
  // were. The user must exist. `user` is a reference into own["users"]: ordered_json keeps members
  // in a vector, so adding a new member to `own` itself could leave it dangling. The members
  // written here are already there from initial_state().
  static HostedReply session(HostedJson& own, const std::string& email) {
    const HostedJson& user = own["users"][email];
    const int n = own["next_token"].get<int>();
    own["next_token"] = n + 1;
    // One number serves both tokens: with next_token at 1 the pair is access-token-1 and
    // refresh-token-1, and the next sign-in or refresh gives number 2.
    const std::string access = "access-token-" + std::to_string(n);
    const std::string refresh = "refresh-token-" + std::to_string(n);
    // Read from the state, so a test can shorten the lifetime of tokens given out from then on;
    // tokens already recorded keep their own expires_at.
    const std::int64_t expires_in = own["expires_in"].get<std::int64_t>();
    const std::int64_t expires_at = hosted_now() + expires_in;
    own["access_tokens"][access] = {{"user_id", user["id"]}, {"email", email}, {"expires_at", expires_at}};
    // No expiry is recorded for a refresh token: the refresh route looks only at "used".
    own["refresh_tokens"][refresh] = {{"user_id", user["id"]}, {"email", email}, {"used", false}};
    // Built member by member instead of sending the stored record, which holds the password.
    HostedJson user_record = {{"id", user["id"]}, {"aud", "authenticated"}, {"email", email}};
    user_record["confirmed_at"] = user["confirmed_at"];
    return HostedReply::json(200, {{"access_token", access},
                                   {"token_type", "bearer"},
                                   {"expires_in", expires_in},
                                   {"expires_at", expires_at},
                                   {"refresh_token", refresh},
                                   {"user", user_record}});
  }
};

// ---- /app

class AppApiService final : public HostedService {
 public:
  std::string name() const override { return "app"; }
  std::string mount() const override { return "/app"; }
  HostedJson initial_state() const override {
    // "get_started_docs": the revision published (null: none, 304);
    // "feeds": each user's learning feed items ({"id","url"}), by user id.
    return {{"local_keys", HostedJson::object()},
            {"profiles", HostedJson::object()},
            {"get_started_docs", nullptr},
            {"feeds", HostedJson::object()}};
  }
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base, const HostedJson&) const override {
    return {{"QUENLOR_APP_API_URL", base + "/app"}};
  }
  void add_routes(HostedRoutes& routes) const override {
    // Public: 304 when the client's tag is the published revision's.
    routes.add("GET /v1/get-started-docs", [](HostedCall& call) {
      const HostedJson& revision = call.own()["get_started_docs"];
      // With nothing published the answer is 304 even for a client that sent no tag.
      if (!revision.is_object()) return HostedReply{.status = 304};
      // The tag is version, last_updated and number of docs between double quotes: version 3,
      // "2025-03-01" and two docs give "3:2025-03-01:2". A change that leaves all three alike is
      // not seen as new. The default is a HostedJson so that value() returns JSON and dump() takes
      // a number or a text.
      const std::string tag = "\"" + revision.value("version", HostedJson(0)).dump() + ":" +
                              revision.value("last_updated", "") + ":" +
                              std::to_string(revision.value("docs", HostedJson::array()).size()) + "\"";
      // Compared as whole text, so a weak tag (W/...) or a list of tags does not match and gets
      // the full documents.
      if (call.request.header("if-none-match") == tag) return HostedReply{.status = 304};
      return HostedReply::json(200, revision);
    });
    routes.add("GET /feed", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      // A user without an entry gets an empty list, not an error.
      return HostedReply::json(200, {{"items", call.own()["feeds"].value(*user, HostedJson::array())}});
    });
    routes.add("GET /user/local-key", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson& keys = call.own()["local_keys"];
      // Checked first because operator[] on a const object needs the member to exist. The 404
      // tells a signed-in user without a key apart from a request without a live token, which gets
      // 401.
      if (!keys.contains(*user)) return HostedReply::error(404, "no key for this user");
      return HostedReply::json(200, {{"mk", keys[*user]}});
    });
    routes.add("POST /user/local-key", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson body = call.request.json();
      if (!body.is_object() || !body.contains("mk") || !body["mk"].is_string()) {
        return HostedReply::error(400, "mk is required");
      }
      HostedJson& keys = call.own()["local_keys"];
      // The first key stored stays: a second POST gets 409, even with the same value, and changes
      // nothing.
      if (keys.contains(*user)) return HostedReply::error(409, "a key is already held for this user");
      keys[*user] = body["mk"];
      return HostedReply::json(200, {{"ok", true}});
    });
    routes.add("GET /user/profile", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      // The full set of members is answered even when nothing is stored, with null for the unknown
      // ones.
      HostedJson profile = {{"id", *user},       {"updated_at", nullptr}, {"username", nullptr},
                            {"full_name", nullptr}, {"avatar_url", nullptr}, {"title", nullptr},
                            {"biography", nullptr}};
      if (const HostedJson& stored = call.own()["profiles"]; stored.contains(*user)) {
        // Stored members are laid over the defaults, so a state may hold only those a test cares
        // about: {"title": "Dr"} leaves the others null. Members not in the defaults are added.
        for (const auto& [k, v] : stored[*user].items()) profile[k] = v;
      }
      return HostedReply::json(200, {{"user", profile}});
    });
  }
};

// ---- /api

// A mono 16-bit WAV of `seconds` of a 440 Hz tone at 24,000 Hz.
std::string tone_wav(double seconds) {
  const std::uint32_t rate = 24000;
  // A fraction of a frame is cut off. For 0.2 seconds this is 4,800 frames, so 9,600 bytes of
  // samples and 9,644 bytes with the header.
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string out;
  // WAV numbers are little-endian; writing them byte by byte gives the same file on any host. The
  // rate 24000 (0x5DC0) goes out as C0 5D 00 00.
  const auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&out](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  // The size of what follows this field: 4 bytes "WAVE", 24 of the format chunk, 8 of the data
  // chunk's head, then the samples. For 4,800 frames that is 9,636.
  u32(36 + frames * 2);
  out += "WAVEfmt ";
  // The format chunk, 16 bytes in fixed order: PCM, one channel, frames per second, bytes per
  // second (48,000), bytes per frame, bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The cast to a signed type comes first because converting a negative double straight to an
    // unsigned type is undefined. The peak of 8000 is about a quarter of the 16-bit range.
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
  }
  return out;
}

// All routes here want a live access token. Usage and preferences are kept by user id, skills by
// category, and the speech is one value for all users.
class MakerApiService final : public HostedService {
 public:
  std::string name() const override { return "api"; }
  std::string mount() const override { return "/api"; }
  HostedJson initial_state() const override {
    // "skills": the catalogue answered per category ("" for none asked);
    // a category it does not hold gets an empty catalogue.
    // "speech": the WAV the speech route answers, base64 (null: 0.2 s of 440 Hz).
    return {{"usage", HostedJson::object()},
            {"preferences", HostedJson::object()},
            {"skills", HostedJson::object()},
            {"speech", nullptr}};
  }
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base, const HostedJson&) const override {
    return {{"QUENLOR_BASE_URL", base + "/api/v1"}};
  }
  void add_routes(HostedRoutes& routes) const override {
    routes.add("GET /usage-stats", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const std::int64_t now = hosted_now();
      // The period starts at midnight UTC today and ends 30 days later: at 1740823200 (2025-03-01
      // 10:00) the remainder is 36000, so it runs from 1740787200 to 1743379200.
      HostedJson usage = {{"current_period_start", now - now % 86400},
                          {"current_period_end", now - now % 86400 + 30 * 86400},
                          {"requests_made", 0},
                          {"credits_used_percent", 0.0},
                          {"credits_available", true}};
      if (const HostedJson& stored = call.own()["usage"]; stored.contains(*user)) {
        // Stored figures replace the defaults one by one, so a test can set credits_available
        // alone.
        for (const auto& [k, v] : stored[*user].items()) usage[k] = v;
      }
      return HostedReply::json(200, usage);
    });
    routes.add("GET /v1/skills/metadata", [](HostedCall& call) {
      if (!call.live_user()) return unauthorized();
      // A request without a category looks up the entry named "", so a state can give that case a
      // catalogue of its own.
      const std::string category = call.request.query_value("category").value_or("");
      const HostedJson& skills = call.own()["skills"];
      if (skills.contains(category)) return HostedReply::json(200, skills[category]);
      return HostedReply::json(200, {{"success", true}, {"categories", HostedJson::array()}, {"total_skills", 0}});
    });
    routes.add("GET /preferences", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson& stored = call.own()["preferences"];
      // A user who has not chosen yet is answered false.
      return HostedReply::json(200, {{"share_data_for_improvement", stored.value(*user, false)}});
    });
    routes.add("POST /preferences", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson body = call.request.json();
      // Only a JSON boolean is taken; the text "true" gets 400 and leaves the stored choice alone.
      if (!body.is_object() || !body.contains("share_data_for_improvement") ||
          !body["share_data_for_improvement"].is_boolean()) {
        return HostedReply::error(400, "share_data_for_improvement is required");
      }
      call.own()["preferences"][*user] = body["share_data_for_improvement"];
      return HostedReply::json(200, {{"share_data_for_improvement", body["share_data_for_improvement"]}});
    });
    // The workers' speech synthesis: the WAV of state "speech" for any text.
    routes.add("POST /v1/audio/speech", [](HostedCall& call) {
      if (!call.live_user()) return unauthorized();
      const HostedJson body = call.request.json();
      // The input must be a text, but it has no effect on the sound.
      if (!body.is_object() || !body.contains("input") || !body["input"].is_string()) {
        return HostedReply::error(400, "input is required");
      }
      HostedReply reply;
      reply.content_type = "audio/wav";
      const HostedJson& speech = call.own()["speech"];
      if (speech.is_string()) {
        // If from_base64 gives no value, the reply is still a 200, with an empty body.
        reply.body = quenlor::from_base64(speech.get<std::string>()).value_or("");
      } else {
        reply.body = tone_wav(0.2);
      }
      return reply;
    });
    // The model service: the built-in model echoes the last message's content.
    routes.add("POST /v1/chat/completions", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson body = call.request.json();
      // The test for an empty array guards back() below, which is undefined on one.
      if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() || body["messages"].empty()) {
        return HostedReply::error(400, "messages are required");
      }
      const HostedJson& last = body["messages"].back();
      // A last message that is no object, or has no "content", is echoed as null. Content that is
      // a list of parts comes back as that list, since it is copied as JSON.
      return HostedReply::json(200, {{"content", last.is_object() ? last.value("content", HostedJson()) : HostedJson()},
                                     {"model", body.value("model", "")}});
    });
  }
};

// ---- /notify

// "2025-03-01 10:00:00" as Unix seconds; nothing when it is not of that form.
std::optional<std::int64_t> created_seconds(const std::string& text) {
  // Zeroed because strptime sets only the fields its format names.
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // Text left over after the seconds is refused too, so "2025-03-01 10:00:00Z" gives nothing.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC whatever the host's time zone: "2025-03-01 10:00:00" is
  // 1740823200.
  return static_cast<std::int64_t>(::timegm(&tm));
}

// Notifications are one array per user id, and the user comes from the access token: a path that
// names a user must name the same one. The handlers that change a state edit the stored array
// through mine(), while the listing works on a copy.
class NotifyService final : public HostedService {
 public:
  std::string name() const override { return "notify"; }
  std::string mount() const override { return "/notify"; }
  HostedJson initial_state() const override { return {{"notifications", HostedJson::object()}}; }
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base, const HostedJson&) const override {
    return {{"QUENLOR_NOTIFY_URL", base + "/notify"}};
  }
  void add_routes(HostedRoutes& routes) const override {
    routes.add("GET /notifications/{user}", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      if (call.request.params.at("user") != *user) return HostedReply::error(403, "not this user's notifications");
      // page() takes its list by value, so sorting it leaves the stored order alone.
      return HostedReply::json(200, page(call.own()["notifications"].value(*user, HostedJson::array()), call.request));
    });
    // The path also fits "/notifications/{id}/state" below, but this key has more literal segments
    // and wins, so "batch" cannot serve as a notification's id there.
    routes.add("POST /notifications/batch/state", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson body = call.request.json();
      if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array() || !body.contains("state")) {
        return HostedReply::error(400, "ids and state are required");
      }
      int updated = 0;
      for (auto& n : mine(call, *user)) {
        for (const auto& id : body["ids"]) {
          // Ids are compared as JSON, so 7 and "7" differ. Unknown ids are passed over, and an id
          // listed twice is counted twice in "updated".
          if (n["id"] == id) {
            n["state"] = body["state"];
            ++updated;
          }
        }
      }
      return HostedReply::json(200, {{"updated", updated}});
    });
    routes.add("POST /notifications/{id}/state", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      const HostedJson body = call.request.json();
      if (!body.is_object() || !body.contains("state")) return HostedReply::error(400, "state is required");
      for (auto& n : mine(call, *user)) {
        // The path segment is a text, so only notifications whose id is a JSON string can match.
        if (n["id"] == call.request.params.at("id")) {
          n["state"] = body["state"];
          return HostedReply::json(200, {{"updated", 1}});
        }
      }
      return HostedReply::error(404, "no such notification");
    });
    routes.add("POST /notifications/{user}/all", [](HostedCall& call) {
      const auto user = call.live_user();
      if (!user) return unauthorized();
      if (call.request.params.at("user") != *user) return HostedReply::error(403, "not this user's notifications");
      const HostedJson body = call.request.json();
      if (!body.is_object() || !body.contains("state")) return HostedReply::error(400, "state is required");
      int updated = 0;
      for (auto& n : mine(call, *user)) {
        // With "initState" only notifications now in that state change: for unread, read, unread
        // and initState "unread" the answer is 2. Without it all the user's notifications are set
        // and counted.
        if (body.contains("initState") && n["state"] != body["initState"]) continue;
        n["state"] = body["state"];
        ++updated;
      }
      return HostedReply::json(200, {{"updated", updated}});
    });
  }

 private:
  // Returns a reference into the state, so changes made through it last. A user without a list
  // gets an empty one, which lets callers loop without a check; that insertion may move the other
  // users' lists, so don't hold an earlier reference across a call.
  static HostedJson& mine(HostedCall& call, const std::string& user) {
    HostedJson& all = call.own()["notifications"];
    if (!all.contains(user)) all[user] = HostedJson::array();
    return all[user];
  }

  // The newest first, filtered by the query; the unread figures of all.
  static HostedJson page(HostedJson list, const HostedRequest& request) {
    // Comparing text is enough because "YYYY-MM-DD HH:MM:SS" sorts in order of time. Equal times
    // keep their stored order, and entries without created_at come last.
    std::stable_sort(list.begin(), list.end(), [](const HostedJson& a, const HostedJson& b) {
      return a.value("created_at", "") > b.value("created_at", "");
    });
    HostedJson out = HostedJson::array();
    HostedJson unread_ids = HostedJson::array();
    HostedJson oldest_unread = nullptr;
    for (const auto& n : list) {
      // Counted before the filters apply, so the unread figures are the same whichever page is
      // asked for. The list runs from newest to oldest, so the last assignment leaves the oldest
      // unread time; it stays null when nothing is unread.
      if (n.value("state", "") == "unread") {
        unread_ids.push_back(n["id"]);
        oldest_unread = n["created_at"];
      }
    }
    const auto state = request.query_value("state");
    const auto after = request.query_value("after");
    const auto before = request.query_value("before");
    const auto before_id = request.query_value("before_id");
    const auto limit = request.query_value("limit");
    // Without before_id the page starts at the newest entry.
    bool past_cursor = !before_id.has_value();
    for (const auto& n : list) {
      const auto created = created_seconds(n.value("created_at", ""));
      if (!past_cursor) {
        // Entries are skipped up to and including the one named: for d, c, b, a and before_id "c"
        // the page begins at b. An id not in the list gives an empty page.
        past_cursor = n["id"] == *before_id;
        continue;
      }
      // "all" asks for the same as leaving the state out.
      if (state && *state != "all" && n.value("state", "") != *state) continue;
      // Both bounds are Unix seconds and exclusive: an entry made exactly at `after` or `before`
      // is left out, as is one whose created_at cannot be read.
      if (after && (!created || *created <= std::stoll(*after))) continue;
      if (before && (!created || *created >= std::stoll(*before))) continue;
      // Tested after the filters, so only entries that passed them count towards the limit; a
      // limit of 0 gives an empty page.
      if (limit && out.size() >= std::stoull(*limit)) break;
      out.push_back(n);
    }
    return {{"notifications", out},
            {"unread_total", unread_ids.size()},
            {"unread_ids", unread_ids},
            {"unread_ids_complete", true},
            {"unread_ids_oldest_at", oldest_unread}};
  }
};

// ---- /pages

// Web pages for the learning feed's articles: "pages" maps a path below the
// mount ("a/b.html") to its HTML text, or to {"status", "html"}.
class PagesService final : public HostedService {
 public:
  std::string name() const override { return "pages"; }
  std::string mount() const override { return "/pages"; }
  HostedJson initial_state() const override { return {{"pages", HostedJson::object()}}; }
  // No setting leads to this mount; a page is reached by its full URL, base + "/pages/" + its key.
  std::vector<std::pair<std::string, std::string>> settings(const std::string&, const HostedJson&) const override {
    return {};
  }
  void add_routes(HostedRoutes& routes) const override {
    routes.add("GET /*", [](HostedCall& call) {
      const HostedJson& pages = call.own()["pages"];
      // The tail is the path below the mount without a leading slash, so "/pages/a/b.html" looks
      // up "a/b.html".
      if (!pages.contains(call.request.tail)) return HostedReply::error(404, "no such page");
      const HostedJson& page = pages[call.request.tail];
      HostedReply reply;
      reply.content_type = "text/html; charset=utf-8";
      // Only the object form can set a status: {"status": 503, "html": "busy"} answers 503 with
      // that text, and a plain text page is a 200.
      reply.status = page.is_object() ? page.value("status", 200) : 200;
      reply.body = page.is_object() ? page.value("html", "") : page.get<std::string>();
      return reply;
    });
  }
};

}  // namespace hosted_services_detail

// Each call makes new objects. The classes above have no fields: what their handlers change lives
// in the JSON state they are handed.
std::vector<std::unique_ptr<HostedService>> hosted_services() {
  using namespace hosted_services_detail;
  std::vector<std::unique_ptr<HostedService>> out;
  out.push_back(std::make_unique<AuthService>());
  out.push_back(std::make_unique<AppApiService>());
  out.push_back(std::make_unique<MakerApiService>());
  out.push_back(std::make_unique<NotifyService>());
  out.push_back(std::make_unique<PagesService>());
  out.push_back(download_service());
  out.push_back(data_service());
  out.push_back(cron_service());
  return out;
}

}  // namespace quenlor::testing
