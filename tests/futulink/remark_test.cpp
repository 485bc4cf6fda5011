// The bracket order remark: the table of remarks and what they name.
#include <gtest/gtest.h>

#include "futulink/bracket/remark.h"

namespace {

using futulink::BracketRemark;
using futulink::parse_remark;

TEST(ParseRemark, NamesTheRunKeyAndLegOfEveryBracketRemarkAndNothingElse) {
  const struct {
    std::string remark;
    std::optional<BracketRemark> parsed;
  } cases[] = {
      {"quenlor:r7:AAPL:tp:12", BracketRemark{"r7:AAPL", "tp"}},
      {"quenlor:r7:HK.00700:sl:", BracketRemark{"r7:HK.00700", "sl"}},
      {"quenlor:r7:US:AAPL:exit:3", BracketRemark{"r7:US:AAPL", "exit"}},
      {"quenlor:r7:AAPL:entry:intent-7", BracketRemark{"r7:AAPL", "entry"}},
      {"quenlor:r7:AAPL:tp", std::nullopt},
      {"quenlor::AAPL:tp:1", std::nullopt},
      {"quenlor:r7::tp:1", std::nullopt},
      {"quenlor:r7:AAPL:TP:1", std::nullopt},
      // The application's tag with its reason piece names its leg too.
      {"quenlor:r7:AAPL:tp:r1=XY:1", BracketRemark{"r7:AAPL", "tp"}},
      {"quenlor:r7:ES:FUT:sl:r12=sl:intent-9", BracketRemark{"r7:ES:FUT", "sl"}},
      {"quenlor:r7:AAPL:exit:r1=:1", BracketRemark{"r7:AAPL", "exit"}},
      // Only one reason piece, only in that place, only of that form.
      {"quenlor:r7:AAPL:tp:r1=XY:r2=ZZ:1", std::nullopt},
      {"quenlor:r7:AAPL:r1=XY:1", std::nullopt},
      {"quenlor:r7:r1=XY:1", std::nullopt},
      {"quenlor:r7:AAPL:tp:r=XY:1", std::nullopt},
      {"quenlor:r7:AAPL:tp:rx=XY:1", std::nullopt},
      {"quenlor:r7:AAPL:tp:R1=XY:1", std::nullopt},
      // A run key may hold a piece that looks like a reason.
      {"quenlor:r7:r1=XY:tp:1", BracketRemark{"r7:r1=XY", "tp"}},
      {"quenlor:r7", std::nullopt},
      {"quenlor:", std::nullopt},
      {"Quenlor:r7:AAPL:tp:1", std::nullopt},
      {" quenlor:r7:AAPL:tp:1", std::nullopt},
      {"x quenlor:r7:AAPL:tp:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_remark(c.remark), c.parsed) << c.remark;
  }
}

}  // namespace
