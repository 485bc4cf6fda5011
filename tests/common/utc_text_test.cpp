// RFC 3339 text of instants in nanoseconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "common/utc_text.h"

namespace quenlor {
namespace {

UtcNanos at(std::int64_t nanos) { return UtcNanos(std::chrono::nanoseconds(nanos)); }

// The fraction takes no digits, three, six or nine, the fewest that lose nothing: 250'000 ns gives
// .000250 and 7 ns gives .000000007. An instant before 1970 counts forward from the whole second
// below it, so -1 ends in 59.999999999.
TEST(UtcText, EveryPartAndBothEndsOfTheSpan) {
  struct Case {
    std::int64_t nanos;
    const char* utc;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'709'303'400'000'000'000, "2024-03-01T14:30:00Z"},
      {1'709'303'400'500'000'000, "2024-03-01T14:30:00.500Z"},
      {1'709'303'400'000'250'000, "2024-03-01T14:30:00.000250Z"},
      {1'709'303'400'000'000'007, "2024-03-01T14:30:00.000000007Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {-86'400'000'000'000, "1969-12-31T00:00:00Z"},
      {951'825'599'000'000'000, "2000-02-29T11:59:59Z"},
      {std::numeric_limits<std::int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
      {std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) {
    // Text already in the string must survive the append.
    std::string utc = "at ";
    append_rfc3339_utc(utc, at(c.nanos));
    EXPECT_EQ(utc, std::string("at ") + c.utc) << c.nanos;
    std::string offset(c.utc);
    // The two forms differ only in their ending, so the expected text is made by swapping the Z
    // for +00:00.
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(rfc3339_with_offset(at(c.nanos)), offset) << c.nanos;
  }
}

}  // namespace
}  // namespace quenlor
