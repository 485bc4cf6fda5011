/*
 * Binds three commands that each make one signed-in HTTP exchange, decode the JSON reply into a
 * record and encode that record again as the answer. send builds and runs the request for all
 * three. The two reads hand its result to read_or_fail, while the write checks the result itself
 * in the same order: transport, status, decoding. At each of these steps a failure leaves its
 * detail in the log and reaches the caller only as an AppError with a fixed sentence.
 */
#include "app/usage/usage_commands.h"

#include <cstdlib>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/shell/command_args.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace usage_detail {

using codec::JsonValue;

// The field names serve twice: they are the keys read from the server's reply and the keys of the
// answer handed back, so renaming one changes both sides.
struct UsageStats {
  std::int64_t current_period_start = 0;
  std::int64_t current_period_end = 0;
  std::int64_t requests_made = 0;
  double credits_used_percent = 0;
  bool credits_available = false;
  QUENLOR_RECORD(UsageStats, QUENLOR_FIELD(current_period_start, "current_period_start"),
                 QUENLOR_FIELD(current_period_end, "current_period_end"),
                 QUENLOR_FIELD(requests_made, "requests_made"),
                 QUENLOR_FIELD(credits_used_percent, "credits_used_percent"),
                 QUENLOR_FIELD(credits_available, "credits_available"))
};

struct Preferences {
  bool share_data_for_improvement = false;
  QUENLOR_RECORD(Preferences, QUENLOR_FIELD(share_data_for_improvement, "share_data_for_improvement"))
};

// The email travels in the POST body as well as in the request header that send adds.
struct PreferenceUpdate {
  std::string email;
  bool share_data_for_improvement = false;
  QUENLOR_RECORD(PreferenceUpdate, QUENLOR_FIELD(email, "email"),
                 QUENLOR_FIELD(share_data_for_improvement, "share_data_for_improvement"))
};

std::string strip_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A reply with an error status still counts as a result here, so callers must test the result
// first and then the response's success().
struct Exchange {
  std::string url;
  http::HttpResult result;
};

// `update` picks the method: nullopt sends a GET, any value sends a POST. `path` must start with a
// slash, because the base is joined to it without one.
boost::asio::awaitable<Exchange> send(CommandContext& call, const char* path, const char* log_name,
                                      std::optional<bool> update) {
  const AuthContext context = co_await auth_manager_of(call)->require_context();
  const std::string url = strip_slashes(vesko_workers_base_url()) + path;
  log::info(std::string(log_name) + ": url=" + url +
            (update ? std::string(" share_data_for_improvement=") + (*update ? "true" : "false") : std::string()));
  http::HttpRequest request =
      update ? http::HttpRequest::post(url, codec::to_json_text(PreferenceUpdate{context.email, *update}),
                                       "application/json")
             : http::HttpRequest::get(url);
  // Token and email come from the same context, so one request cannot mix two sign-ins.
  request.bearer(context.access_token);
  request.header("X-Quenlor-Email", context.email);
  // The client lives in the coroutine frame and so outlasts the awaited send below.
  const http::HttpClient client;
  http::HttpResult result = co_await http::async_send(call.app().runtime().blocking(), client, std::move(request));
  co_return Exchange{url, std::move(result)};
}

// A read of the API: the record, or the warning and the fixed sentence.
template <class T>
T read_or_fail(const http::HttpResult& result, const std::string& what, const std::string& failed_line,
               const char* sentence) {
  // No response exists in this branch, so neither status nor body can be logged.
  if (!result) {
    log::warn(what + " network error: " + result.error().message);
    throw AppError(sentence);
  }
  const http::HttpResponse& response = result.value();
  // Tested before decoding, so that an error reply is not parsed as a T. `failed_line` has to
  // bring its own separator: "usage-stats failed: " gives "usage-stats failed: status=500
  // body=...".
  if (!response.success()) {
    log::warn(failed_line + "status=" + http::status_code_text(response.status) + " body=" + response.body);
    throw AppError(sentence);
  }
  try {
    return codec::read_json_text<T>(response.body);
  } catch (const codec::CodecError& e) {
    log::warn(what + " invalid response: error decoding response body: " + e.what() + " body=" + response.body);
    throw AppError(sentence);
  }
}

}  // namespace usage_detail

using namespace usage_detail;

// Null, blank or invalid UTF-8 settings leave the default in place; anything else replaces it
// whole.
std::string workers_base_from(const char* setting) {
  std::string root = kDefaultMakerApiUrl;
  if (setting != nullptr && codec::is_valid_utf8(setting) &&
      std::string_view(setting).find_first_not_of(" \t\r\n\f\v") != std::string_view::npos) {
    root = setting;
  }
  root = strip_slashes(std::move(root));
  if (root.ends_with("/v1")) root.resize(root.size() - 3);
  return root;
}

std::string vesko_workers_base_url() { return workers_base_from(std::getenv("QUENLOR_BASE_URL")); }

void install_usage(CommandRegistry& commands) {
  // The context is taken by value, so it lives in the coroutine's frame and the reference given to
  // send stays valid across the wait.
  commands.bind("usage_get_usage_stats", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const Exchange got = co_await send(call, "/usage-stats", "usage_get_usage_stats", std::nullopt);
    co_return codec::to_json_value(
        read_or_fail<UsageStats>(got.result, "usage-stats", "usage-stats failed: ", "Failed to load usage."));
  });
  commands.bind("usage_get_preferences", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const Exchange got = co_await send(call, "/preferences", "usage_get_preferences", std::nullopt);
    co_return codec::to_json_value(read_or_fail<Preferences>(got.result, "preferences", "preferences GET failed: ",
                                                             "Failed to load privacy settings."));
  });
  commands.bind("usage_set_preferences", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const bool wanted = call.arg<bool>("shareDataForImprovement");
    // The bool becomes an engaged optional, so switching the preference off is still a POST
    // carrying false.
    const Exchange got = co_await send(call, "/preferences", "usage_set_preferences", wanted);
    constexpr const char* kSentence = "Failed to update privacy preference.";
    if (!got.result) {
      log::warn("preferences POST network error: " + got.result.error().message);
      throw AppError(kSentence);
    }
    const http::HttpResponse& response = got.result.value();
    if (!response.success()) {
      log::warn("preferences POST failed: status=" + http::status_code_text(response.status) + " body=" + response.body);
      throw AppError(kSentence);
    }
    try {
      co_return codec::to_json_value(codec::read_json_text<Preferences>(response.body));
    } catch (const codec::CodecError& e) {
      // The answer's body is not logged here: it is the client's decoding error alone.
      log::warn(std::string("preferences POST invalid response: error decoding response body: ") + e.what());
    }
    // Reached only after the decoding error caught above, since a good reply has already returned
    // from inside the try.
    throw AppError(kSentence);
  });
}

}  // namespace quenlor::app
