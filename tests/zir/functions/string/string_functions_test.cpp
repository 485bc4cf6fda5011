// The string built-ins: characters against bytes, cutting and searching,
// splitting, trimming and sorting, Unicode case mapping, wildcard matching,
// text to number, and the two number formatters with their width caps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../builtin_call_fixture.h"
#include "zir/functions/string/number_text.h"
#include "zir/functions/string/string_handlers.h"
#include "zir/functions/string/text_units.h"

namespace zir::testing {
namespace {

using namespace string_fns;

// One row of a table. Success and failure share the expected field without a flag, since a debug
// form such as Integer(2) cannot be mistaken for an error's sentence.
struct TextCase {
  BuiltinHandler handler;
  std::vector<Value> arguments;
  std::string expected;  // the result's debug form, or the error's text
};

// The result's debug form, or the text of the error the call throws.
std::string outcome_of(HandlerCall& call, const TextCase& c) {
  // Filled from inside the lambda because error_text hands back only the error's text. If the call
  // throws, shown stays empty and the error is returned instead; "<no error>" is the mark that
  // nothing was thrown.
  std::string shown;
  const std::string error = error_text([&] {
    Value result = call(c.handler, c.arguments);
    shown = result.debug_string();
    return result;
  });
  return error == "<no error>" ? shown : error;
}

void expect_all(const std::vector<TextCase>& cases) {
  // One HandlerCall serves every row, so the rows must not depend on a fresh context. A failed row
  // does not stop the loop; its index and arguments are printed to find it in the table.
  HandlerCall call;
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(outcome_of(call, cases[i]), cases[i].expected) << "case " << i << ": " << debug_string(cases[i].arguments);
}

std::string text(const char* s) { return std::string("String(\"") + s + "\")"; }
// The type is part of the text, so a Double of the same value does not pass for an Integer.
std::string integer(std::int64_t v) { return "Integer(" + std::to_string(v) + ")"; }

// The accented letter takes two bytes but is one character: StrLen gives 2 for it and StrFind
// places the x after it at 3, while StrLeft, StrRight and StrMid count it once. StrFind counts
// from 1 and keeps 0 for "not found"; StrMid counts its start from 0.
TEST(StringFunctions, MeasureAndCutInCharactersButCountStrLenAndStrFindInBytes) {
  // A negative count means "all the rest", but a negative start, or one past the end, gives an
  // empty text. Matches are taken from the left without overlap: "aaaa" holds "aa" twice and "aaa"
  // becomes "ba". An empty search text is found at 1 yet counted 0 times, and replacing it inserts
  // at every character boundary, four times for "abc".
  expect_all({
      {handle_strlen, {Value("\u00e9")}, integer(2)},
      {handle_strlen, {Value("")}, integer(0)},
      {handle_strleft, {Value("h\u00e9llo"), Value(2)}, text("h\u00e9")},
      {handle_strleft, {Value("abc"), Value(-1)}, text("abc")},
      {handle_strleft, {Value("abc"), Value(0)}, text("")},
      {handle_strright, {Value("h\u00e9llo"), Value(2)}, text("lo")},
      {handle_strright, {Value("abc"), Value(5)}, text("abc")},
      {handle_strright, {Value("\u00e9\u00e9"), Value(3)}, text("\u00e9\u00e9")},
      {handle_strright, {Value("\u00e9\u00e9x"), Value(2)}, text("\u00e9x")},
      {handle_strright, {Value("abc"), Value(-1)}, text("abc")},
      {handle_strmid, {Value("abcdef"), Value(2), Value(3)}, text("cde")},
      {handle_strmid, {Value("abc"), Value(1), Value(10)}, text("bc")},
      {handle_strmid, {Value("abc"), Value(5), Value(1)}, text("")},
      {handle_strmid, {Value("abc"), Value(-1), Value(2)}, text("")},
      {handle_strmid, {Value("abc"), Value(0), Value(-1)}, text("abc")},
      {handle_strmid, {Value("abc"), Value(1), Value(-1)}, text("bc")},
      {handle_strmid, {Value("a\u00e9c"), Value(1), Value(1)}, text("\u00e9")},
      {handle_strfind, {Value("abcabc"), Value("c")}, integer(3)},
      {handle_strfind, {Value("abc"), Value("z")}, integer(0)},
      {handle_strfind, {Value("abc"), Value("")}, integer(1)},
      {handle_strfind, {Value("\u00e9x"), Value("x")}, integer(3)},
      {handle_strcount, {Value("aaaa"), Value("aa")}, integer(2)},
      {handle_strcount, {Value("abc"), Value("")}, integer(0)},
      {handle_strreplace, {Value("a.b.c"), Value("."), Value("")}, text("abc")},
      {handle_strreplace, {Value("abc"), Value(""), Value("-")}, text("-a-b-c-")},
      {handle_strreplace, {Value("\u00e9\u00e9"), Value(""), Value("|")}, text("|\u00e9|\u00e9|")},
      {handle_strreplace, {Value("aaa"), Value("aa"), Value("b")}, text("ba")},
  });
}

// Text that a handler builds is refused before it is built when it would
// pass the run's text limit: a replacement can multiply its input's length
// (a text of the limit's length with every character replaced by another
// such text), so building first and measuring after could exhaust the memory.
TEST(StrReplace, RefusesAResultLongerThanTheTextLimitBeforeBuildingIt) {
  HandlerCall call;
  EvaluationLimits limits;
  // A small limit lets short inputs cross it. It has to be set on the context before the first
  // call, since the same HandlerCall runs all the cases below.
  limits.max_string_bytes = 1000;
  call.context().set_limits(limits);
  const std::string refused = "Runtime error: The text is longer than the limit of 1000 bytes";
  const Value hundred_a(std::string(100, 'a'));
  const Value hundred_b(std::string(100, 'b'));
  // Gives the result's size in bytes in place of its debug form, so that the cases can state exact
  // lengths on either side of the limit; a refused call gives its error text.
  const auto outcome = [&](std::vector<Value> arguments) {
    std::string size;
    const std::string error = error_text([&] {
      Value result = call(handle_strreplace, arguments);
      size = std::to_string(result.get_if<std::string>()->size());
      return result;
    });
    return error == "<no error>" ? size : error;
  };
  // 100 matches of 100 bytes each would make 10000 bytes.
  EXPECT_EQ(outcome({hundred_a, Value("a"), hundred_b}), refused);
  // An empty search text has 101 places in 100 characters, so the result would be 101 * 100 + 100
  // = 10200 bytes.
  EXPECT_EQ(outcome({hundred_a, Value(""), hundred_b}), refused);  // before every character and at the end
  // Ten times 100 bytes is exactly the limit: only a longer text is refused.
  EXPECT_EQ(outcome({Value(std::string(10, 'a')), Value("a"), hundred_b}), "1000") << "up to the limit is kept";
  // Ten insertions of 99 bytes plus the nine characters kept make 999, so the characters between
  // the insertions have to be counted too.
  EXPECT_EQ(outcome({Value(std::string(9, 'a')), Value(""), Value(std::string(99, 'b'))}), "999");
  // The input alone is twice the limit, yet its 1000 pairs shrink to 1000 bytes. The limit applies
  // to the result, not to what goes in.
  EXPECT_EQ(outcome({Value(std::string(2000, 'a')), Value("aa"), Value("b")}), "1000") << "shrinking text is fine";
}

// StrExtract counts pieces from 0, or from the end with -1 as the last, and gives an empty text
// beyond either end. Its pieces are trimmed, so " b " comes back as "b". A trailing separator
// leaves one more, empty piece.
TEST(StringFunctions, SplitTrimAndSort) {
  // StrTrim reads its targets as a set of characters, so "+-" strips both in any order; an empty
  // or non-text target falls back to whitespace. Side 1 trims only the front and side 2 only the
  // back. StrSort trims the pieces and joins them again without spaces; by default capitals come
  // before small letters, so "b, a, C" becomes "C,a,b".
  expect_all({
      {handle_strextract, {Value("a, b ,c"), Value(1)}, text("b")},
      {handle_strextract, {Value("a,b,c"), Value(-1)}, text("c")},
      {handle_strextract, {Value("a,b,c"), Value(3)}, text("")},
      {handle_strextract, {Value("a,b,c"), Value(-4)}, text("")},
      {handle_strextract, {Value("a;b"), Value(1), Value(";")}, text("b")},
      {handle_strextract, {Value("a;b"), Value(1), Value(5)}, text("")},  // not a text: the comma
      {handle_strextract, {Value("a,b,"), Value(2)}, text("")},
      {handle_strextract, {Value("ab"), Value(1), Value("")}, text("a")},  // "", "a", "b", ""
      {handle_strtrim, {Value("  x  ")}, text("x")},
      {handle_strtrim, {Value("\u00a0\u3000x\t\n")}, text("x")},
      {handle_strtrim, {Value("xxaxx"), Value("x"), Value(1)}, text("axx")},
      {handle_strtrim, {Value("--a--"), Value("-"), Value(2)}, text("--a")},
      {handle_strtrim, {Value("-+a+-"), Value("+-")}, text("a")},
      {handle_strtrim, {Value(" a "), Value("")}, text("a")},
      {handle_strtrim, {Value(" a "), Value(3), Value(1)}, text("a ")},
      {handle_strtrim, {Value("xxx"), Value("x")}, text("")},
      {handle_strsort, {Value("b, a, C")}, text("C,a,b")},
      {handle_strsort, {Value("b, a, C"), Value(0)}, text("a,b,C")},
      {handle_strsort, {Value("b, a, C"), Value(0.0)}, text("a,b,C")},
      {handle_strsort, {Value("b, a, C"), Value(false)}, text("C,a,b")},  // only a number 0 turns case off
      {handle_strsort, {Value("b;a"), Value(1), Value(";")}, text("a;b")},
      {handle_strsort, {Value("a,,b")}, text(",a,b")},
      {handle_strsort, {Value("B,a,b,A"), Value(0)}, text("a,A,B,b")},  // equal keys keep their order
      {handle_strsort, {Value("ab,a"), Value(0)}, text("a,ab")},
  });
}

// Upper case can be longer than its source: the sharp s becomes two letters, as does the fi
// ligature, so no caller may assume that the length is kept.
TEST(StringFunctions, CaseMappingIsFullUnicodeAndCharacterCodesAreCodePoints) {
  // Asc gives the code point 233 for the accented letter, not the first of its UTF-8 bytes. Chr
  // does not undo that over the whole range: 200 and -1 both give an empty text.
  expect_all({
      {handle_strtoupper, {Value("stra\u00dfe")}, text("STRASSE")},
      {handle_strtoupper, {Value("\ufb01x")}, text("FIX")},
      {handle_strtolower, {Value("\u039f\u0394\u039f\u03a3")}, text("\u03bf\u03b4\u03bf\u03c2")},  // final sigma
      {handle_strtolower, {Value("ABC \u00c9")}, text("abc \u00e9")},
      {handle_strtoupper, {Value("")}, text("")},
      {handle_asc, {Value("A")}, integer(65)},
      {handle_asc, {Value("\u00e9")}, integer(233)},
      {handle_asc, {Value("")}, integer(0)},
      {handle_chr, {Value(65)}, text("A")},
      {handle_chr, {Value(200)}, text("")},
      {handle_chr, {Value(-1)}, text("")},
  });
}

// The pattern must cover the whole text, so "ab" does not match "abc", and case counts. A star may
// take nothing, and a question mark takes one character, not one byte.
TEST(StrMatch, MatchesWholeTextsWithStarAndQuestionMark) {
  // "*sip*" needs a retry: in "mississippi" the first "si" is followed by s, so the star has to
  // take more text before "sip" fits. "*?*?*" asks for at least two characters, wherever the stars
  // end.
  expect_all({
      {handle_strmatch, {Value("hello"), Value("h*o")}, integer(1)},
      {handle_strmatch, {Value("hello"), Value("h?llo")}, integer(1)},
      {handle_strmatch, {Value("Hello"), Value("h*")}, integer(0)},
      {handle_strmatch, {Value(""), Value("*")}, integer(1)},
      {handle_strmatch, {Value(""), Value("?")}, integer(0)},
      {handle_strmatch, {Value("abc"), Value("ab")}, integer(0)},
      {handle_strmatch, {Value("abc"), Value("abc*")}, integer(1)},
      {handle_strmatch, {Value("\u00e9t\u00e9"), Value("?t?")}, integer(1)},
      {handle_strmatch, {Value("mississippi"), Value("*sip*")}, integer(1)},
      {handle_strmatch, {Value("mississippi"), Value("m*iss*ppi")}, integer(1)},
      {handle_strmatch, {Value("mississippi"), Value("m*x*")}, integer(0)},
      {handle_strmatch, {Value("ab"), Value("*?*?*")}, integer(1)},
      {handle_strmatch, {Value("a"), Value("*?*?*")}, integer(0)},
  });
  // Patterns that make a recursive matcher branch at every star: this must
  // end at once, not after exponential time.
  const std::string many(5000, 'a');
  HandlerCall call;
  // Without a b in the text no split between the stars can succeed, which is the worst case for a
  // matcher that tries them all. The second call has the same shape but matches at the very end.
  EXPECT_EQ(call(handle_strmatch, {Value(many), Value("*a*a*a*a*a*a*a*a*a*a*b")}).debug_string(), integer(0));
  EXPECT_EQ(call(handle_strmatch, {Value(many + "b"), Value("*a*a*a*a*a*a*a*a*a*a*b")}).debug_string(), integer(1));
  // The greedy matcher agrees with a plain recursive one on every small case.
  const std::function<bool(std::string_view, std::string_view)> reference = [&](std::string_view t,
                                                                                std::string_view p) -> bool {
    // A used-up pattern matches only a used-up text; this is what makes the match cover the whole
    // text.
    if (p.empty()) return t.empty();
    if (p.front() == '*') {
      // The bound includes t.size(), so the star may also take all that is left. For "*" against
      // an empty text, skip 0 is the one try, and it succeeds.
      for (std::size_t skip = 0; skip <= t.size(); ++skip)
        if (reference(t.substr(skip), p.substr(1))) return true;
      return false;
    }
    // The empty test has to come first, because front() and substr(1) need at least one character.
    // Comparing single bytes is enough here, as the alphabet below is ASCII.
    return !t.empty() && (p.front() == '?' || p.front() == t.front()) && reference(t.substr(1), p.substr(1));
  };
  const char alphabet[] = {'a', 'b', '*', '?'};
  for (int pattern_code = 0; pattern_code < 4 * 4 * 4 * 4; ++pattern_code) {
    std::string pattern;
    // The code is read as four base-4 digits, lowest first: 6 gives the digits 2, 1, 0, 0 and so
    // the pattern "*baa". The 256 codes make every pattern of four characters.
    for (int k = 0, code = pattern_code; k < 4; ++k, code /= 4) pattern += alphabet[code % 4];
    for (int text_code = 0; text_code < 32; ++text_code) {
      std::string t;
      // The length is the code modulo 6, and bit k chooses the letter, a when set. Code 9 has
      // length 3 and the low bits 1, 0, 0, so the text is "abb"; code 0 gives the empty text.
      for (int k = 0; k < text_code % 6; ++k) t += (text_code >> (k % 5)) & 1 ? 'a' : 'b';
      // An ASSERT, so the first disagreement ends the test with its text and pattern in place of a
      // flood of failures.
      ASSERT_EQ(wildcard_match(t, pattern), reference(t, pattern)) << t << " " << pattern;
    }
  }
}

// The integer reading is tried first and sets the result's type: the smallest 64-bit integer stays
// an Integer, while 9223372036854775808, one past the largest, becomes a Double.
TEST(StrToNum, ReadsIntegersThenDecimalNumbersElseZero) {
  // Spaces around the number are dropped, but what remains must be a number as a whole: "1 2",
  // "1e" and "0x10" give 0, not their leading 1 or 0. The fallback zero is a Double, so it differs
  // from a parsed Integer 0. A value too large for a Double gives infinity.
  expect_all({
      {handle_strtonum, {Value(" 42 ")}, integer(42)},
      {handle_strtonum, {Value("+7")}, integer(7)},
      {handle_strtonum, {Value("-9223372036854775808")}, integer(std::numeric_limits<std::int64_t>::min())},
      {handle_strtonum, {Value("9223372036854775808")}, "Double(9.223372036854776e18)"},
      {handle_strtonum, {Value("4.5e2")}, "Double(450.0)"},
      {handle_strtonum, {Value("1.")}, "Double(1.0)"},
      {handle_strtonum, {Value(".5")}, "Double(0.5)"},
      {handle_strtonum, {Value("-InFiNiTy")}, "Double(-inf)"},
      {handle_strtonum, {Value("1e400")}, "Double(inf)"},
      {handle_strtonum, {Value("abc")}, "Double(0.0)"},
      {handle_strtonum, {Value("")}, "Double(0.0)"},
      {handle_strtonum, {Value(".")}, "Double(0.0)"},
      {handle_strtonum, {Value("1e")}, "Double(0.0)"},
      {handle_strtonum, {Value("+-5")}, "Double(0.0)"},
      {handle_strtonum, {Value("0x10")}, "Double(0.0)"},
      {handle_strtonum, {Value("1 2")}, "Double(0.0)"},
  });
  HandlerCall call;
  EXPECT_TRUE(std::isnan(*call(handle_strtonum, {Value("NaN")}).get_if<double>()));
}

// The format packs two numbers: its whole part is the least width, its first decimal the count of
// decimals. 10.1 writes "-1,234.5", eight characters, behind two spaces. An absent or non-numeric
// format means three decimals and no padding, and an Integer format means no decimals.
TEST(NumToStr, WritesFixedDecimalsWithThousandsAndAWidth) {
  const Value nan(std::nan(""));
  // Only a number 0 as the third argument drops the thousands separators; the text "no" leaves
  // them in. An array is shown by its last element that is not NaN, so {1.5, 2.5, NaN} gives
  // 2.500. With nothing but NaN it gives 0.000, whereas a single NaN value is written as NaN.
  expect_all({
      {handle_numtostr, {Value(1234567.891)}, text("1,234,567.891")},
      {handle_numtostr, {Value(1234567.891), Value(1.2)}, text("1,234,567.89")},
      {handle_numtostr, {Value(1234567.891), Value(1.0)}, text("1,234,568")},
      {handle_numtostr, {Value(-1234.5), Value(10.1)}, text("  -1,234.5")},
      {handle_numtostr, {Value(5)}, text("5.000")},
      {handle_numtostr, {Value(5), Value(3)}, text("  5")},
      {handle_numtostr, {Value(2.5), Value(1.0)}, text("2")},   // an exact tie goes to the even digit
      {handle_numtostr, {Value(0.125), Value(1.25)}, text("0.125")},  // 1.25 asks for 3 decimals
      {handle_numtostr, {Value(1.005), Value(1.2)}, text("1.00")},  // 1.005 is below the tie in binary
      {handle_numtostr, {Value(123456.0), Value(8.3), Value(0)}, text("123456.000")},
      {handle_numtostr, {Value(1e6), Value(1.0), Value(0.0)}, text("1000000")},
      {handle_numtostr, {Value(1e6), Value(1.0), Value("no")}, text("1,000,000")},
      {handle_numtostr, {Value(-123.0), Value(-1.5)}, text("-123")},  // negative format: width 0, no decimals
      {handle_numtostr, {Value(1.5), Value("x")}, text("1.500")},
      {handle_numtostr, {Value(true)}, text("1.000")},
      {handle_numtostr, {nan}, text("NaN")},
      {handle_numtostr, {Value(-std::numeric_limits<double>::infinity()), Value(6)}, text("  -inf")},
      {handle_numtostr, {Value(Array::from_list<double>({1.5, 2.5, std::nan("")}))}, text("2.500")},
      {handle_numtostr, {Value(Array::from_list<double>({std::nan("")}))}, text("0.000")},
      {handle_numtostr, {Value(Array::from_list<std::int64_t>({3, 0}))}, text("0.000")},
      {handle_numtostr, {Value(Array::from_list<std::uint32_t>({7})), Value(1)}, text("7")},
      {handle_numtostr, {Value(Array::zeros(Shape{2, 2}, DType::F32)), Value(1)}, text("0")},
      {handle_numtostr, {Value(-0.0), Value(1.0)}, text("-0")},
      {handle_numtostr, {Value("5")}, "Invalid arguments for function NUMTOSTR: Expected a number or array argument"},
      {handle_numtostr, {},
       "Invalid arguments for function NUMTOSTR: Expected (Number, [format], [separator], [roundAndPad])"},
      // Widths are capped: a negative Integer format reads as a huge width.
      {handle_numtostr, {Value(5), Value(-1)}, "Runtime error: NumToStr width must be at most 65535"},
      {handle_numtostr, {Value(5), Value(70000.2)}, "Runtime error: NumToStr width must be at most 65535"},
      {handle_numtostr, {Value(5), Value(std::numeric_limits<double>::infinity())},
       "Runtime error: NumToStr width must be at most 65535"},
  });
  HandlerCall call;
  // The cap itself is still allowed, and the padding fills the text to exactly that size.
  EXPECT_EQ(call(handle_numtostr, {Value(1), Value(65535)}).get_if<std::string>()->size(), 65535u);
  // The cap is not an argument error: no retry turns it into another text.
  EXPECT_EQ(error_text([&] { return call.protocol(handle_numtostr, {Value(5), Value(-1)}); }),
            "Runtime error: NumToStr width must be at most 65535");
}

// A conversion with no value left, of an unknown letter or cut off by the end of the format, is
// copied as written: "%d %d" with one value gives "1 %d". Surplus values are ignored. Null prints
// as "null" under %d as well as %s, and still takes the width.
TEST(StrFormat, ConvertsLikePrintfWithItsOwnRules) {
  const Value nan(std::nan(""));
  const Value inf(std::numeric_limits<double>::infinity());
  // Puts the format in front of the values, as the handlers expect it as their first argument. The
  // vector is taken by value, so inserting changes only this copy.
  const auto format = [](const char* f, std::vector<Value> values) {
    values.insert(values.begin(), Value(f));
    return values;
  };
  // Integer conversions cut toward zero, -2.7 to -2, and stop at the largest 64-bit integer for
  // 1e30. %x writes -1 as 64 set bits. An array stands for its last element, NaN included, unlike
  // in NumToStr; an empty one counts as null. The zero flag pads NaN and text with spaces. %c
  // writes nothing for a surrogate or a code above the Unicode range, though its width still
  // applies. %g rounds before it picks its form, so 999999.5 becomes 1e+06.
  expect_all({
      {handle_strformat,
       format("%5.2f|%-4d|%+d|%05d|%x|%s", {Value(3.14159), Value(7), Value(5), Value(-42), Value(255), Value("hi")}),
       text(" 3.14|7   |+5|-0042|ff|hi")},
      {handle_strformat, format("%d%%", {Value(50)}), text("50%")},
      {handle_strformat, format("%.3s", {Value("abcdef")}), text("abc")},
      {handle_strformat, format("%.2s|%5s|%-5s|", {Value("\u00e9\u00e9\u00e9"), Value("\u00e9"), Value("ab")}),
       text("\u00e9\u00e9|    \u00e9|ab   |")},
      {handle_strformat, format("%s", {Value(3.5)}), text("3.5")},
      {handle_strformat, format("%.1s", {Value(1234567.0)}), text("1.23457e+06")},  // precision ignored
      {handle_strformat, format("%e", {Value(1234.5)}), text("1.234500e+03")},
      {handle_strformat, format("%.2e|%e|%E", {Value(1234.5), Value(0), Value(1e100)}),
       text("1.23e+03|0.000000e+00|1.000000E+100")},
      {handle_strformat, format("%G", {Value(0.00001)}), text("1E-05")},
      {handle_strformat, format("%g|%g|%g|%g|%g|%g", {Value(1234567.0), Value(1234.5), Value(100), Value(0.0001),
                                                       Value(0.00001234), Value(1e20)}),
       text("1.23457e+06|1234.5|100|0.0001|1.234e-05|1e+20")},
      {handle_strformat, format("%g|%g|%.0g|%.3g", {Value(999999.5), Value(-0.0), Value(25.0), Value(2.0)}),
       text("1e+06|0|2e+01|2")},
      {handle_strformat, format("%c%c|%c|%c|%3c", {Value(65), Value(0x20AC), Value(1.9), Value(0xD800), Value(0x110000)}),
       text("A\u20ac|\\u{1}||   ")},
      {handle_strformat, format("%05.1f|%-6f|%+.0f", {nan, inf, Value(-std::numeric_limits<double>::infinity())}),
       text("  nan|inf   |-inf")},
      {handle_strformat, format("%.0f|%.1f|%f", {Value(2.5), Value(0.25), Value(1.0 / 3)}), text("2|0.2|0.333333")},
      {handle_strformat, format("%x|%X|%d|%u|%i", {Value(-1), Value(255.9), Value(-2.7), Value(1e30), Value(true)}),
       text("ffffffffffffffff|FF|-2|9223372036854775807|1")},
      {handle_strformat, format("% d|% d|%+x|%-+5d|%08.3f|%#x", {Value(5), Value(-5), Value(16), Value(3),
                                                                Value(-3.14159), Value(10)}),
       text(" 5|-5|+10|+3   |-003.142|a")},
      {handle_strformat, format("%ld|%hhd|%Lf", {Value(1), Value(2), Value(0.5)}), text("1|2|0.500000")},
      {handle_strformat, format("%d %d", {Value(1)}), text("1 %d")},
      {handle_strformat, format("%q|%", {Value(1)}), text("%q|%")},
      {handle_strformat, format("%-5", {Value(1)}), text("%-5")},
      {handle_strformat, format("no conversions", {Value(1)}), text("no conversions")},
      {handle_strformat, format("", {}), text("")},
      {handle_strformat, format("%d|%s|%5s", {Value::null(), Value(Tuple{}), Value::null()}), text("null|null| null")},
      {handle_strformat, format("%.1f|%f|%d", {Value(Array::from_list<double>({1.0, 2.25})),
                                               Value(Array::from_list<double>({1.0, std::nan("")})),
                                               Value(Array::from_list<std::int64_t>({4, 9}))}),
       text("2.2|nan|9")},
      {handle_strformat, format("%d|%05s", {Value(Array::zeros(Shape::vector(0), DType::F64)), Value("ab")}),
       text("null|   ab")},
      {handle_printf, format("%s-%s", {Value("a"), Value("b"), Value("ignored")}), text("a-b")},
      {handle_strformat, {}, "Invalid arguments for function STRFORMAT: Expected (format, ...values)"},
      {handle_printf, {Value(1)}, "Invalid arguments for function STRFORMAT: First argument must be a format string"},
      // Widths and precisions are capped when a conversion uses them.
      {handle_strformat, format("%70000d", {Value(1)}), "Runtime error: StrFormat width must be at most 65535"},
      {handle_strformat, format("%99999999999999999999999s", {Value("x")}),
       "Runtime error: StrFormat width must be at most 65535"},
      {handle_strformat, format("%.70000f", {Value(1)}), "Runtime error: StrFormat precision must be at most 65535"},
      {handle_strformat, format("%.70000g", {Value(1)}), "Runtime error: StrFormat precision must be at most 65535"},
      {handle_strformat, format("%.70000s|%.70000d|%70000q", {Value("ab"), Value(3)}), text("ab|3|%70000q")},
  });
  HandlerCall call;
  // The cap bounds the precision, not the length: 65535 decimals plus "1" and the point make
  // 65537.
  EXPECT_EQ(call(handle_strformat, format("%.65535f", {Value(1)})).get_if<std::string>()->size(), 65537u);
  // Compares the string itself, since text() takes a C string and would lose the NUL.
  EXPECT_EQ(*call(handle_strformat, format("%c", {Value(-5.0)})).get_if<std::string>(), std::string(1, '\0'))
      << "a negative code is 0";
}

// Every conversion may add a width's worth of padding or a whole text, so
// many of them together can pass the text limit long before the format
// string does: the formatter stops as soon as its text passes the limit.
TEST(StrFormat, RefusesAResultLongerThanTheTextLimit) {
  HandlerCall call;
  EvaluationLimits limits;
  limits.max_string_bytes = 1000;
  call.context().set_limits(limits);
  const std::string refused = "Runtime error: The text is longer than the limit of 1000 bytes";
  const Value four_hundred(std::string(400, 'x'));
  // The size in bytes on success, or else the error's text, so that each case can sit right at the
  // limit.
  const auto size_or_error = [&](std::vector<Value> arguments) {
    std::string size;
    const std::string error = error_text([&] {
      Value result = call(handle_strformat, arguments);
      size = std::to_string(result.get_if<std::string>()->size());
      return result;
    });
    return error == "<no error>" ? size : error;
  };
  // Each text fits alone; only the third pushes the total to 1200 bytes.
  EXPECT_EQ(size_or_error({Value("%s%s%s"), four_hundred, four_hundred, four_hundred}), refused);
  // 999 padded characters, the bar and one digit make 1001, a single byte too many.
  EXPECT_EQ(size_or_error({Value("%999d|%d"), Value(1), Value(2)}), refused);
  // 600 and 400 padded characters meet the limit exactly, padding on either side counting the
  // same.
  EXPECT_EQ(size_or_error({Value("%-600s%400s"), Value("a"), Value("b")}), "1000") << "up to the limit is kept";
  EXPECT_EQ(size_or_error({Value(std::string(1001, '-'))}), refused) << "plain text counts too";
}

// A wrong count is reported before a wrong kind, each with its own message: StrMid with two
// arguments names its three parameters, and only with all three present does a text in place of
// the count bring up the types.
TEST(StringFunctions, CheckTheirArgumentCountsThenKinds) {
  const std::string p = "Invalid arguments for function ";
  // These rows call the handlers directly, without the protocol's conversions, so a Double such as
  // 1.0 is refused where an Integer is required.
  expect_all({
      {handle_strlen, {}, p + "STRLEN: Expected (String)"},
      {handle_strlen, {Value(1)}, p + "STRLEN: Expected a string argument"},
      {handle_strleft, {Value("a")}, p + "STRLEFT: Expected (String, count)"},
      {handle_strleft, {Value("a"), Value(1.0)}, p + "STRLEFT: Expected (String, Integer)"},
      {handle_strright, {Value(1), Value(1)}, p + "STRRIGHT: Expected (String, Integer)"},
      {handle_strmid, {Value("a"), Value(1)}, p + "STRMID: Expected (String, start, count)"},
      {handle_strmid, {Value("a"), Value(1), Value("2")}, p + "STRMID: Expected (String, Integer, Integer)"},
      {handle_strfind, {Value("a")}, p + "STRFIND: Expected (String, substring)"},
      {handle_strfind, {Value("a"), Value(1)}, p + "STRFIND: Expected (String, String)"},
      {handle_strcount, {Value(1), Value("a")}, p + "STRCOUNT: Expected (String, String)"},
      {handle_strreplace, {Value("a"), Value("b")}, p + "STRREPLACE: Expected (String, old_substring, new_substring)"},
      {handle_strreplace, {Value("a"), Value("b"), Value(1)}, p + "STRREPLACE: Expected (String, String, String)"},
      {handle_strextract, {Value("a")}, p + "STREXTRACT: Expected (string, index, [separator])"},
      {handle_strextract, {Value("a"), Value("0")}, p + "STREXTRACT: Expected (String, Integer, [String])"},
      {handle_strmatch, {Value("a"), Value("b"), Value("c")}, p + "STRMATCH: Expected (String, pattern)"},
      {handle_strmatch, {Value("a"), Value(1)}, p + "STRMATCH: Expected (String, String)"},
      {handle_strtoupper, {Value(1)}, p + "STRTOUPPER: Expected a string argument"},
      {handle_strtolower, {}, p + "STRTOLOWER: Expected (String)"},
      {handle_strtrim, {}, p + "STRTRIM: Expected (String, [targets], [side])"},
      {handle_strtrim, {Value(1), Value("x")}, p + "STRTRIM: First argument must be a string"},
      {handle_strtonum, {Value(1)}, p + "STRTONUM: Expected a string argument"},
      {handle_strsort, {Value("a"), Value(1), Value(","), Value(1)}, p + "STRSORT: Expected (string, [caseSensitive], [separator])"},
      {handle_strsort, {Value(1)}, p + "STRSORT: Expected a string argument"},
      {handle_asc, {Value("a"), Value("b")}, p + "ASC: Expected (String)"},
      {handle_chr, {}, p + "CHR: Expected (Number)"},
      {handle_chr, {Value(65.0)}, p + "CHR: Expected an integer argument"},
  });
  // Through the call protocol a whole Double is offered as an Integer.
  HandlerCall call;
  // The same kind of argument that the table above refuses passes here, because the protocol
  // offers 2.0 as the Integer 2.
  EXPECT_EQ(call.protocol(handle_strleft, {Value("abc"), Value(2.0)}).debug_string(), text("ab"));
  EXPECT_EQ(call.protocol(handle_chr, {Value(65.0)}).debug_string(), text("A"));
  // 65.7 has no Integer to be offered as, so the call fails with a message about the value, not
  // the handler's usual one about the kind.
  EXPECT_EQ(error_text([&] { return call.protocol(handle_chr, {Value(65.7)}); }),
            p + "CHR: code must be a whole number, got 65.7")
      << "a fraction is never cut to a whole number";
}

TEST(StringScripts, RunEndToEndWithTheShippedBuiltins) {
  // The calls are nested to check that results pass from one built-in to the next. StrMid takes
  // the characters 3 to 5, whose sharp s then grows into "SS", giving "ASSE". The last line adds 1
  // for the match and 2 for the trimmed "yz", so e is 3.
  const ScriptOutcome outcome = run_with_builtins(
      "a = StrFormat(\"%s=%.2f\", \"close\", Close);\n"
      "b = Printf(\"%d bars\", BarCount);\n"
      "g = NumToStr(Close, 1.1);\n"
      "d = StrToUpper(StrMid(\"stra\u00dfe\", 3, 3));\n"
      "e = StrMatch(\"AAPL.US\", \"*.US\") + StrLen(StrExtract(\"x, yz ,w\", 1));\n",
      bars_at({1710513045, 1710599445, 1710685845}));
  // Ends the test if the script failed, since the variables read below exist only after a complete
  // run.
  ASSERT_TRUE(outcome.ok()) << outcome.error->text();
  // Close is an array over the three bars, and %.2f writes its last element.
  EXPECT_EQ(variable(outcome, "a"), text("close=3.00"));
  EXPECT_EQ(variable(outcome, "b"), text("3 bars"));
  EXPECT_EQ(variable(outcome, "g"), text("3.0"));
  EXPECT_EQ(variable(outcome, "d"), text("ASSE"));
  EXPECT_EQ(variable(outcome, "e"), integer(3));
}

}  // namespace
}  // namespace zir::testing
