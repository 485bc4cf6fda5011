// The order in which a bar request tries its market-data providers.
#include "app/provider_selection/provider_attempts.h"

#include <gtest/gtest.h>

namespace {

using namespace quenlor::app::provider_selection;
using Choices = std::vector<ProviderChoice>;
// A table of requests goes through provider_attempts, which answers with either an ordered list of
// providers or an error text; describe turns both into one string so that they can be compared and
// printed. The other tests cover the names of the choices and the reordering that moves Futu to
// the front.
constexpr auto Tws = ProviderChoice::Tws;
constexpr auto Futu = ProviderChoice::Futu;
constexpr auto Vesko = ProviderChoice::Vesko;

// One request and its answer. A null requested means that no provider was named, and expected
// holds either the list or the bare error text.
struct Row {
  std::optional<std::string_view> requested;
  bool intraday, hk, tws, futu;
  std::variant<Choices, std::string> expected;
};

// The "error " prefix keeps a refusal from ever being equal to a list of names.
std::string describe(const ProviderAttempts& got) {
  if (auto* error = std::get_if<std::string>(&got)) return "error " + *error;
  std::string out;
  for (auto c : std::get<Choices>(got)) out += std::string(debug_name(c)) + " ";
  return out;
}

TEST(ProviderAttempts, TheListsWithoutAnExplicitBroker) {
  const std::string intraday_error(kIntradayNeedsBroker);
  // Two things to read from the rows: Vesko appears in no intraday list, and hk swaps the brokers
  // there, so with both connected the order is Tws, Futu without hk and Futu, Tws with it. A
  // broker named outright is returned even when its flag is false, as " TWS " shows.
  const Row rows[] = {
      // The nine rows of the rule, hk on and off where it plays no part.
      {std::nullopt, false, false, false, false, Choices{Vesko}},
      {std::nullopt, false, true, true, false, Choices{Vesko, Tws}},
      {std::nullopt, false, false, false, true, Choices{Vesko, Futu}},
      {std::nullopt, false, true, true, true, Choices{Vesko, Tws, Futu}},
      {std::nullopt, true, false, true, true, Choices{Tws, Futu}},
      {std::nullopt, true, true, true, true, Choices{Futu, Tws}},
      {std::nullopt, true, true, true, false, Choices{Tws}},
      {std::nullopt, true, false, false, true, Choices{Futu}},
      {std::nullopt, true, true, false, false, intraday_error},
      // Named providers.
      {" TWS ", true, false, false, false, Choices{Tws}},
      {"futu", false, false, false, false, Choices{Futu}},
      {"YAHOO", false, false, true, true, Choices{Vesko, Tws, Futu}},
      {"auto", false, false, true, true, Choices{Vesko, Tws, Futu}},
      {"vesko", true, false, false, true, Choices{Futu}},
      {"vesko", true, false, false, false, intraday_error},
      {"   ", false, false, true, false, Choices{Vesko, Tws}},
      {" Kraken ", false, false, true, true, std::string("Unsupported provider: kraken")},
      {"\u00a0tws\u2003", false, false, false, false, Choices{Tws}},
  };
  for (const Row& row : rows) {
    ProviderAttemptRequest request{row.requested, row.intraday, row.hk, row.tws, row.futu};
    const auto got = provider_attempts(request);
    const std::string expected =
        std::holds_alternative<std::string>(row.expected) ? "error " + std::get<std::string>(row.expected)
                                                          : describe(std::get<Choices>(row.expected));
    EXPECT_EQ(describe(got), expected) << (row.requested ? std::string(*row.requested) : "none") << " intraday "
                                       << row.intraday << " hk " << row.hk << " tws " << row.tws << " futu "
                                       << row.futu;
  }
}

TEST(ProviderAttempts, NamesOfTheChoices) {
  EXPECT_EQ(debug_name(Tws), "Tws");
  EXPECT_EQ(source_name(Futu), "futu");
  EXPECT_EQ(source_name(Vesko), "vesko");
}

TEST(ProviderAttempts, TheLiveOrderPutsFutuFirstAndKeepsTheRest) {
  // The others keep their order: Vesko, Tws, Futu becomes Futu, Vesko, Tws. Swapping the first and
  // last entries would give Futu, Tws, Vesko and fail.
  Choices list{Vesko, Tws, Futu};
  prioritize_futu_provider(list);
  EXPECT_EQ(list, (Choices{Futu, Vesko, Tws}));
  // Futu is moved, never added, when the list lacks it.
  Choices kept{Tws, Vesko};
  prioritize_futu_provider(kept);
  EXPECT_EQ(kept, (Choices{Tws, Vesko}));
  Choices one{Tws};
  prioritize_futu_provider(one);
  EXPECT_EQ(one, (Choices{Tws}));
  Choices none;
  prioritize_futu_provider(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
