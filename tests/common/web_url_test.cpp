// Web URLs as browsers read them: normalisation, the faults the parser
// names, the scheme change, and form-encoded query pairs.
#include "common/http/web_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quenlor::http::WebUrl;

// One row of the parsing table: exactly one of `serialized` and `why` is set, and a null
// `serialized` sends the row down the failure branch.
struct UrlCase {
  const char* input;
  const char* serialized;  // null: the parse fails with `why`
  const char* why;
};

TEST(WebUrl, ParsesAndSerializesAsBrowsersDo) {
  const UrlCase cases[] = {
      {"HTTP://Example.COM:80/a/./b/../c?x=1#f", "http://example.com/a/c?x=1#f", nullptr},
      {"https://example.com", "https://example.com/", nullptr},
      {"https://example.com:8443/", "https://example.com:8443/", nullptr},
      {"http://0x7f.1/", "http://127.0.0.1/", nullptr},
      {"http://2130706433/", "http://127.0.0.1/", nullptr},
      {"http://[0:0:0:0:0:0:0:1]:8080/x", "http://[::1]:8080/x", nullptr},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", nullptr},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", nullptr},
      {"https://B\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/", nullptr},
      {"http:\\\\h\\a\\b", "http://h/a/b", nullptr},
      {"  https://h/a b?c d#e f\n", "https://h/a%20b?c%20d#e%20f", nullptr},
      {"https://user:pa ss@h/", "https://user:pa%20ss@h/", nullptr},
      {"https://h/%2e%2E/x", "https://h/x", nullptr},
      {"mailto:a@b.c", "mailto:a@b.c", nullptr},
      {"javascript:alert(1)", "javascript:alert(1)", nullptr},
      {"file:///etc/hosts", "file:///etc/hosts", nullptr},
      {"ftp://h/f", "ftp://h/f", nullptr},
      {"example.com/a", nullptr, "relative URL without a base"},
      {"/html/?x=1", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"http://", nullptr, "empty host"},
      {"https://h:99999/", nullptr, "invalid port number"},
      {"https://h:8a/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://a<b/", nullptr, "invalid domain character"},
      // An ACE label is checked as one whatever the case of its prefix.
      {"http://xn--/", nullptr, "invalid international domain name"},
      {"HTTP:xN--", nullptr, "invalid international domain name"},
      {"http://a.Xn--/", nullptr, "invalid international domain name"},
      {"http://Xn--Bcher-KVA.de/", "http://xn--bcher-kva.de/", nullptr},
  };
  for (const UrlCase& c : cases) {
    std::string why;
    const auto url = WebUrl::parse(c.input, &why);
    if (c.serialized != nullptr) {
      // A failed parse must end the test here, because the next line reads through `url`.
      ASSERT_TRUE(url) << c.input << ": " << why;
      EXPECT_EQ(url->serialize(), c.serialized) << c.input;
    } else {
      // The message is built only if the check fails, which means `url` holds a value, so
      // serialize() is not called on an empty result.
      EXPECT_FALSE(url) << c.input << " parsed as " << url->serialize();
      EXPECT_EQ(why, c.why) << c.input;
    }
  }
}

TEST(WebUrl, RelativeReferencesResolveAgainstTheBase) {
  // Surplus ".." steps stop at the root. An empty reference keeps the base's query but drops its
  // fragment, and "?r=2" replaces the query while keeping the path. "https:c" repeats the base's
  // scheme and is read as the relative path c, whereas "1a:b" cannot start with a scheme, as a
  // scheme begins with a letter, and becomes a path segment. An opaque base such as mailto: takes
  // a bare fragment or a full URL, but no relative path.
  const struct {
    const char* base;
    const char* input;
    const char* resolved;  // null: the parse fails with `why`
    const char* why;
  } cases[] = {
      {"https://x.org/blog/post/page.html?q=1#top", "img/a.png", "https://x.org/blog/post/img/a.png", nullptr},
      {"https://x.org/blog/post/", "../img/a.png", "https://x.org/blog/img/a.png", nullptr},
      {"https://x.org/a/b", "../../../../c", "https://x.org/c", nullptr},
      {"https://x.org/a/b", "./", "https://x.org/a/", nullptr},
      {"https://x.org/a/b", "/root.png", "https://x.org/root.png", nullptr},
      {"https://u:p@x.org:8443/a/b", "/c", "https://u:p@x.org:8443/c", nullptr},
      {"https://x.org/a/b?q=1", "?r=2", "https://x.org/a/b?r=2", nullptr},
      {"https://x.org/a/b?q=1#f", "#g", "https://x.org/a/b?q=1#g", nullptr},
      {"https://x.org/a/b?q=1#f", "", "https://x.org/a/b?q=1", nullptr},
      {"https://x.org/a/b", "//cdn.example.com/i.png", "https://cdn.example.com/i.png", nullptr},
      {"https://x.org/a/b", "\\\\cdn.example.com\\i.png", "https://cdn.example.com/i.png", nullptr},
      {"https://x.org/a/b", "http://Other.ORG:80/z", "http://other.org/z", nullptr},
      {"https://x.org/a/b", "https:c", "https://x.org/a/c", nullptr},
      {"https://x.org/a/b", "https:/c", "https://x.org/c", nullptr},
      {"https://x.org/a/b", "  c d\t\n ", "https://x.org/a/c%20d", nullptr},
      {"https://x.org/a/b", "mailto:me@x.org", "mailto:me@x.org", nullptr},
      {"https://x.org/a/b", "1a:b", "https://x.org/a/1a:b", nullptr},
      {"https://x.org/", "//", nullptr, "empty host"},
      {"https://x.org/", "https://", nullptr, "empty host"},
      {"https://x.org/", "//h:99999/", nullptr, "invalid port number"},
      {"mailto:a@b.c", "#x", "mailto:a@b.c#x", nullptr},
      {"mailto:a@b.c", "x", nullptr, "relative URL with an opaque base"},
      {"foo://h/a/b", "c", "foo://h/a/c", nullptr},
  };
  for (const auto& c : cases) {
    // The reason argument is optional; a base that fails to parse is an error in the table itself.
    const auto base = WebUrl::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    std::string why;
    const auto url = WebUrl::parse(c.input, *base, &why);
    if (c.resolved != nullptr) {
      ASSERT_TRUE(url) << c.base << " + " << c.input << ": " << why;
      EXPECT_EQ(url->serialize(), c.resolved) << c.base << " + " << c.input;
    } else {
      EXPECT_FALSE(url) << c.input << " resolved to " << url->serialize();
      EXPECT_EQ(why, c.why) << c.input;
    }
  }
}

TEST(WebUrl, HostTextIsWhatDomainListsCompare) {
  // Hosts come back in lower case, so a domain list can be compared with them directly; an IPv6
  // host keeps its brackets.
  EXPECT_EQ(WebUrl::parse("https://WWW.Example.COM/")->host(), "www.example.com");
  EXPECT_EQ(WebUrl::parse("http://[::1]:3/")->host(), "[::1]");
  EXPECT_EQ(WebUrl::parse("file:///x")->host(), "");
  EXPECT_FALSE(WebUrl::parse("mailto:x")->has_host());
}

TEST(WebUrl, SchemeChangeKeepsEverythingButADefaultPort) {
  // 443 is not the default port of http, so parsing keeps it. Once the scheme is https it is the
  // default and disappears from the text.
  auto url = WebUrl::parse("http://h:443/p?q#f");
  ASSERT_TRUE(url->set_scheme("https"));
  EXPECT_EQ(url->serialize(), "https://h/p?q#f");
  url = WebUrl::parse("http://h:8080/");
  ASSERT_TRUE(url->set_scheme("https"));
  EXPECT_EQ(url->serialize(), "https://h:8080/");
  // Special and other schemes do not trade places.
  url = WebUrl::parse("mailto:x");
  // A refused change returns false and leaves the URL as it was.
  EXPECT_FALSE(url->set_scheme("https"));
  EXPECT_EQ(url->serialize(), "mailto:x");
}

TEST(WebUrl, QueryPairsAreAppendedInFormEncoding) {
  auto url = WebUrl::parse("https://h/html/?x=1");
  // The pair joins an existing query with "&"; the URL without a query below gets a "?" first.
  url->append_query_pair("q", "a b");
  EXPECT_EQ(url->serialize(), "https://h/html/?x=1&q=a+b");
  url = WebUrl::parse("https://h/html/");
  // Since a space is written as a plus sign, a real plus must become %2B to be told apart. The
  // tilde is escaped here, though encode_path_segment keeps it.
  url->append_query_pair("q", "\xC3\xBC&=*-._~+");
  EXPECT_EQ(url->serialize(), "https://h/html/?q=%C3%BC%26%3D*-._%7E%2B");
}

TEST(WebUrl, FormPairsDecodePlusPercentAndBadBytes) {
  // The text is cut at "&" alone and HTML entities are not decoded, so "&amp;rut=1" yields the key
  // "amp;rut". The empty piece between the two ampersands is skipped, which leaves five pairs out
  // of six pieces.
  const auto pairs = quenlor::http::parse_form_pairs("uddg=https%3A%2F%2Fx.com%2F&amp;rut=1&&a+b=c%20d&k&bad=%FF");
  // The checks below index up to pairs[4], so a wrong count has to stop the test.
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"uddg", "https://x.com/"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"amp;rut", "1"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"a b", "c d"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"k", ""}));
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"bad", "\xEF\xBF\xBD"}));
  // %4a is J; an escape with bad digits and a lone percent sign at the end stay as they are.
  EXPECT_EQ(quenlor::http::percent_decode("%4a%zz%"), "J%zz%");
}

}  // namespace
