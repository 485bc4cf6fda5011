#pragma once
// What every client of the maker's data service shares: the base address
// setting, the credentials and how a request carries them.
//
// Settings (read when asked, trimmed of white space; empty counts as unset):
//   QUENLOR_DATA_BASE_URL   base address; every trailing "/" removed;
//                           kDefaultDataServiceUrl when unset
//   QUENLOR_ACCESS_TOKEN    fallback bearer token
//   QUENLOR_EMAIL           fallback account e-mail
//
// Credentials travel only over https or to a loopback address: the HTTP
// client refuses anything else before connecting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The base address settings and their default are shared with the reference
// data's clients of the same service.
#include "zir/instruments/data_service.h"

namespace quenlor::http {
struct HttpRequest;
struct HttpResponse;
}

namespace zir {

// The variable's value trimmed of white space; none when unset, not UTF-8
// or empty after trimming.
std::optional<std::string> trimmed_environment(const char* name);

// The credentials of the data service: a bearer token and an optional
// account e-mail.
struct VeskoAuth {
  std::string access_token;
  std::optional<std::string> email;

  bool operator==(const VeskoAuth&) const = default;
};

// Adds the credential headers to a request: the token of `auth` when given
// (used as stored), else QUENLOR_ACCESS_TOKEN; without a token no header at
// all. With a token, "Authorization: Bearer <token>" and, when an e-mail is
// known (that of `auth`, else QUENLOR_EMAIL) and not empty,
// "X-Quenlor-Email: <e-mail>".
void apply_data_service_auth(quenlor::http::HttpRequest& request, const std::optional<VeskoAuth>& auth);

// The body of a reply as text, in the character set its Content-Type names
// (ISO-8859-1, Latin-1, US-ASCII and windows-1252 are converted); otherwise
// read as UTF-8, any invalid sequence replaced by U+FFFD.
std::string response_text(const quenlor::http::HttpResponse& response);

// How much of a reply's text an error quotes.
inline constexpr std::size_t kResponseExcerptBytes = 2048;

// The start of response_text, for an error: at most kResponseExcerptBytes
// bytes of whole characters, then " ... (<n> more bytes)" when the text is
// longer, so that a large error page is not copied into every message and
// log line.
std::string response_excerpt(const quenlor::http::HttpResponse& response);

}  // namespace zir
