#pragma once
// Secret redaction: what keeps credentials out of every log line.
//
// redact_secrets replaces, in any text, the value of a key that names a
// secret, and every bearer token of 12 or more characters, by "[REDACTED]":
//
//   key=value forms     access_token=abc123 -> access_token=[REDACTED]
//                       ?api_key=abc&x=1   -> ?api_key=[REDACTED]&x=1
//                       password="a b"     -> password="[REDACTED]"
//   JSON forms          "token": "abc"     -> "token": "[REDACTED]"
//                       {\"token\": \"abc\"} (JSON inside a quoted field) likewise,
//                       and JSON text held in a JSON string at any depth
//                       {'password': 'x'}  -> {'password': '[REDACTED]'} (Python's form)
//   header forms        Authorization: Bearer abc -> Authorization: Bearer [REDACTED]
//                       X-Api-Key: abc     -> X-Api-Key: [REDACTED]
//                       Cookie: sid="a b"  -> Cookie: [REDACTED]
//                       (a header value runs to the end of the line, or of
//                       the quoted text it sits in, its quoted parts included)
//   bearer tokens       ... Bearer eyJhbGciOiJIUzI1 ... -> ... Bearer [REDACTED] ...
//   URL user parts      https://ann:pw@host/x -> https://[REDACTED]@host/x
//
// A key names a secret when its last word (words split at punctuation and at
// camelCase humps, compared without case) is token, key, secret, password,
// passwd, passphrase, authorization, auth, apikey, cookie, credential or
// credentials, or ends in token, secret or password ("accesstoken").
// So access_token, apiKey, X-Api-Key, client_secret, Set-Cookie are secret
// keys; monkey, token_count, max_tokens, key_id are not. The bare word "key"
// before a colon ("Unknown key: x") is prose, not a secret key, unless the
// word "api" comes before it ("API key: x"); with "=" or as a quoted JSON key
// it counts. JSON null, true and false are left alone,
// and so are nested objects (their own keys are judged). In an array
// ({"api_key": ["k1"]}, a header map of lists) each string and number is
// replaced, up to the first object in it, from which keys are judged.
// An object that gives a secret's name under "name", "key" or "header"
// ({"name": "Authorization", "value": "..."}, {"Key": "db_password",
// "Value": "..."}) has the member "value" that follows it replaced too.
//
// A value already masked, as "[REDACTED]" (any case) or as "<redacted>"
// (the application log's own mask), is left as it is.
//
// Redaction errs towards hiding: a value is never partly shown.

#include <string>
#include <string_view>

namespace quenlor::log {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Whether `key` names a secret (rules above).
bool names_secret(std::string_view key);

// The text with every secret value replaced.
std::string redact_secrets(std::string_view text);

}  // namespace quenlor::log
