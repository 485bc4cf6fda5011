// Measuring, cutting, searching, replacing, splitting, trimming, sorting,
// case mapping, wildcard matching and character codes.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/context/evaluation_limits.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/string/number_text.h"
#include "zir/functions/string/string_handlers.h"
#include "zir/functions/string/text_units.h"
#include "zir/parser/unicode.h"

namespace zir::string_fns {
namespace {

// Does not check `index`, so a handler must check the number of arguments first. The text comes
// back by reference and is not copied.
const std::string& text_argument(std::span<const Value> arguments, std::size_t index, const char* name,
                                 const char* message) {
  const std::string* text = arguments[index].get_if<std::string>();
  if (text == nullptr) throw InterpreterError::invalid_args(name, message);
  return *text;
}

// The Integer at `index`, named `what` when a fraction stands there.
std::int64_t integer_argument(std::span<const Value> arguments, std::size_t index, const char* name,
                              const char* message, std::string_view what) {
  // An empty result means the value is no number to be read as an integer, and the handler's own
  // message is used for it.
  const std::optional<std::int64_t> integer = whole_number_argument(arguments[index], name, what);
  if (!integer) throw InterpreterError::invalid_args(name, message);
  return *integer;
}

// Comes first in the handlers with a fixed number of arguments, because the readers above index
// without a bounds check.
void expect_count(std::span<const Value> arguments, std::size_t count, const char* name, const char* message) {
  if (arguments.size() != count) throw InterpreterError::invalid_args(name, message);
}

// The one text argument of STRLEN, STRTOUPPER and the like.
const std::string& only_text(std::span<const Value> arguments, const char* name) {
  expect_count(arguments, 1, name, "Expected (String)");
  return text_argument(arguments, 0, name, "Expected a string argument");
}

// Both texts of STRFIND and STRCOUNT.
std::pair<const std::string&, const std::string&> text_and_substring(std::span<const Value> arguments,
                                                                     const char* name) {
  expect_count(arguments, 2, name, "Expected (String, substring)");
  const std::string& text = text_argument(arguments, 0, name, "Expected (String, String)");
  // The pair holds references, so neither text is copied, and the names the callers unpack refer
  // to the arguments themselves.
  return {text, text_argument(arguments, 1, name, "Expected (String, String)")};
}

}  // namespace

// Counts bytes, so a two-byte character such as "é" adds 2.
Value handle_strlen(CallContext&, std::span<const Value> arguments) {
  return Value(static_cast<std::int64_t>(only_text(arguments, "STRLEN").size()));
}

Value handle_strleft(CallContext&, std::span<const Value> arguments) {
  expect_count(arguments, 2, "STRLEFT", "Expected (String, count)");
  const std::string& text = text_argument(arguments, 0, "STRLEFT", "Expected (String, Integer)");
  // A negative count reads as a huge one: the whole text.
  const auto count = static_cast<std::uint64_t>(integer_argument(arguments, 1, "STRLEFT", "Expected (String, Integer)", "count"));
  // The count is in characters and substr wants bytes, so offset_after_chars translates: 2
  // characters of "héllo" are 3 bytes.
  return Value(text.substr(0, offset_after_chars(text, count)));
}

// Cuts from the front, by skipping all but the last `count` characters: "hello" with 2 skips 5 - 2
// = 3 and gives "lo".
Value handle_strright(CallContext&, std::span<const Value> arguments) {
  expect_count(arguments, 2, "STRRIGHT", "Expected (String, count)");
  const std::string& text = text_argument(arguments, 0, "STRRIGHT", "Expected (String, Integer)");
  const auto count = static_cast<std::uint64_t>(integer_argument(arguments, 1, "STRRIGHT", "Expected (String, Integer)", "count"));
  const std::size_t length = char_count(text);
  // Must come before the subtraction below, which is unsigned and would wrap around. A negative
  // count has become a huge one and also gives the whole text.
  if (count >= length) return Value(text);
  return Value(text.substr(offset_after_chars(text, length - count)));
}

// The start counts from 0: "hello" with start 1 and count 3 gives "ell".
Value handle_strmid(CallContext&, std::span<const Value> arguments) {
  expect_count(arguments, 3, "STRMID", "Expected (String, start, count)");
  constexpr const char* kKinds = "Expected (String, Integer, Integer)";
  const std::string& text = text_argument(arguments, 0, "STRMID", kKinds);
  // Negative numbers read as huge ones: a start past the end, a count to it.
  const auto start = static_cast<std::uint64_t>(integer_argument(arguments, 1, "STRMID", kKinds, "start"));
  const auto count = static_cast<std::uint64_t>(integer_argument(arguments, 2, "STRMID", kKinds, "count"));
  // The start is turned into a byte offset in the whole text, while the count is measured from
  // there in `rest`, so start and count are never added and cannot overflow.
  const std::size_t begin = offset_after_chars(text, start);
  if (begin >= text.size()) return Value(std::string());
  const std::string_view rest = std::string_view(text).substr(begin);
  return Value(std::string(rest.substr(0, offset_after_chars(rest, count))));
}

// Gives a byte position counted from 1, which leaves 0 free for "not found": "l" in "hello" gives
// 3. An empty substring is found at the front and gives 1.
Value handle_strfind(CallContext&, std::span<const Value> arguments) {
  const auto [text, sub] = text_and_substring(arguments, "STRFIND");
  const std::size_t found = text.find(sub);
  return Value(found == std::string::npos ? std::int64_t{0} : static_cast<std::int64_t>(found) + 1);
}

Value handle_strcount(CallContext&, std::span<const Value> arguments) {
  const auto [text, sub] = text_and_substring(arguments, "STRCOUNT");
  // An empty substring would be found at the same place forever, as the search below moves on by
  // its length.
  if (sub.empty()) return Value(std::int64_t{0});
  std::int64_t count = 0;
  // Continues behind each match, so matches do not overlap: "aa" is counted twice in "aaaa".
  for (std::size_t found = text.find(sub); found != std::string::npos; found = text.find(sub, found + sub.size()))
    ++count;
  return Value(count);
}

// Works in two passes: the first counts the places and checks the resulting length against the
// run's limit, the second builds the text.
Value handle_strreplace(CallContext& call, std::span<const Value> arguments) {
  expect_count(arguments, 3, "STRREPLACE", "Expected (String, old_substring, new_substring)");
  constexpr const char* kKinds = "Expected (String, String, String)";
  const std::string& text = text_argument(arguments, 0, "STRREPLACE", kKinds);
  const std::string& old_text = text_argument(arguments, 1, "STRREPLACE", kKinds);
  const std::string& new_text = text_argument(arguments, 2, "STRREPLACE", kKinds);
  // The result can be the text's length times the new text's: it is measured
  // first, so that one that the run would refuse anyway is never built.
  std::uint64_t places = 0;
  // An empty old text matches before every character and at the end, so "abc" has 4 places, and
  // "-" as the new text gives "-a-b-c-".
  if (old_text.empty()) {
    places = char_count(text) + 1;
  } else {
    for (std::size_t found = text.find(old_text); found != std::string::npos;
         found = text.find(old_text, found + old_text.size()))
      ++places;
  }
  std::uint64_t length = 0;
  // Length is the new texts plus what remains of the old one: "," replaced by "; " in "a,b,c"
  // gives 2 * 2 + (5 - 2) = 7. The subtraction cannot go below 0, since matches do not overlap. An
  // overflow becomes the largest number, so that it is not mistaken for a short text.
  if (__builtin_mul_overflow(places, std::uint64_t{new_text.size()}, &length) ||
      __builtin_add_overflow(length, std::uint64_t{text.size()} - places * old_text.size(), &length))
    length = std::numeric_limits<std::uint64_t>::max();
  refuse_longer_than_limit(call.limits().max_string_bytes, length);
  std::string out;
  // Comes after the limit check, so no memory is asked for on behalf of a result that is refused.
  out.reserve(static_cast<std::size_t>(length));
  if (old_text.empty()) {
    // Before every character and at the end.
    for (const TextChar& c : split_chars(text)) out.append(new_text).append(text, c.offset, c.length);
    out.append(new_text);
    return Value(std::move(out));
  }
  // `start` is the first byte of the text not yet copied. The search runs over the original text
  // only, so inserted text is not replaced again: "a" to "aa" turns "aa" into "aaaa" and stops. It
  // steps just like the counting loop, which keeps the measured length right.
  std::size_t start = 0;
  for (std::size_t found = text.find(old_text); found != std::string::npos; found = text.find(old_text, start)) {
    out.append(text, start, found - start).append(new_text);
    start = found + old_text.size();
  }
  out.append(text, start, std::string::npos);
  return Value(std::move(out));
}

// The index counts from 0, and a negative one from the end: in "a, b ,c" the index -2 becomes 3 -
// 2 = 1, and the piece " b " is returned trimmed as "b".
Value handle_strextract(CallContext&, std::span<const Value> arguments) {
  if (arguments.size() < 2 || arguments.size() > 3)
    throw InterpreterError::invalid_args("STREXTRACT", "Expected (string, index, [separator])");
  constexpr const char* kKinds = "Expected (String, Integer, [String])";
  const std::string& text = text_argument(arguments, 0, "STREXTRACT", kKinds);
  const std::int64_t index = integer_argument(arguments, 1, "STREXTRACT", kKinds, "item");
  // A third argument that is no string is not an error; the comma is used as if it were absent.
  const std::string* given = arguments.size() == 3 ? arguments[2].get_if<std::string>() : nullptr;
  const std::vector<std::string_view> pieces = split_text(text, given != nullptr ? *given : ",");
  const auto count = static_cast<std::int64_t>(pieces.size());
  const std::int64_t position = index < 0 ? count + index : index;
  // Catches an index too far in either direction: -4 with 3 pieces becomes -1 and gives an empty
  // text.
  if (position < 0 || position >= count) return Value(std::string());
  return Value(std::string(trim_white_space(pieces[static_cast<std::size_t>(position)])));
}

Value handle_strmatch(CallContext&, std::span<const Value> arguments) {
  expect_count(arguments, 2, "STRMATCH", "Expected (String, pattern)");
  const std::string& text = text_argument(arguments, 0, "STRMATCH", "Expected (String, String)");
  const std::string& pattern = text_argument(arguments, 1, "STRMATCH", "Expected (String, String)");
  // The match is given as an Integer, 1 or 0, and not as a Boolean.
  return Value(std::int64_t{wildcard_match(text, pattern) ? 1 : 0});
}

Value handle_strtoupper(CallContext&, std::span<const Value> arguments) {
  return Value(to_upper_text(only_text(arguments, "STRTOUPPER")));
}

Value handle_strtolower(CallContext&, std::span<const Value> arguments) {
  return Value(to_lower_text(only_text(arguments, "STRTOLOWER")));
}

// Moves `first` and `last` inwards over the characters to remove, then cuts the original text
// once. "xxabcx" with target "x" ends at 2 and 5 and gives "abc".
Value handle_strtrim(CallContext&, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 3)
    throw InterpreterError::invalid_args("STRTRIM", "Expected (String, [targets], [side])");
  const std::string& text = text_argument(arguments, 0, "STRTRIM", "First argument must be a string");
  // Optional arguments of another kind are ignored: the targets then fall back to white space and
  // the side to both ends.
  const std::string* targets_text = arguments.size() >= 2 ? arguments[1].get_if<std::string>() : nullptr;
  const std::int64_t* side_given = arguments.size() == 3 ? arguments[2].get_if<std::int64_t>() : nullptr;
  const std::int64_t side = side_given != nullptr ? *side_given : 0;  // 1 start, 2 end, else both

  // The targets are a set of single characters, not a substring: "ab" removes any run of a and b
  // in any order.
  std::vector<char32_t> targets;
  if (targets_text != nullptr)
    for (const TextChar& c : split_chars(*targets_text)) targets.push_back(c.code);
  // An empty target text counts like an absent one and trims white space. Bytes that do not decode
  // share the one code kInvalid, so without the test a stray byte among the targets would remove
  // every other stray byte too.
  const auto trimmed = [&](char32_t code) {
    if (targets.empty()) return is_white_space(code);
    return code != unicode::kInvalid && std::find(targets.begin(), targets.end(), code) != targets.end();
  };
  const std::vector<TextChar> chars = split_chars(text);
  std::size_t first = 0;
  std::size_t last = chars.size();
  if (side != 2)
    while (first < last && trimmed(chars[first].code)) ++first;
  if (side != 1)
    while (last > first && trimmed(chars[last - 1].code)) --last;
  // Nothing is left, or the text was empty; without this return `chars[first]` could lie past the
  // end.
  if (first == last) return Value(std::string());
  const std::size_t begin = chars[first].offset;
  // Back from characters to bytes: from the first kept character to the end of the last one.
  return Value(text.substr(begin, chars[last - 1].offset + chars[last - 1].length - begin));
}

// Splits, trims, sorts and joins again with the same separator. The spaces around the pieces are
// not put back: "b, a" gives "a,b".
Value handle_strsort(CallContext&, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 3)
    throw InterpreterError::invalid_args("STRSORT", "Expected (string, [caseSensitive], [separator])");
  const std::string& text = text_argument(arguments, 0, "STRSORT", "Expected a string argument");
  bool case_sensitive = true;
  if (arguments.size() >= 2) {
    // Zero as an Integer or Double turns case off; any other kind of value leaves the sort
    // case-sensitive.
    if (const std::int64_t* integer = arguments[1].get_if<std::int64_t>()) case_sensitive = *integer != 0;
    if (const double* number = arguments[1].get_if<double>()) case_sensitive = *number != 0.0;
  }
  const std::string* given = arguments.size() == 3 ? arguments[2].get_if<std::string>() : nullptr;
  const std::string separator = given != nullptr ? *given : ",";

  // `text` is a view into the argument, which outlives the sort, so the original spelling is
  // written out even when `key` decides the order.
  struct Piece {
    std::string_view text;
    std::string key;  // the lower-case form when case is ignored
  };
  std::vector<Piece> pieces;
  for (const std::string_view piece : split_text(text, separator)) {
    const std::string_view trimmed = trim_white_space(piece);
    pieces.push_back({trimmed, case_sensitive ? std::string() : to_lower_text(trimmed)});
  }
  // Case-sensitive order compares bytes: "b,a,B,A" gives "A,B,a,b". Without case the keys tie, and
  // the stable sort keeps tied pieces in their given order: "a,A,b,B".
  if (case_sensitive) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.text < b.text; });
  } else {
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.key < b.key; });
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i].text;
  }
  return Value(std::move(out));
}

// Gives the code of the first character alone; an empty text gives 0, the same as a text that
// starts with a NUL character.
Value handle_asc(CallContext&, std::span<const Value> arguments) {
  const std::string& text = only_text(arguments, "ASC");
  if (text.empty()) return Value(std::int64_t{0});
  std::size_t length = 0;
  // `length` is required by the call but not used here. The cast to unsigned char below keeps a
  // stray byte such as 0xFF at 255 instead of a negative number.
  const char32_t code = unicode::decode(text, 0, length);
  // A stray byte gives its own value.
  return Value(static_cast<std::int64_t>(code == unicode::kInvalid ? static_cast<unsigned char>(text[0]) : code));
}

Value handle_chr(CallContext&, std::span<const Value> arguments) {
  expect_count(arguments, 1, "CHR", "Expected (Number)");
  const std::int64_t code = integer_argument(arguments, 0, "CHR", "Expected an integer argument", "code");
  // Codes above 127 need more than one byte in UTF-8, so a single char could not hold them. Out of
  // range gives an empty text and no error, while 65 gives "A".
  if (code < 0 || code > 127) return Value(std::string());
  return Value(std::string(1, static_cast<char>(code)));
}

}  // namespace zir::string_fns
