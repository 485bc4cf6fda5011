#include "app/logs/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quenlor::app::redact_application_line;
using quenlor::app::redact_sensitive;

struct Case {
  const char* in;
  const char* out;
};

// The three rules, in order, on the forms the application logs.
TEST(RedactSensitive, MasksSecretsByTheThreeRules) {
  const Case cases[] = {
      // 1. JSON members whose key holds a secret word
      {R"({"access_token": "abc", "user": "ann"})", R"({"access_token":"<redacted>", "user": "ann"})"},
      {R"({"X-Refresh-Token" : "r1"})", R"({"X-Refresh-Token":"<redacted>"})"},
      {R"({"my_api_key":"k"})", R"({"my_api_key":"<redacted>"})"},
      {R"({"PASSWORD":"p"})", R"({"PASSWORD":"<redacted>"})"},
      {R"({"client_secret":""})", R"({"client_secret":"<redacted>"})"},
      {R"({"authorization":"Basic x"})", R"({"authorization":"<redacted>"})"},
      {R"({"token":"abc"})", R"({"token":"abc"})"},  // rule 2 needs ":" or "=" right after the word
      // 2. key = value
      {"refresh-token : v", "refresh-token=<redacted>"},
      {"password=hunter2 next", "password=<redacted> next"},
      {"Token: abc,def", "Token=<redacted>,def"},
      {"api_key=k1;x", "api_key=<redacted>;x"},
      {"secret= s}", "secret=<redacted>}"},
      {"authorization: Bearer abc", "authorization=<redacted>"},
      // the credential after another scheme goes with it (not left after the mask)
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization=<redacted>"},
      {"authorization=Negotiate YIIabc rest", "authorization=<redacted> rest"},
      {"password: basic", "password=<redacted>"},
      {"access-token=a=b", "access-token=<redacted>"},
      {"tokenizer=x", "tokenizer=x"},
      {"my_token=x", "my_token=x"},
      {"token =", "token ="},
      {"token=\u00a0x", "token=<redacted>"},  // U+00A0 is white space
      // 3. bearer credentials of 12 or more characters
      {"Bearer abcdefghijkl", "Bearer <redacted>"},
      {"sent bearer  abc.def-ghi~jkl+/= ok", "sent bearer  <redacted> ok"},
      {"Bearer abcdefghijk", "Bearer abcdefghijk"},
      {"xBearer abcdefghijkl", "xBearer abcdefghijkl"},
      // nothing to mask
      {"plain text, no secrets", "plain text, no secrets"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_sensitive(c.in), c.out) << c.in;
}

// Letters that fold to ASCII ones under Unicode's case rules match too.
TEST(RedactSensitive, FoldsTheLongSAndTheKelvinSign) {
  EXPECT_EQ(redact_sensitive("pa\u017f\u017fword=x"), "pa\u017f\u017fword=<redacted>");
  EXPECT_EQ(redact_sensitive("api_\u212aey: x"), "api_\u212aey=<redacted>");
}

// What the application log and the sidecar logs get: the three rules, then
// the log kit's, which leave "<redacted>" alone and catch the rest.
TEST(RedactApplicationLine, AddsTheKitsRulesAndSparesTheMask) {
  const Case cases[] = {
      {"refresh-token : v", "refresh-token=<redacted>"},
      {R"({"access_token":"abc"})", R"({"access_token":"<redacted>"})"},
      {"X-Api-Key: k1", "X-Api-Key=<redacted>"},
      {"client_secret=abc", "client_secret=[REDACTED]"},
      {"https://ann:pw@host/x", "https://[REDACTED]@host/x"},
      {R"({"token":"abc"})", R"({"token":"[REDACTED]"})"},
      {"Bearer abcdefghijkl", "Bearer <redacted>"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_application_line(c.in), c.out) << c.in;
}

}  // namespace
