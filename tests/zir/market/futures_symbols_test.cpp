/*
 * Pins down which texts count as futures symbols and what each one parses to: the continuous forms
 * ROOT=Cn, ROOT=F and ROOTmain, and the dated form of a month letter with a two-digit year. The
 * larger tests are tables of literal inputs run through one parser, with SCOPED_TRACE naming the
 * row that failed. The rest call helpers that take a Ticker or raw text and check which form they
 * recognise and which root they give back.
 */
#include <gtest/gtest.h>

#include "zir/market/futures_symbols.h"

namespace zir {
namespace {

TEST(ContinuousSymbol, ParsesAndPrintsBack) {
  struct Case {
    const char* text;
    std::optional<ContinuousSymbol> expected;
    const char* shown;  // the text form of the parsed symbol
  };
  // The number after C is decimal with leading zeros ignored, so C007 gives 7, and 255 is the
  // largest value here. F and main both stand for number 0, which is why "ES=F" prints as "ES=C0"
  // and not as it was typed.
  const Case cases[] = {
      {"ES=C1", ContinuousSymbol{"ES", std::nullopt, 1}, "ES=C1"},
      {"  es = c2  ", ContinuousSymbol{"ES", std::nullopt, 2}, "ES=C2"},
      {"ES=F", ContinuousSymbol{"ES", std::nullopt, 0}, "ES=C0"},
      {"es=f", ContinuousSymbol{"ES", std::nullopt, 0}, "ES=C0"},
      {"ESmain", ContinuousSymbol{"ES", std::nullopt, 0}, "ES=C0"},
      {"HSImain.hk", ContinuousSymbol{"HSI", "HK", 0}, "HSI=C0.HK"},
      {"HSImain.HK", ContinuousSymbol{"HSI", "HK", 0}, "HSI=C0.HK"},
      {"HSI=C1.HK", ContinuousSymbol{"HSI", "HK", 1}, "HSI=C1.HK"},
      {"HSI=F.HK", ContinuousSymbol{"HSI", "HK", 0}, "HSI=C0.HK"},
      {"NK=C3.jp", ContinuousSymbol{"NK", "JP", 3}, "NK=C3.JP"},
      {"ES=C007", ContinuousSymbol{"ES", std::nullopt, 7}, "ES=C7"},
      {"ES=C255", ContinuousSymbol{"ES", std::nullopt, 255}, "ES=C255"},
      {"ABCDEFGHIJKLMNOP=C1", ContinuousSymbol{"ABCDEFGHIJKLMNOP", std::nullopt, 1}, "ABCDEFGHIJKLMNOP=C1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ContinuousSymbol> parsed = ContinuousSymbol::parse(c.text);
    // Every row expects a value, so passing this assertion means the optional is filled before it
    // is dereferenced below; ASSERT_EQ leaves the test otherwise.
    ASSERT_EQ(parsed, c.expected);
    EXPECT_EQ(parsed->to_string(), c.shown);
    EXPECT_EQ(ContinuousSymbol::parse(parsed->to_string()), parsed);  // the text form reads back
  }
}

TEST(ContinuousSymbol, RefusesTextsOutsideTheGrammar) {
  // C256 is one past the top of the range, and the twenty nines do not fit in 64 bits, so an
  // overflowing number has to be refused and not wrapped into range. H26 is a dated contract,
  // which this parser leaves to parse_dated_future.
  const char* const texts[] = {
      "",      "   ",     "ES",      "main",   "ES=C",  "ES=C256", "ES=C99999999999999999999", "ES=C+1",
      "ES=H26", "ES=C1.US", "E-S=C1", "E.S=C1", "=C1",   "ES=",     "ES=C1x",                   "ES=FF",
      "ABCDEFGHIJKLMNOPQ=C1",  // a root of 17 characters
      "\xE6\x97\xA5main",      // a root that is not ASCII
      "x\xE6\x97\xA5" "ain",   // the fourth byte from the end inside a character
      "\xE6\x97\xA5",          // shorter than "main" and multi-byte
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ContinuousSymbol::parse(text).has_value());
  }
}

TEST(ContinuousSymbol, OfEveryTickerForm) {
  EXPECT_EQ(continuous_symbol_of(Ticker::symbol("ES=C1")), (ContinuousSymbol{"ES", std::nullopt, 1}));
  EXPECT_EQ(continuous_symbol_of(Ticker::custom("NQmain")), (ContinuousSymbol{"NQ", std::nullopt, 0}));
  // The root comes from the contract's symbol field. Its exchange field does not fill the parsed
  // exchange, which stays empty.
  EXPECT_EQ(continuous_symbol_of(Ticker(IbContract{"CL=F", 0, "FUT", "NYMEX", "USD", std::nullopt})),
            (ContinuousSymbol{"CL", std::nullopt, 0}));
  // A Futu security is read by its code, not its "HK.<code>" text form.
  EXPECT_EQ(continuous_symbol_of(Ticker(FutuSecurity{FutuMarket::HK, "HSImain", std::nullopt})),
            (ContinuousSymbol{"HSI", std::nullopt, 0}));
  EXPECT_FALSE(continuous_symbol_of(Ticker::symbol("AAPL")).has_value());
}

TEST(ValidRoot, TrimsUpperCasesAndBounds) {
  EXPECT_EQ(valid_root(" es "), "ES");
  EXPECT_EQ(valid_root("m2k"), "M2K");
  // Sixteen characters is the longest root; the next line adds one more and is refused.
  EXPECT_EQ(valid_root("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMNOP");
  EXPECT_FALSE(valid_root("ABCDEFGHIJKLMNOPQ").has_value());
  EXPECT_FALSE(valid_root("").has_value());
  EXPECT_FALSE(valid_root("E S").has_value());
  EXPECT_FALSE(valid_root("ES.").has_value());
}

TEST(DatedFuture, Parses) {
  struct Case {
    const char* text;
    std::optional<DatedFuture> expected;
  };
  // The two-digit year counts from 2000, so 00 is 2000 and 99 is 2099. An accepted suffix such as
  // .HK is checked and then dropped, as the result holds just root, month and year. "ES=F" fails
  // even though F is the January letter, because no year follows it.
  const Case cases[] = {
      {"es=h25", DatedFuture{"ES", 3, 2025}},
      {"  NQ = z24  ", DatedFuture{"NQ", 12, 2024}},
      {"HSI=F26.HK", DatedFuture{"HSI", 1, 2026}},
      {"CL=G00", DatedFuture{"CL", 2, 2000}},
      {"ZB=U99.cn", DatedFuture{"ZB", 9, 2099}},
      {"ES=H25.XX", std::nullopt},
      {"ES=F", std::nullopt},
      {"ES=H2025", std::nullopt},
      {"ES=H5", std::nullopt},
      {"ES=A25", std::nullopt},
      {"E-S=H25", std::nullopt},
      {"=H25", std::nullopt},
      {"ES=", std::nullopt},
      {"ES", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dated_future(c.text), c.expected);
  }
}

TEST(DatedFuture, EveryMonthCode) {
  // The position in this string is the month: F at index 0 is month 1 and Z at index 11 is month
  // 12. For month 6 the loop reads index 5, M, and builds "ES=M30".
  const char codes[] = "FGHJKMNQUVXZ";
  for (unsigned month = 1; month <= 12; ++month) {
    // The first operand must be a std::string; adding a char to the bare literal would be pointer
    // arithmetic.
    const std::string text = std::string("ES=") + codes[month - 1] + "30";
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_dated_future(text), (DatedFuture{"ES", month, 2030}));
  }
}

TEST(FuturesDisplaySymbol, DatedOrContinuous) {
  EXPECT_TRUE(is_futures_display_symbol("es=h25"));
  EXPECT_TRUE(is_futures_display_symbol("ES=F"));
  EXPECT_TRUE(is_futures_display_symbol("HSImain.HK"));
  EXPECT_FALSE(is_futures_display_symbol("ES"));
  EXPECT_FALSE(is_futures_display_symbol("AAPL"));
}

// Text that parses as continuous gives its upper-cased root; other text comes back with just the
// outer spaces removed.
TEST(FuturesSymbolRoot, ContinuousRootElseTrimmedText) {
  EXPECT_EQ(futures_symbol_root("es=c1"), "ES");
  EXPECT_EQ(futures_symbol_root("HSImain.hk"), "HSI");
  EXPECT_EQ(futures_symbol_root(" mnq "), "mnq");      // case kept
  EXPECT_EQ(futures_symbol_root("ES=H25"), "ES=H25");  // a dated symbol is not reduced
}

}  // namespace
}  // namespace zir
