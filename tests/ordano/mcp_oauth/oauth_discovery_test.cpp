/*
 * Covers OAuth discovery from the bottom up: deriving candidate paths from a server path, swapping
 * a path inside a URL, reading a metadata document, and finally the probe that combines them. The
 * probe tests run against fake servers and check the answer together with the number of requests,
 * since the probe must stop at the first usable document and otherwise try each candidate.
 * Unusable replies and unreachable servers mean "no", while a malformed URL throws.
 */
#include "ordano/mcp/oauth_discovery.h"

#include <gtest/gtest.h>

#include "support/fake_http_server.h"

namespace ordano::mcp {
namespace {

using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

constexpr char kBoth[] = R"({"authorization_endpoint":"https://a/authorize","token_endpoint":"https://a/token"})";

TEST(OAuthDiscoveryPaths, CandidatesInOrderWithoutRepeats) {
  struct Case {
    std::string path;
    std::vector<std::string> paths;
  };
  // Outer slashes are trimmed first, so `//a/b//` becomes `a/b` and gives the suffixed, the
  // prefixed and the root path. If nothing is left, only the root remains. When the path is itself
  // the well-known one, the first two candidates are the same string and one is dropped, leaving
  // two. Spaces are kept.
  const Case cases[] = {
      {"/mcp/",
       {"/.well-known/oauth-authorization-server/mcp", "/mcp/.well-known/oauth-authorization-server",
        "/.well-known/oauth-authorization-server"}},
      {"//a/b//",
       {"/.well-known/oauth-authorization-server/a/b", "/a/b/.well-known/oauth-authorization-server",
        "/.well-known/oauth-authorization-server"}},
      {"/", {"/.well-known/oauth-authorization-server"}},
      {"", {"/.well-known/oauth-authorization-server"}},
      {"///", {"/.well-known/oauth-authorization-server"}},
      {"/.well-known/oauth-authorization-server",
       {"/.well-known/oauth-authorization-server/.well-known/oauth-authorization-server",
        "/.well-known/oauth-authorization-server"}},
      {"/ x /", {"/.well-known/oauth-authorization-server/ x ", "/ x /.well-known/oauth-authorization-server",
                 "/.well-known/oauth-authorization-server"}},
  };
  for (const auto& c : cases) EXPECT_EQ(discovery_paths(c.path), c.paths) << c.path;
}

TEST(OAuthDiscoveryPaths, UrlPiecesKeepQueryAndFragment) {
  const auto pieces = split_url("https://h.example:8443/mcp/?tenant=1#top");
  ASSERT_TRUE(pieces.has_value());
  // Only the path is replaced; port, query and fragment stay, so a tenant in the query reaches
  // each candidate.
  EXPECT_EQ(pieces->with_path("/x"), "https://h.example:8443/x?tenant=1#top");
  // A URL without a path reads as `/`, even when a query follows the host directly.
  EXPECT_EQ(split_url("http://h?q")->path, "/");
  EXPECT_EQ(split_url("http://h")->with_path("/p"), "http://h/p");
  EXPECT_FALSE(split_url("not a url").has_value());
  EXPECT_FALSE(split_url("ftp://h/x").has_value());
}

TEST(OAuthDiscoveryMetadataReader, EndpointsNullsAndUnreadableDocuments) {
  // A null endpoint equals a missing one and unknown keys are ignored, so the result matches a
  // default-constructed value.
  EXPECT_EQ(read_discovery_metadata(R"({"token_endpoint":null,"issuer":"x"})"), OAuthDiscoveryMetadata{});
  EXPECT_EQ(read_discovery_metadata(kBoth).token_endpoint, "https://a/token");
  // These throw instead of reading as empty: JSON that is not an object, a repeated key, text
  // after the object, and a truncated object.
  for (const char* bad : {"\"text\"", "1", "null", "true", R"({"token_endpoint":"a","token_endpoint":"b"})",
                          R"({} x)", "{"}) {
    EXPECT_THROW(read_discovery_metadata(bad), McpError) << bad;
  }
}

TEST(OAuthDiscoveryProbe, FirstDocumentWithBothEndpointsAnswersYes) {
  FakeHttpServer server;
  // This 200 reply lacks a token endpoint, so the probe has to move on to the second candidate
  // instead of stopping here.
  server.route("GET", "/.well-known/oauth-authorization-server/mcp",
               FakeReply{.status = 200, .body = R"({"authorization_endpoint":"x"})", .content_type = "application/json"});
  server.route("GET", "/mcp/.well-known/oauth-authorization-server",
               FakeReply{.status = 200, .body = std::string(kBoth), .content_type = "application/json"});
  server.route("GET", "/.well-known/oauth-authorization-server", FakeReply{.status = 200, .body = kBoth});
  EXPECT_TRUE(supports_oauth_login_with_headers(server.url("/mcp/?tenant=7"), {{"X-Team", "blue"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // the third is never asked
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("MCP-Protocol-Version"), "2024-11-05");
    EXPECT_EQ(request.header("X-Team"), "blue");
    // If the query were lost, `find` would return npos and `substr` would throw, which also fails
    // the test.
    EXPECT_EQ(request.target.substr(request.target.find('?')), "?tenant=7");
  }
}

TEST(OAuthDiscoveryProbe, NoDocumentAnswersNo) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  // The 201 case has a complete body and still counts as no, so the status must be 200. The HTML
  // case shows that a parse error rules out one candidate without ending the probe.
  const Case cases[] = {
      {"404", FakeReply{.status = 404}},
      {"201 with both", FakeReply{.status = 201, .body = kBoth}},
      {"204", FakeReply{.status = 204}},
      {"nulls", FakeReply{.status = 200, .body = R"({"authorization_endpoint":null,"token_endpoint":null})"}},
      {"not json", FakeReply{.status = 200, .body = "<html>"}},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    // Each candidate gets the same reply, so none can rescue the answer and all three must be
    // asked.
    for (const auto& path : discovery_paths("/mcp")) server.route("GET", path, c.reply);
    EXPECT_FALSE(supports_oauth_login_with_headers(server.url("/mcp"), {})) << c.name;
    EXPECT_EQ(server.request_count(), 3u) << c.name;
  }
}

TEST(OAuthDiscoveryProbe, ExtraKeysStillCountAndTheRootIsProbedAlone) {
  FakeHttpServer server;
  server.route("GET", "/.well-known/oauth-authorization-server",
               FakeReply{.status = 200, .body = R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t","x":[1]})"});
  // `///` trims to nothing, which leaves the root as the only candidate and explains the single
  // request.
  EXPECT_TRUE(supports_oauth_login_with_headers(server.url("///"), {}));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(OAuthDiscoveryProbe, UnreachableServerIsNoAndABadUrlAnError) {
  std::string url;
  {
    // The inner scope destroys the server but keeps its URL, giving the probe an address where the
    // server no longer answers.
    FakeHttpServer gone;
    url = gone.url("/mcp");
  }
  EXPECT_FALSE(supports_oauth_login_with_headers(url, {}));
  // No request can be formed from this URL, so the caller gets an exception; the status code turns
  // that into Unsupported with a debug line.
  EXPECT_THROW(supports_oauth_login_with_headers("::not a url", {}), McpError);
}

}  // namespace
}  // namespace ordano::mcp
