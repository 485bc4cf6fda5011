/*
 * Runs the URL helpers against tables of inputs and expected results: percent-encoding, filling
 * the `{}` places of a path, a base URL read from the environment, parsing into scheme, host and
 * port, and the loopback check. The loopback test passes is_loopback_host the host that parse_url
 * returned, not raw text, so it covers the two together. The base URL test works through one
 * process-wide environment variable, which it sets or removes before each call and removes at the
 * end.
 */
#include "common/http/url.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

namespace {

using namespace quenlor::http;

TEST(EncodePathSegment, KeepsOnlyUnreservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A dot stays as it is in brk.b and ..a, but a segment made of nothing but dots has each one
  // written as %2E. Text outside ASCII is escaped byte by byte, so the two bytes C3 A9 give
  // %C3%A9.
  for (const Case& c : {Case{"A/B C?", "A%2FB%20C%3F"}, Case{"BRK-B", "BRK-B"}, Case{"brk.b", "brk.b"},
                        Case{"ES=F", "ES%3DF"}, Case{"a#b&c%d+e", "a%23b%26c%25d%2Be"}, Case{"~_", "~_"},
                        Case{"\xC3\xA9", "%C3%A9"}, Case{"..", "%2E%2E"}, Case{".", "%2E"}, Case{"...", "%2E%2E%2E"},
                        Case{"..a", "..a"}, Case{"", ""}}) {
    EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
  }
  // A space becomes %20 here, not the plus sign that WebUrl::append_query_pair writes.
  EXPECT_EQ(encode_query_component("a b/.."), "a%20b%2F..");
}

TEST(UrlWithSegments, EncodesEachPlaceAndChecksTheCount) {
  // The slash inside the value is escaped before it goes in, so "A/B C?" stays one path segment.
  EXPECT_EQ(url_with_segments("https://h", "/api/v1/symbols/{}/fundamental", {"A/B C?"}),
            "https://h/api/v1/symbols/A%2FB%20C%3F/fundamental");
  EXPECT_EQ(url_with_segments("https://h", "/a/{}/{}", {"x", ".."}), "https://h/a/x/%2E%2E");
  // Too few values and too many both throw.
  EXPECT_THROW(url_with_segments("https://h", "/a/{}", {}), std::invalid_argument);
  EXPECT_THROW(url_with_segments("https://h", "/a", {"x"}), std::invalid_argument);
}

TEST(BaseUrlSetting, TrimsBlanksAndTrailingSlashes) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  };
  // Blanks go first, then trailing slashes, in one pass: " / " becomes "/" and then empty, which
  // selects the default, while "/ /" loses its last slash and keeps the blank this uncovers.
  for (const Case& c : {Case{nullptr, "https://default"}, Case{"", "https://default"},
                        Case{"   ", "https://default"}, Case{" / ", "https://default"},
                        Case{" https://x.example// ", "https://x.example"}, Case{"/ /", "/ "},
                        Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
                        Case{"\xff\xfe", "https://default"}}) {
    if (c.value == nullptr) {
      unsetenv("QUENLOR_TEST_BASE_URL");
    } else {
      // The last argument overwrites the previous row's value; with 0 the first value set would
      // stay for later rows.
      setenv("QUENLOR_TEST_BASE_URL", c.value, 1);
    }
    EXPECT_EQ(base_url_setting("QUENLOR_TEST_BASE_URL", "https://default"), c.expected)
        << (c.value ? c.value : "(unset)");
  }
  unsetenv("QUENLOR_TEST_BASE_URL");
}

TEST(ParseUrl, ReadsSchemeHostAndPort) {
  const auto a = parse_url("HTTPS://Data.Example.com/api?x=1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "data.example.com");
  EXPECT_EQ(a->port, 443);
  // The port 443 came from the scheme, so authority() leaves it out.
  EXPECT_FALSE(a->explicit_port);
  EXPECT_EQ(a->authority(), "data.example.com");

  const auto b = parse_url("http://user:pw@127.0.0.1:8080/x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->port, 8080);
  EXPECT_TRUE(b->has_userinfo);
  EXPECT_EQ(b->authority(), "127.0.0.1:8080");
  // Only the port differs here; in the next check only the path and the user part differ, and the
  // origin is the same.
  EXPECT_FALSE(b->same_origin(*parse_url("http://127.0.0.1:8081/x")));
  EXPECT_TRUE(b->same_origin(*parse_url("http://127.0.0.1:8080/y")));

  for (const char* bad : {"ftp://h/x", "file:///etc/passwd", "not a url", "/relative/path", "http://", ""}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

// The host judged must be the host connected to, whatever form the URL uses.
TEST(IsLoopbackHost, AcceptsOnlyLoopbackAddresses) {
  struct Case {
    const char* url;
    bool loopback;
  };
  // 127.1 and 0x7f000001 are other spellings of 127.0.0.1. Before an @ the address is only user
  // information, and the host is what follows.
  for (const Case& c : {Case{"http://localhost:1/", true}, Case{"http://LOCALHOST/", true},
                        Case{"http://127.0.0.1/", true}, Case{"http://127.255.3.4/", true},
                        Case{"http://[::1]:8/", true}, Case{"http://127.1/", true},
                        Case{"http://0x7f000001/", true}, Case{"http://0.0.0.0/", false},
                        Case{"http://10.0.0.1/", false}, Case{"http://localhost.evil.example/", false},
                        Case{"http://127.0.0.1.evil.example/", false}, Case{"http://127.0.0.1@evil.example/", false},
                        Case{"http://[::ffff:8.8.8.8]/", false}, Case{"http://example.com/", false}}) {
    const auto parts = parse_url(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(is_loopback_host(parts->host), c.loopback) << c.url << " host " << parts->host;
  }
}

}  // namespace
