// The string family's table: every built-in of the family in insert order,
// with its handler (string_handlers.h). All of them take and give single
// values.
#include "zir/functions/string/string_family.h"
#include "zir/functions/string/string_handlers.h"

namespace zir {
namespace {

// Each array gives the accepted kinds of a built-in's arguments by position. The handlers test the
// kinds again, so a change here needs the same change there.
constexpr std::uint8_t kStringText[] = {kArgString};
constexpr std::uint8_t kStringTextCount[] = {kArgString, kArgNumber};
constexpr std::uint8_t kStringTexts[] = {kArgString, kArgString};
constexpr std::uint8_t kStringTextTwoCounts[] = {kArgString, kArgNumber, kArgNumber};
constexpr std::uint8_t kStringThreeTexts[] = {kArgString, kArgString, kArgString};
constexpr std::uint8_t kStringExtract[] = {kArgString, kArgNumber, kArgString};
constexpr std::uint8_t kStringTrim[] = {kArgString, kArgString, kArgNumber};
constexpr std::uint8_t kStringFormat[] = {kArgString, kArgAny};
// Kinds are joined with "|" when one position takes several. The first entry lists the kinds that
// numtostr_number can read, and a change to either belongs in both.
constexpr std::uint8_t kStringNumToStr[] = {kArgNumber | kArgBoolean | kArgArray, kArgNumber, kArgNumber, kArgAny};
constexpr std::uint8_t kStringSort[] = {kArgString, kArgNumber, kArgString};
constexpr std::uint8_t kStringCode[] = {kArgNumber};

// Fills in what the rows have in common, the single-value shape, and leaves the range unknown
// unless a row states one.
constexpr BuiltinSpec string_row(std::string_view name, BuiltinHandler handler, Signature signature,
                                 ResultRange range = ResultRange::Unknown) {
  return {.name = name, .handler = handler, .signature = signature, .shape = ResultShape::Single, .range = range};
}

// The two numbers of a signature are the fewest and the most arguments, and they must agree with
// the count checks in the handler: STRTRIM has 1 and 3 here, and handle_strtrim refuses none and
// more than 3. NonNegative stands at results that cannot fall below 0: lengths, counts, positions
// with 0 for "not found", 0 or 1 for a match, and character codes. STRTONUM has no such mark
// because "-5" gives -5.
constexpr BuiltinSpec kStringRows[] = {
    string_row("STRLEN", string_fns::handle_strlen, {1, 1, kStringText}, ResultRange::NonNegative),
    string_row("STRLEFT", string_fns::handle_strleft, {2, 2, kStringTextCount}),
    string_row("STRRIGHT", string_fns::handle_strright, {2, 2, kStringTextCount}),
    string_row("STRMID", string_fns::handle_strmid, {3, 3, kStringTextTwoCounts}),
    string_row("STRFIND", string_fns::handle_strfind, {2, 2, kStringTexts}, ResultRange::NonNegative),
    string_row("STRREPLACE", string_fns::handle_strreplace, {3, 3, kStringThreeTexts}),
    string_row("STREXTRACT", string_fns::handle_strextract, {2, 3, kStringExtract}),
    string_row("STRCOUNT", string_fns::handle_strcount, {2, 2, kStringTexts}, ResultRange::NonNegative),
    string_row("STRMATCH", string_fns::handle_strmatch, {2, 2, kStringTexts}, ResultRange::NonNegative),
    string_row("STRTOUPPER", string_fns::handle_strtoupper, {1, 1, kStringText}),
    string_row("STRTOLOWER", string_fns::handle_strtolower, {1, 1, kStringText}),
    string_row("STRTRIM", string_fns::handle_strtrim, {1, 3, kStringTrim}),
    string_row("STRFORMAT", string_fns::handle_strformat, {1, kVariadic, kStringFormat}),
    string_row("PRINTF", string_fns::handle_printf, {1, kVariadic, kStringFormat}),
    string_row("STRTONUM", string_fns::handle_strtonum, {1, 1, kStringText}),
    string_row("NUMTOSTR", string_fns::handle_numtostr, {1, 4, kStringNumToStr}),
    string_row("STRSORT", string_fns::handle_strsort, {1, 3, kStringSort}),
    string_row("ASC", string_fns::handle_asc, {1, 1, kStringText}, ResultRange::NonNegative),
    string_row("CHR", string_fns::handle_chr, {1, 1, kStringCode}),
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run.
std::span<const BuiltinSpec> string_functions() { return kStringRows; }

}  // namespace zir
