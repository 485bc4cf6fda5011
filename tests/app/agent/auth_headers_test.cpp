// The request headers of agent model requests.
#include <gtest/gtest.h>

#include "app/account/auth_manager.h"
#include "app/account/auth_headers.h"

namespace quenlor::app {
namespace {

using Headers = std::map<std::string, std::string>;

// Checks the headers built from an email and an access token for agent model requests. The latest
// published token is shared by the whole process and looked up at each call, so it can change the
// headers of an object made earlier. Each test therefore clears it first.
TEST(QuenlorAuthHeadersTest, BaseHeadersAndTheConversationsOwn) {
  clear_latest_access_token();
  const QuenlorAuthHeaders headers("ann@example.com", "tok-1");
  EXPECT_EQ(headers.headers(), (Headers{{"Authorization", "Bearer tok-1"}, {"X-Quenlor-Email", "ann@example.com"}}));
  EXPECT_EQ(headers.headers_for_request(nullptr), headers.headers());
  // The 0 and the -1 are sent as they are, not left out as unset values.
  ordano::RequestAuthContext context{"sess-1", 0, -1};
  EXPECT_EQ(headers.headers_for_request(&context),
            (Headers{{"Authorization", "Bearer tok-1"},
                     {"X-Quenlor-Email", "ann@example.com"},
                     {"X-Quenlor-Session-Id", "sess-1"},
                     {"X-Quenlor-Turn-Index", "-1"},
                     {"X-Quenlor-New-Messages", "0"}}));
  // The description may name the user but must not contain the token.
  EXPECT_EQ(headers.describe().find("tok-1"), std::string::npos);
  EXPECT_NE(headers.describe().find("ann@example.com"), std::string::npos);
}

TEST(QuenlorAuthHeadersTest, ALaterTokenOfTheSameEmailIsUsed) {
  clear_latest_access_token();
  const QuenlorAuthHeaders headers("ann@example.com", "tok-1");
  // A token published for another email leaves Ann's headers alone.
  publish_access_token("bob@example.com", "tok-bob");
  EXPECT_EQ(headers.headers().at("Authorization"), "Bearer tok-1");
  publish_access_token("ann@example.com", "tok-2");
  EXPECT_EQ(headers.headers().at("Authorization"), "Bearer tok-2");
  // Keeps tok-2 from outliving this test.
  clear_latest_access_token();
}

TEST(QuenlorAuthHeadersTest, InstallingReplacesTheProcessDelegate) {
  clear_latest_access_token();
  install_quenlor_auth_headers(AuthContext{"tok-a", "u-a", "a@example.com", 0});
  install_quenlor_auth_headers(AuthContext{"tok-b", "u-b", "b@example.com", 0});
  const auto delegate = ordano::get_global_request_auth_delegate();
  // Stops the test here if no delegate is installed, as the next line dereferences it.
  ASSERT_TRUE(delegate);
  EXPECT_EQ(delegate->headers(), (Headers{{"Authorization", "Bearer tok-b"}, {"X-Quenlor-Email", "b@example.com"}}));
}

}  // namespace
}  // namespace quenlor::app
