#pragma once
// The secret redaction of the application's own log and of the sidecar
// logs: three rules, applied in this order, each to the result of the one
// before, every match from left to right:
//
//   1. a JSON member whose key (in double quotes) contains access token,
//      refresh token, api key (the two words also joined by "_" or "-"),
//      authorization, password or secret, with a string value:
//        {"access_token": "abc"}        -> {"access_token":"<redacted>"}
//   2. the whole word access token, refresh token, api key (as above),
//      authorization, password, secret or token, then ":" or "=" (white
//      space around it allowed) and a value: an optional authentication
//      scheme ("Bearer", "Basic", "Digest", "Negotiate") with white space,
//      then characters up to white space, ",", ";", "}" or "]":
//        refresh-token : v              -> refresh-token=<redacted>
//        Authorization: Bearer abc      -> Authorization=<redacted>
//        Authorization: Basic dXNlcjpw  -> Authorization=<redacted>
//   3. the word "Bearer" with the white space after it and 12 or more
//      characters of letters, digits and "._~+/=-":
//        Bearer abcdefghijkl            -> Bearer <redacted>
//
// Words and "Bearer" match in any letter case (the key keeps the case it
// was written in); "tokenizer" is no whole word "token". White space is
// Unicode's. Where the rules' regular expressions would judge a letter
// outside ASCII a word character, this judges it a boundary, so such a key
// is masked rather than shown.
//
// redact_application_line is what every line of the application log and of
// the sidecar logs goes through: redact_sensitive, then the log kit's
// redact_secrets (common/log/redact.h), which catches the forms the three
// rules leave (X-Api-Key headers, URL user parts, client_secret=...) and
// leaves "<redacted>" as it is.
//
// Pure functions; they never fail.

#include <string>
#include <string_view>

namespace quenlor::app {

inline constexpr std::string_view kRedactedMark = "<redacted>";

std::string redact_sensitive(std::string_view text);

std::string redact_application_line(std::string_view text);

}  // namespace quenlor::app
