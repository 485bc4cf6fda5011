/*
 * Builds the sentence each OrdanoErr shows and the error objects that carry it. A factory takes a
 * payload, has its display() or a fixed prefix form the text, and stores both; kinds without
 * payload take theirs from fixed_text(). The text is made once, at construction, so what() merely
 * returns a stored string and cannot fail. The payload structs share two helpers, one for status
 * codes and one for the optional request id, and the usage limit text also draws on the local
 * clock and time zone.
 */
#include "ordano/common/ordano_err.h"

#include <date/tz.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace ordano {

std::string http_status_text(std::uint16_t status) {
  std::string_view phrase;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 204: phrase = "No Content"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 304: phrase = "Not Modified"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    default: break;
  }
  std::string out = std::to_string(status);
  // The space belongs to the phrase, so a code missing from the table, such as 299, gives "299"
  // with nothing trailing.
  if (!phrase.empty()) {
    out.push_back(' ');
    out += phrase;
  }
  return out;
}

namespace {

// The leading comma lets callers append the result unconditionally: an absent id adds nothing. An
// id that is present but empty still adds ", request id: ".
std::string request_id_suffix(const std::optional<std::string>& id) {
  return id ? ", request id: " + *id : std::string();
}

}  // namespace

std::string UnexpectedResponseError::display() const {
  // Both words must occur, in exactly this letter case, and the status must be 403; any other
  // reply takes the general form below. The body is left out of this sentence but stays in the
  // payload, so code that needs it can still read it there.
  if (status == 403 && body.find("Cloudflare") != std::string::npos && body.find("blocked") != std::string::npos) {
    return "Access blocked by Cloudflare. This usually happens when connecting from a restricted region (status " +
           http_status_text(status) + ")" + request_id_suffix(request_id);
  }
  return "unexpected status " + http_status_text(status) + ": " + body + request_id_suffix(request_id);
}

std::string ResponseStreamFailed::display() const {
  return "Error while reading the server response: " + source.message + request_id_suffix(request_id);
}

std::string ConnectionFailedError::display() const { return "Connection failed: " + source.message; }

std::string RetryLimitReachedError::display() const {
  return "exceeded retry limit, last status: " + http_status_text(status) + request_id_suffix(request_id);
}

std::string EnvVarError::display() const {
  std::string out = "Missing environment variable: `" + var + "`.";
  if (instructions) out += " " + *instructions;
  return out;
}

std::string format_retry_timestamp(std::chrono::sys_seconds at) {
  // Both instants in the local zone (the system's tz data); a time that has
  // no local equivalent (the calendar's far ends) shows as seconds.
  date::local_seconds local;
  // Declared outside the try because the comparison and formatting below need both values after
  // it. Every path that leaves the try normally has set them.
  date::local_seconds today;
  try {
    // The lookup throws when the time zone data cannot be found or read, which also ends in the
    // plain count of seconds since the epoch.
    const date::time_zone* zone = date::current_zone();
    local = zone->to_local(at);
    // The clock's finer ticks are cut to whole seconds so that the result fits local_seconds,
    // which does not convert implicitly from a finer unit.
    today = zone->to_local(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  } catch (const std::exception&) {
    return std::to_string(at.time_since_epoch().count());
  }
  // Floor rounds towards the past, also before 1970, so the time left over once the day is
  // subtracted runs from 0 up to just under 24 hours.
  const auto day = date::floor<date::days>(local);
  const date::hh_mm_ss<std::chrono::seconds> clock_time(local - day);
  const long hour = clock_time.hours().count();
  // Hours 0 and 12 both show as 12, told apart by AM and PM: 0:05 gives "12:05 AM", 12:05 gives
  // "12:05 PM" and 15:05 gives "3:05 PM".
  const long hour12 = hour % 12 == 0 ? 12 : hour % 12;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%ld:%02ld %s", hour12, static_cast<long>(clock_time.minutes().count()),
                hour < 12 ? "AM" : "PM");
  // Calendar days are compared, not elapsed time: at 23:50 a reset twenty minutes ahead falls on
  // the next day and shows with its date.
  if (day == date::floor<date::days>(today)) return clock;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const date::year_month_day ymd(day);
  const unsigned d = static_cast<unsigned>(ymd.day());
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" although they end in 1, 2 and 3; otherwise the last digit decides, so
  // 2 gives "2nd", 12 gives "12th" and 22 gives "22nd".
  if (d < 11 || d > 13) {
    if (d % 10 == 1) suffix = "st";
    else if (d % 10 == 2) suffix = "nd";
    else if (d % 10 == 3) suffix = "rd";
  }
  // Months count from 1 and the table from 0, hence the subtraction.
  return std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]) + " " + std::to_string(d) + suffix + ", " +
         std::to_string(static_cast<int>(ymd.year())) + " " + clock;
}

// Begins with a space and a capital, so it follows a finished sentence; the variant below
// continues an open one, and the text before it must not end in a full stop.
std::string retry_suffix(const std::optional<std::chrono::sys_seconds>& at) {
  return at ? " Try again at " + format_retry_timestamp(*at) + "." : std::string(" Try again later.");
}

std::string retry_suffix_after_or(const std::optional<std::chrono::sys_seconds>& at) {
  return at ? " or try again at " + format_retry_timestamp(*at) + "." : std::string(" or try again later.");
}

std::string UsageLimitReachedError::display() const {
  const std::string lead = "You've hit your usage limit.";
  // Null both when no plan was given and when the plan is known only by its text; either way the
  // switch is skipped and the general sentence at the end is used.
  const KnownPlan* plan = plan_type ? std::get_if<KnownPlan>(&plan_type->value) : nullptr;
  if (plan) {
    switch (*plan) {
      case KnownPlan::Free:
        return lead + " Upgrade to Plus to continue using Ordano (" + std::string(kPlanPricingUrl) + ").";
      case KnownPlan::Plus:
        return lead + " Upgrade to Pro (" + std::string(kPlanPricingUrl) + "), visit " +
               std::string(kUsageSettingsUrl) + " to purchase more credits" + retry_suffix_after_or(resets_at);
      case KnownPlan::Pro:
        return lead + " Visit " + std::string(kUsageSettingsUrl) + " to purchase more credits" +
               retry_suffix_after_or(resets_at);
      case KnownPlan::Team:
      case KnownPlan::Business:
        return lead + " To get more access now, send a request to your admin" + retry_suffix_after_or(resets_at);
      // Listed without a wording of their own, these plans leave the switch for the general
      // sentence. With no default here, a compiler that checks enum switches can point out a newly
      // added plan.
      case KnownPlan::Enterprise:
      case KnownPlan::Edu: break;
    }
  }
  return lead + retry_suffix(resets_at);
}

namespace {

// Covers the kinds that need no payload. A new one needs its case here, or it falls to the default
// text.
std::string fixed_text(OrdanoErr::Kind kind) {
  using K = OrdanoErr::Kind;
  switch (kind) {
    case K::TurnAborted: return "turn aborted. Something went wrong? Hit `/feedback` to report the issue.";
    case K::ContextWindowExceeded:
      return "Ordano ran out of room in the model's context window. Start a new conversation or clear earlier "
             "history before retrying.";
    case K::SessionConfiguredNotFirstEvent: return "session configured event was not the first event in the stream";
    case K::Timeout: return "timeout waiting for child process to exit";
    case K::Spawn: return "spawn failed: child stdout/stderr not captured";
    case K::Interrupted: return "interrupted (Ctrl-C). Something went wrong? Hit `/feedback` to report the issue.";
    case K::InvalidImageRequest: return "Image poisoning";
    case K::QuotaExceeded: return "Quota exceeded. Check your plan and billing details.";
    case K::UsageNotIncluded:
      return "To use Ordano with your ZizeZAD plan, upgrade to Plus: " + std::string(kPlanPricingUrl) + ".";
    case K::InternalServerError: return "We're currently experiencing high demand, which may cause temporary errors.";
    case K::InternalAgentDied: return "internal error; agent loop died unexpectedly";
    case K::LandlockSandboxExecutableNotProvided: return "ordano-linux-sandbox was required but not provided";
    // Reached when a kind that has a factory is passed to the public one-argument constructor
    // instead; such an error also has empty payload accessors.
    default: return "internal error: this kind carries a payload";
  }
}

}  // namespace

OrdanoErr::OrdanoErr(Kind kind) : kind_(kind), display_(fixed_text(kind)) {}

// In this and the following factories the display text is built first and the argument moved into
// its field afterwards. Swapping the two steps would build the text from a moved-from value.
OrdanoErr OrdanoErr::stream(std::string message, std::optional<std::chrono::milliseconds> retry_delay) {
  OrdanoErr e(Kind::Stream, "stream disconnected before completion: " + message);
  e.text_ = std::move(message);
  e.retry_delay_ = retry_delay;
  return e;
}

OrdanoErr OrdanoErr::conversation_not_found(std::string id) {
  OrdanoErr e(Kind::ConversationNotFound, "no conversation with id: " + id);
  e.text_ = std::move(id);
  return e;
}

OrdanoErr OrdanoErr::unexpected_status(UnexpectedResponseError error) {
  OrdanoErr e(Kind::UnexpectedStatus, error.display());
  e.unexpected_ = std::move(error);
  return e;
}

OrdanoErr OrdanoErr::invalid_request(std::string text) {
  OrdanoErr e(Kind::InvalidRequest, text);
  e.text_ = std::move(text);
  return e;
}

// The display text reads the clock here, so whether the reset time shows with its date is settled
// when the error is built and does not change if it is shown a day later.
OrdanoErr OrdanoErr::usage_limit_reached(UsageLimitReachedError error) {
  OrdanoErr e(Kind::UsageLimitReached, error.display());
  e.usage_limit_ = std::move(error);
  return e;
}

OrdanoErr OrdanoErr::response_stream_failed(ResponseStreamFailed error) {
  OrdanoErr e(Kind::ResponseStreamFailed, error.display());
  e.stream_failed_ = std::move(error);
  return e;
}

OrdanoErr OrdanoErr::connection_failed(ConnectionFailedError error) {
  OrdanoErr e(Kind::ConnectionFailed, error.display());
  e.connection_ = std::move(error);
  return e;
}

OrdanoErr OrdanoErr::retry_limit(RetryLimitReachedError error) {
  OrdanoErr e(Kind::RetryLimit, error.display());
  e.retry_limit_ = std::move(error);
  return e;
}

// The same prefix is written in display(const ExecResult&); change both together to keep the two
// texts equal.
OrdanoErr OrdanoErr::sandbox(SandboxErr error) {
  OrdanoErr e(Kind::Sandbox, "sandbox error: " + error.display());
  e.sandbox_ = std::move(error);
  return e;
}

OrdanoErr OrdanoErr::unsupported_operation(std::string text) {
  OrdanoErr e(Kind::UnsupportedOperation, "unsupported operation: " + text);
  e.text_ = std::move(text);
  return e;
}

// The reason does not appear in the text; callers that must tell expired from revoked read it
// through refresh_token_error().
OrdanoErr OrdanoErr::refresh_token_failed(RefreshTokenFailedError error) {
  OrdanoErr e(Kind::RefreshTokenFailed, error.message);
  e.refresh_ = std::move(error);
  return e;
}

OrdanoErr OrdanoErr::fatal(std::string text) {
  OrdanoErr e(Kind::Fatal, "Fatal error: " + text);
  e.text_ = std::move(text);
  return e;
}

OrdanoErr OrdanoErr::io(ExecIoError error) {
  OrdanoErr e(Kind::Io, error.message);
  e.io_ = std::move(error);
  return e;
}

// The text serves twice, copied into the display and then moved into text(), so both return the
// same words, as with invalid_request() and task_join().
OrdanoErr OrdanoErr::json(std::string text) {
  OrdanoErr e(Kind::Json, text);
  e.text_ = std::move(text);
  return e;
}

OrdanoErr OrdanoErr::task_join(std::string text) {
  OrdanoErr e(Kind::TaskJoin, text);
  e.text_ = std::move(text);
  return e;
}

OrdanoErr OrdanoErr::env_var(EnvVarError error) {
  OrdanoErr e(Kind::EnvVar, error.display());
  e.env_var_ = std::move(error);
  return e;
}

}  // namespace ordano
