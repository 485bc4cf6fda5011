#include "ordano/model/rate_limits.h"

#include <gtest/gtest.h>

namespace ordano::api {
namespace {

struct WindowCase {
  RateLimitHeaders headers;
  std::optional<RateLimitWindow> primary;
};

TEST(ParseRateLimit, PrimaryWindows) {
  const auto window = [](double percent, std::optional<std::int64_t> minutes, std::optional<std::int64_t> resets) {
    return RateLimitWindow{percent, minutes, resets};
  };
  const std::vector<WindowCase> cases = {
      {{}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "0"}}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "0"}, {"x-ordano-primary-window-minutes", "300"}}, window(0, 300, std::nullopt)},
      {{{"x-ordano-primary-used-percent", "0"}, {"x-ordano-primary-window-minutes", "0"}}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "0"}, {"x-ordano-primary-reset-at", "1700000000"}}, window(0, std::nullopt, 1700000000)},
      {{{"x-ordano-primary-used-percent", "12.5"}}, window(12.5, std::nullopt, std::nullopt)},
      {{{"X-ORDANO-PRIMARY-USED-PERCENT", "+1.5e1"}}, window(15, std::nullopt, std::nullopt)},
      {{{"x-ordano-primary-used-percent", " 12.5"}}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "inf"}}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "1e999"}}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "12.5x"}}, std::nullopt},
      {{{"x-ordano-primary-used-percent", "50"}, {"x-ordano-primary-used-percent", "60"}}, window(50, std::nullopt, std::nullopt)},
      {{{"x-ordano-primary-used-percent", "50"}, {"x-ordano-primary-window-minutes", "+60"}, {"x-ordano-primary-reset-at", "9223372036854775808"}},
       window(50, 60, std::nullopt)},
      {{{"x-ordano-primary-used-percent", "50"}, {"x-ordano-primary-window-minutes", "6 0"}}, window(50, std::nullopt, std::nullopt)},
      {{{"x-ordano-primary-used-percent", "50"},
        {"x-ordano-primary-window-minutes", "+-60"},
        {"x-ordano-primary-reset-at", "-+5"}},
       window(50, std::nullopt, std::nullopt)},
  };
  for (const WindowCase& c : cases) {
    const RateLimitSnapshot snapshot = parse_rate_limit(c.headers);
    EXPECT_EQ(snapshot.primary, c.primary) << (c.headers.empty() ? "(none)" : c.headers[0].second);
    EXPECT_FALSE(snapshot.plan_type);
  }
}

TEST(ParseRateLimit, SecondaryWindowAndCredits) {
  const RateLimitSnapshot s = parse_rate_limit({{"x-ordano-secondary-used-percent", "3"},
                                                {"x-ordano-credits-has-credits", "TRUE"},
                                                {"x-ordano-credits-unlimited", "0"}});
  ASSERT_TRUE(s.secondary);
  EXPECT_EQ(s.secondary->used_percent, 3.0);
  ASSERT_TRUE(s.credits);
  EXPECT_TRUE(s.credits->has_credits);
  EXPECT_FALSE(s.credits->unlimited);
  EXPECT_FALSE(s.credits->balance);

  const RateLimitSnapshot spaces = parse_rate_limit(
      {{"x-ordano-credits-has-credits", "1"}, {"x-ordano-credits-unlimited", "false"}, {"x-ordano-credits-balance", "  "}});
  EXPECT_FALSE(spaces.credits->balance) << "a balance of spaces is none";
  const RateLimitSnapshot balance = parse_rate_limit(
      {{"x-ordano-credits-has-credits", "1"}, {"x-ordano-credits-unlimited", "true"}, {"x-ordano-credits-balance", " 12.50 "}});
  EXPECT_EQ(balance.credits->balance, "12.50");
  EXPECT_FALSE(parse_rate_limit({{"x-ordano-credits-has-credits", "1"}}).credits) << "without unlimited, no credits";
  EXPECT_FALSE(parse_rate_limit({{"x-ordano-credits-has-credits", "yes"}, {"x-ordano-credits-unlimited", "1"}}).credits);
  EXPECT_FALSE(parse_rate_limit({{"x-ordano-credits-has-credits", "1"}, {"x-ordano-credits-unlimited", "1"},
                                 {"x-ordano-credits-balance", "caf\xC3\xA9"}})
                   .credits->balance)
      << "a value beyond visible ASCII counts as absent";
}

}  // namespace
}  // namespace ordano::api
