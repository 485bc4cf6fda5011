#include "common/log/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quenlor::log::names_secret;
using quenlor::log::redact_secrets;

struct RedactCase {
  const char* name;
  std::string input;
  std::string expected;
  friend void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }
};

class RedactSecrets : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactSecrets, ReplacesOnlySecretValues) {
  EXPECT_EQ(redact_secrets(GetParam().input), GetParam().expected);
}

// Every form a secret takes in a log line, and the look-alikes that must stay.
INSTANTIATE_TEST_SUITE_P(
    Table, RedactSecrets,
    ::testing::Values(
        // key=value
        RedactCase{"field", "login ok access_token=abc123 user=ann", "login ok access_token=[REDACTED] user=ann"},
        RedactCase{"quoted_field", R"(x password="a b c" y=1)", R"(x password="[REDACTED]" y=1)"},
        RedactCase{"bare_value_with_escaped_backslash", R"(cmd="login password=p\\w0rd now" n=1)",
                   R"(cmd="login password=[REDACTED] now" n=1)"},
        RedactCase{"quoted_with_escaped_quote", R"(secret="a\"b" z=2)", R"(secret="[REDACTED]" z=2)"},
        RedactCase{"query_string", "GET https://h/p?api_key=k3y&field=pe",
                   "GET https://h/p?api_key=[REDACTED]&field=pe"},
        RedactCase{"camel_case_key", "apiKey=xyz", "apiKey=[REDACTED]"},
        RedactCase{"upper_acronym_key", "APIKey=xyz", "APIKey=[REDACTED]"},
        RedactCase{"plain_key_word", "key=xyz", "key=[REDACTED]"},
        RedactCase{"compound_word", "accesstoken=xyz", "accesstoken=[REDACTED]"},
        RedactCase{"client_secret", "client_secret=s", "client_secret=[REDACTED]"},
        RedactCase{"base64_padding_kept_in_value", "token=YWJj== next=1", "token=[REDACTED] next=1"},
        RedactCase{"spaces_around_equals", "token = abc", "token = [REDACTED]"},
        RedactCase{"field_scheme_and_credential", "authorization=Bearer abcdefghijklmnopqrstuvwxyz user=ann",
                   "authorization=[REDACTED] user=ann"},
        RedactCase{"field_scheme_short_credential", "auth = Basic dXNl x=1", "auth = [REDACTED] x=1"},
        RedactCase{"field_scheme_alone", "authorization=Bearer", "authorization=[REDACTED]"},
        // JSON
        RedactCase{"json", R"({"token": "abc", "n": 1})", R"({"token": "[REDACTED]", "n": 1})"},
        RedactCase{"json_compact", R"({"refresh_token":"r1","id":7})", R"({"refresh_token":"[REDACTED]","id":7})"},
        RedactCase{"json_number_value", R"({"api_key": 12345})", R"({"api_key": [REDACTED]})"},
        RedactCase{"json_null_left", R"({"token": null})", R"({"token": null})"},
        RedactCase{"json_nested_object_keys_judged", R"({"auth": {"password": "p", "user": "u"}})",
                   R"({"auth": {"password": "[REDACTED]", "user": "u"}})"},
        RedactCase{"json_in_quoted_field", R"(body="{\"token\": \"abc\", \"ok\": true}")",
                   R"(body="{\"token\": \"[REDACTED]\", \"ok\": true}")"},
        RedactCase{"json_in_quoted_field_inner_escape", R"(body="{\"token\": \"a\\\"b\", \"ok\": 1}")",
                   R"(body="{\"token\": \"[REDACTED]\", \"ok\": 1}")"},
        RedactCase{"json_text_in_json_in_quoted_field",
                   R"(result="{\"text\":\"{\\\"token\\\":\\\"abc\\\",\\\"n\\\":1}\"}")",
                   R"(result="{\"text\":\"{\\\"token\\\":\\\"[REDACTED]\\\",\\\"n\\\":1}\"}")"},
        RedactCase{"json_text_in_json_in_quoted_field_inner_escape",
                   R"(result="{\"text\":\"{\\\"token\\\":\\\"a\\\\\\\"b\\\",\\\"n\\\":1}\"}")",
                   R"(result="{\"text\":\"{\\\"token\\\":\\\"[REDACTED]\\\",\\\"n\\\":1}\"}")"},
        RedactCase{"single_quoted_keys", R"(error: {'password': 'hunter2', 'api_key': 12345, 'user': 'ann'})",
                   R"(error: {'password': '[REDACTED]', 'api_key': [REDACTED], 'user': 'ann'})"},
        RedactCase{"json_array_of_strings", R"({"api_key": ["sk-1", "sk-2"], "n": 1})",
                   R"({"api_key": ["[REDACTED]", "[REDACTED]"], "n": 1})"},
        RedactCase{"json_header_map_of_lists", R"({"Authorization": ["Basic dXNlcjpwYXNz"], "Accept": ["*/*"]})",
                   R"({"Authorization": ["[REDACTED]"], "Accept": ["*/*"]})"},
        RedactCase{"json_nested_arrays_and_numbers", R"({"secret": [[1, "a,b]"], null, 2.5]})",
                   R"({"secret": [[[REDACTED], "[REDACTED]"], null, [REDACTED]]})"},
        RedactCase{"json_array_in_quoted_field", R"(body="{\"tokens\": 1, \"token\": [\"abc\"]}")",
                   R"(body="{\"tokens\": 1, \"token\": [\"[REDACTED]\"]}")"},
        RedactCase{"indented_json_array_in_quoted_field", R"(body="{\n  \"api_key\": [\n    \"sk-1\",\n    7\n  ]\n}")",
                   R"(body="{\n  \"api_key\": [\n    \"[REDACTED]\",\n    [REDACTED]\n  ]\n}")"},
        RedactCase{"python_list", R"({'password': ['hunter2']})", R"({'password': ['[REDACTED]']})"},
        RedactCase{"json_array_of_objects_keys_judged", R"({"credentials": [{"user": "ann", "password": "p"}]})",
                   R"({"credentials": [{"user": "ann", "password": "[REDACTED]"}]})"},
        RedactCase{"json_array_scalars_before_an_object", R"({"secret": ["a", {"token": "t", "n": 2}], "x": 1})",
                   R"({"secret": ["[REDACTED]", {"token": "[REDACTED]", "n": 2}], "x": 1})"},
        // a secret's name and its value in two members of one object
        RedactCase{"name_value_header",
                   R"([{"name": "Authorization", "value": "Basic dXNlcjpwYXNz"}, {"name": "Accept", "value": "*/*"}])",
                   R"([{"name": "Authorization", "value": "[REDACTED]"}, {"name": "Accept", "value": "*/*"}])"},
        RedactCase{"key_value_tag_any_case", R"([{"Key": "db_password", "Value": "hunter2"}])",
                   R"([{"Key": "[REDACTED]", "Value": "[REDACTED]"}])"},
        RedactCase{"name_value_env_in_quoted_field", R"(env="[{\"name\":\"OPENAI_API_KEY\",\"value\":\"sk-1\"}]")",
                   R"(env="[{\"name\":\"OPENAI_API_KEY\",\"value\":\"[REDACTED]\"}]")"},
        RedactCase{"name_value_number", R"({"name": "pin_secret", "value": 1234})",
                   R"({"name": "pin_secret", "value": [REDACTED]})"},
        RedactCase{"name_value_other_object_kept", R"([{"name": "token"}, {"value": "v"}])",
                   R"([{"name": "token"}, {"value": "v"}])"},
        RedactCase{"name_value_not_secret_kept", R"({"name": "token_count", "value": 5})",
                   R"({"name": "token_count", "value": 5})"},
        RedactCase{"json_authorization_header_value", R"({"Authorization": "Bearer abc"})",
                   R"({"Authorization": "[REDACTED]"})"},
        // headers
        RedactCase{"authorization_bearer_short", "Authorization: Bearer abc", "Authorization: Bearer [REDACTED]"},
        RedactCase{"authorization_basic", "authorization: Basic dXNlcjpwYXNz", "authorization: Basic [REDACTED]"},
        RedactCase{"api_key_header", "X-Api-Key: k-123", "X-Api-Key: [REDACTED]"},
        RedactCase{"cookie_header_whole_value", "Cookie: sid=1; theme=dark", "Cookie: [REDACTED]"},
        RedactCase{"cookie_header_quoted_value", R"(Cookie: sid="abc def"; theme=dark)", "Cookie: [REDACTED]"},
        RedactCase{"digest_authorization", R"(Authorization: Digest username="ann", nonce="n1", response="6629fae4")",
                   "Authorization: Digest [REDACTED]"},
        RedactCase{"header_ends_with_its_quoted_field", R"(headers="Authorization: Bearer abc" n=1)",
                   R"(headers="Authorization: Bearer [REDACTED]" n=1)"},
        RedactCase{"header_quoted_value_in_quoted_field", R"(headers="Cookie: sid=\"abc\"; x=1" n=1)",
                   R"(headers="Cookie: [REDACTED]" n=1)"},
        RedactCase{"header_value_ends_at_line_end", "Authorization: Bearer abc\nAccept: */*",
                   "Authorization: Bearer [REDACTED]\nAccept: */*"},
        RedactCase{"prose_token_colon", "Invalid token: abc def", "Invalid token: [REDACTED]"},
        // URLs' user parts
        RedactCase{"url_user_and_password", "GET url=https://ann:s3cret@data.example/x?y=1",
                   "GET url=https://[REDACTED]@data.example/x?y=1"},
        RedactCase{"url_token_as_user", "clone https://ghp_abc123@git.example/repo.git done",
                   "clone https://[REDACTED]@git.example/repo.git done"},
        RedactCase{"url_at_in_password", "http://u:p@ss@127.0.0.1:8080/api", "http://[REDACTED]@127.0.0.1:8080/api"},
        RedactCase{"url_password_with_sub_delimiters", "url=https://ann:p&ss;w,rd@data.example/x",
                   "url=https://[REDACTED]@data.example/x"},
        RedactCase{"url_password_in_quoted_field", R"(url="http://ann:p'q(1)!$*+=@127.0.0.1:8080/api")",
                   R"(url="http://[REDACTED]@127.0.0.1:8080/api")"},
        RedactCase{"url_at_in_path_kept", "https://data.example/users/@ann", "https://data.example/users/@ann"},
        RedactCase{"url_then_address_kept", "see https://data.example, or ann@example.com",
                   "see https://data.example, or ann@example.com"},
        RedactCase{"url_port_kept", "http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api"},
        // bearer tokens anywhere
        RedactCase{"bearer_12_chars", "sent Bearer abcdefghijkl ok", "sent Bearer [REDACTED] ok"},
        RedactCase{"bearer_jwt", "bearer eyJhbGciOi.eyJzdWIi.sig_-+/= end", "bearer [REDACTED] end"},
        // must not change
        RedactCase{"monkey_key", "monkey=banana", "monkey=banana"},
        RedactCase{"short_bearer_word", "send a Bearer token please", "send a Bearer token please"},
        RedactCase{"bearer_11_chars", "Bearer abcdefghijk", "Bearer abcdefghijk"},
        RedactCase{"bearer_inside_word", "xBearer abcdefghijklmnop", "xBearer abcdefghijklmnop"},
        RedactCase{"token_count", "token_count=42 max_tokens=4096", "token_count=42 max_tokens=4096"},
        RedactCase{"key_id", "key_id=7", "key_id=7"},
        RedactCase{"prose_key_colon", "Unknown key: symbol", "Unknown key: symbol"},
        RedactCase{"api_key_in_two_words", "Invalid API key: sk-proj-abc123", "Invalid API key: [REDACTED]"},
        RedactCase{"api_key_in_two_words_any_case", "using api  Key: k-1 now", "using api  Key: [REDACTED]"},
        RedactCase{"word_ending_in_api_kept", "Unknown rapi key: x", "Unknown rapi key: x"},
        RedactCase{"json_monkey", R"({"monkey": "x"})", R"({"monkey": "x"})"},
        RedactCase{"single_quoted_monkey", R"({'monkey': 'x', 'token_count': 3})",
                   R"({'monkey': 'x', 'token_count': 3})"},
        RedactCase{"url_scheme_colon", "https://data.example/api/v1", "https://data.example/api/v1"},
        RedactCase{"time_of_day", "at 12:30:00 calendar=XNYS", "at 12:30:00 calendar=XNYS"},
        RedactCase{"empty_value", "token= next=1", "token= next=1"},
        RedactCase{"email_header_kept", "X-Quenlor-Email: a@b.c", "X-Quenlor-Email: a@b.c"},
        // text that was redacted once stays as it is
        RedactCase{"already_redacted", "token=[REDACTED] Authorization: Bearer [REDACTED]",
                   "token=[REDACTED] Authorization: Bearer [REDACTED]"},
        RedactCase{"json_marker_any_case_kept", R"({"access_token":"[redacted]","password":"[Redacted]"})",
                   R"({"access_token":"[redacted]","password":"[Redacted]"})"},
        RedactCase{"json_marker_inside_longer_value", R"({"token":"[redacted]x"})", R"({"token":"[REDACTED]"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamesSecret, JudgesTheLastWordOfTheKey) {
  for (const char* key : {"token", "access_token", "accessToken", "X-Api-Key", "api-key", "apikey", "password",
                          "db_password", "passwd", "client_secret", "Authorization", "Proxy-Authorization",
                          "Set-Cookie", "basic_auth", "refresh-token", "credentials"}) {
    EXPECT_TRUE(names_secret(key)) << key;
  }
  for (const char* key : {"monkey", "keys", "tokens", "token_count", "max_tokens", "key_id", "secretary",
                          "password_hash", "author", "email", "", "-_-"}) {
    EXPECT_FALSE(names_secret(key)) << key;
  }
}

// Many secret keys, each opening an array that an object far down the line
// ends: each byte is looked at a bounded number of times, so such a line
// costs no more than its length.
TEST(RedactSecrets, ManyOpenSecretArraysBeforeAnObject) {
  std::string line;
  for (int i = 0; i < 50000; ++i) line += "token=[1 ";
  line += R"({"n": 2})";
  const std::string out = redact_secrets(line);
  EXPECT_EQ(out.find('1'), std::string::npos);
  EXPECT_NE(out.find(R"({"n": 2})"), std::string::npos);
}

// Objects that name a secret, none of them closed: each byte is searched
// for the object's end once, so such a line costs no more than its length.
TEST(RedactSecrets, ManyUnclosedObjectsNamingSecrets) {
  std::string line;
  for (int i = 0; i < 50000; ++i) line += R"({"name": "token", "value": "v1", )";
  const std::string out = redact_secrets(line);
  EXPECT_EQ(out.find("v1"), std::string::npos);
}

TEST(RedactSecrets, HandlesUnterminatedQuotedValue) {
  EXPECT_EQ(redact_secrets(R"(token="abc)"), R"(token="[REDACTED])");
  EXPECT_EQ(redact_secrets(R"(x token=)"), R"(x token=)");
}

}  // namespace
