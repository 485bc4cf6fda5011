// The basic URL parser without a base, in the steps of the WHATWG URL
// Standard, for absolute URLs only. International domain names go through
// ICU's UTS #46 processing with the standard's flags (non-transitional,
// bidi and ContextJ checks, no STD3 rules, no DNS length check).
#include "common/http/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "common/codec/utf8.h"

namespace quenlor::http {
namespace web_url_detail {

// Names are in lower case, so a scheme must be lowered before the lookup. The results -1 and -2
// can never equal a real port, which lets callers compare a port with the result without a
// separate test.
constexpr std::array<std::pair<std::string_view, int>, 6> kSpecial = {
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}}};

// -2: not special; -1: special without a default port (file).
int special_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) return port;
  }
  return -2;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char kHex[] = "0123456789ABCDEF";

void append_percent(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

// The percent-encode sets of the standard, by how far they reach.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// "%" is in none of the sets, so escapes already in the text pass through and encoding a second
// time changes nothing: "a b" gives "a%20b", which then stays as it is. Parts that were stored
// encoded can be parsed again because of this. "/" passes in a query but is escaped in a user
// name, where it would end the authority.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      append_percent(out, c);
    } else {
      out.push_back(ch);
    }
  }
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding, where a leftover "%" is no longer an escape: "a%2541" decodes to "a%41"
// and is refused.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// `why` may be null. It is written on failure and left alone on success.
void fail(std::string* why, std::string_view text) {
  if (why != nullptr) *why = std::string(text);
}

// One IPv4 part: decimal, 0x-hexadecimal or 0-octal. Nothing on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // A lone "0" stays decimal, so "0" is zero, while "010" is 8 and "08" is refused, 8 not being an
  // octal digit.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // "0x" with nothing after it counts as zero. A wholly empty part gives zero too, so callers test
  // for that themselves.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : s) {
    int digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap is just under 2^40, above the largest limit parse_ipv4 sets (2^32), so a capped
    // value is still refused there, and one more digit on top fits in 64 bits.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // stays too large, never wraps
  }
  return value;
}

// Returns at least one part, so callers may use back() at once: "" gives one empty part, "a.b."
// gives "a", "b" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether the host's last label is a number, so that the host is an IPv4
// address (or an invalid one).
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is skipped, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone suffice, even "09", which ipv4_number refuses as octal: the host then fails as a
  // bad address and is not kept as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    if (part.empty()) return std::nullopt;
    const auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> groups{};
  int group = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" uses up one group, left zero, and `compress` is the index of the group after it. A
    // second "::" is refused below, since the share of zeros between the two would be ambiguous.
    compress = ++group;
  }
  while (p < in.size()) {
    if (group == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++group;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal but belong to a decimal byte, so they are read again
      // from their start.
      p -= static_cast<std::size_t>(length);
      // Four bytes take two groups, so at most six may come before them.
      if (group > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int n = at(p) - '0';
          if (v4 == -1) {
            v4 = n;
          } else if (v4 == 0) {
            return std::nullopt;
          } else {
            v4 = v4 * 10 + n;
          }
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two bytes share a group: 1 and then 2 give 1 * 256 + 2 = 0x102. `group` moves on after
        // the second and the fourth byte.
        groups[static_cast<std::size_t>(group)] =
            static_cast<std::uint16_t>(groups[static_cast<std::size_t>(group)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++group;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused. "1::" passes, as its second colon is met at the top
      // of the loop.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    groups[static_cast<std::size_t>(group)] = static_cast<std::uint16_t>(value);
    ++group;
  }
  if (compress != -1) {
    // `swaps` groups were read after the "::". They change places with zeros from the end
    // backwards: for "::1", `group` is 2 and `compress` is 1, so one swap puts groups[1] into
    // groups[7].
    int swaps = group - compress;
    group = 7;
    while (group != 0 && swaps > 0) {
      std::swap(groups[static_cast<std::size_t>(group)], groups[static_cast<std::size_t>(compress + swaps - 1)]);
      --group;
      --swaps;
    }
  } else if (group != 8) {
    return std::nullopt;
  }
  // The longest run of two or more zero groups (the first of equals) is compressed.
  int best = -1;
  // Starting at 1 leaves a lone zero group as "0", and the strict comparison below keeps the first
  // of equal runs: "1:0:0:2:0:0:3:4" becomes "[1::2:0:0:3:4]".
  int best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && groups[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // The group before has already written one colon, so one more completes the "::". At the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      i += best_len - 1;
      continue;
    }
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, groups[static_cast<std::size_t>(i)], 16);
    out.append(buf, r.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// UTS #46 ToASCII of a decoded domain, as the standard calls it.
std::optional<std::string> domain_to_ascii(const std::string& domain, std::string* why) {
  const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  if (plain) {
    // An ACE label ("xn--", in any case) must be valid punycode: only the
    // standard's full check knows.
    std::string out = domain;
    for (char& c : out) c = lower(c);
    // Other plain ASCII is done after lower-casing. The search finds "xn--" anywhere, not just at
    // the start of a label, which merely sends more names through the full check.
    if (out.find("xn--") == std::string::npos) return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) {
    fail(why, "invalid international domain name");
    return std::nullopt;
  }
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Length limits and hyphen placement are not the standard's concern.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports a failed call in `status` (a result too long for `out` among them) and faults of
  // the name in info.errors, so both are tested. A name that maps to nothing has length 0 and is
  // refused.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length <= 0) {
    fail(why, "invalid international domain name");
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Takes one of three routes. Brackets mean IPv6 whatever the scheme. A non-special scheme keeps
// its host as written, escaping just controls and non-ASCII bytes. A special scheme decodes the
// host, maps it to ASCII, checks the characters and then decides between IPv4 and a name.
std::optional<std::string> parse_host(std::string_view input, bool special, std::string* why) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') {
      fail(why, "invalid IPv6 address");
      return std::nullopt;
    }
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) fail(why, "invalid IPv6 address");
    return v6;
  }
  if (!special) {
    for (const char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        fail(why, "invalid domain character");
        return std::nullopt;
      }
    }
    std::string out;
    append_encoded(out, input, EncodeSet::c0);
    return out;
  }
  const std::string domain = codec::lossy_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain, why);
  if (!ascii) return std::nullopt;
  if (ascii->empty()) {
    fail(why, "empty host");
    return std::nullopt;
  }
  // Checked after the mapping, since decoding can produce delimiters: "a%2Fb" turns into "a/b" and
  // is refused.
  for (const char c : *ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      fail(why, "invalid domain character");
      return std::nullopt;
    }
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) fail(why, "invalid IPv4 address");
    return v4;
  }
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, in either letter case, so "%2e." climbs as ".." does. The lengths 2,
// 4 and 6 are the forms with none, one or both dots escaped.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    return (s[0] == '.' && (s.substr(1) == "%2e" || s.substr(1) == "%2E")) ||
           ((s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") && s[3] == '.');
  }
  if (s.size() == 6) {
    const auto a = s.substr(0, 3);
    const auto b = s.substr(3);
    return (a == "%2e" || a == "%2E") && (b == "%2e" || b == "%2E");
  }
  return false;
}

// The path of a special URL (or of one with an authority): segments split at
// "/" (and "\" when special), dot segments resolved.
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  // One leading slash is dropped, since the join at the end puts "/" before each segment. Empty
  // input leaves one empty segment and so gives "/".
  if (!input.empty() && (input.front() == '/' || (special && input.front() == '\\'))) input.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
    const std::string_view segment = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so "/../a" is "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves a trailing slash: "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, EncodeSet::path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out += s;
  }
  return out;
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks
// anywhere go.
std::string stripped_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

// The length of the scheme at the start of `input` (before its ":"), 0
// when there is none.
std::size_t scheme_length(std::string_view input) {
  // A host with a port looks the same as a scheme: "localhost:8080" gives 9.
  if (input.empty() || !is_alpha(input[0])) return 0;
  std::size_t p = 1;
  while (p < input.size() &&
         (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' || input[p] == '.')) {
    ++p;
  }
  return p < input.size() && input[p] == ':' ? p : 0;
}

}  // namespace web_url_detail

namespace wu = web_url_detail;

// Decodes in one pass: "%2541" gives "%41", not "A". A "%" without two hex digits after it stays,
// as in "100%". The result may hold NUL or invalid UTF-8, so the callers here pass it through
// lossy_utf8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && wu::is_hex(text[i + 1]) && wu::is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(wu::hex_value(text[i + 1]) * 16 + wu::hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Differs from the encoding of other URL parts: a space is "+" and "~" is escaped, so "a b~" gives
// "a+b%7E". A literal "+" becomes "%2B" and so survives parse_form_pairs.
std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (wu::is_alpha(ch) || wu::is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      wu::append_percent(out, c);
    }
  }
  return out;
}

// A key ends at the first "=": "a=b=c&&d" gives ("a", "b=c") and ("d", ""), the empty group being
// skipped. Order and duplicate keys are kept.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus) {
      // Must precede the percent-decoding, or the "+" from a "%2B" would turn into a space too.
      if (c == '+') c = ' ';
    }
    return codec::lossy_utf8(percent_decode(plus));
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view group = text.substr(start, end - start);
    if (!group.empty()) {
      const std::size_t eq = group.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(group), std::string());
      } else {
        pairs.emplace_back(decode(group.substr(0, eq)), decode(group.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

bool WebUrl::is_special() const { return wu::special_port(scheme_) != -2; }

// Cuts the text from the outside in: the scheme, then fragment and query from the tail, then the
// authority, and what remains is the path. Parts are stored already escaped, so serialize() just
// joins them. On failure the half-filled `url` is dropped.
std::optional<WebUrl> WebUrl::parse(std::string_view text, std::string* why) {
  const std::string input = wu::stripped_input(text);

  WebUrl url;
  std::size_t p = wu::scheme_length(input);
  if (p == 0) {
    wu::fail(why, "relative URL without a base");
    return std::nullopt;
  }
  url.scheme_ = input.substr(0, p);
  for (char& c : url.scheme_) c = wu::lower(c);
  ++p;
  const int default_port = wu::special_port(url.scheme_);
  const bool special = default_port != -2;
  std::string_view rest = std::string_view(input).substr(p);

  // The query and fragment come off first: nothing before them holds "#",
  // and nothing but the fragment holds a "#".
  std::optional<std::string_view> fragment;
  // The fragment goes before the query so that "#a?b" keeps its question mark: the fragment is
  // "a?b" and there is no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (url.scheme_ == "file") {
    url.has_host_ = true;
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      const std::string_view host = rest.substr(0, end);
      rest.remove_prefix(end);
      if (!host.empty()) {
        auto parsed = wu::parse_host(host, true, why);
        if (!parsed) return std::nullopt;
        url.host_ = *parsed == "localhost" ? std::string() : std::move(*parsed);
      }
    }
    url.path_ = wu::parse_path(rest, true);
  } else if (special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/')) {
    if (special) {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" splits, so "a@b@h" has the user name "a%40b" and the host "h". Within the
    // userinfo the first ":" starts the password.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const std::size_t colon = userinfo.find(':');
      wu::append_encoded(url.username_, userinfo.substr(0, colon), wu::EncodeSet::userinfo);
      if (colon != std::string_view::npos) {
        wu::append_encoded(url.password_, userinfo.substr(colon + 1), wu::EncodeSet::userinfo);
      }
    }
    // The port follows the last ":" outside brackets.
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    {
      // "[::1]:8080" gives the host "[::1]" and the port text "8080". The first colon outside
      // brackets ends the loop, and what follows must be digits, so "h:1:2" is refused.
      bool in_brackets = false;
      for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
          host = authority.substr(0, i);
          port_text = authority.substr(i + 1);
          break;
        }
      }
    }
    if (host.empty()) {
      if (special || !url.username_.empty() || port_text) {
        wu::fail(why, "empty host");
        return std::nullopt;
      }
      url.has_host_ = true;
    } else {
      auto parsed = wu::parse_host(host, special, why);
      if (!parsed) return std::nullopt;
      url.host_ = std::move(*parsed);
      url.has_host_ = true;
    }
    if (port_text && !port_text->empty()) {
      if (!std::all_of(port_text->begin(), port_text->end(), wu::is_digit)) {
        wu::fail(why, "invalid port number");
        return std::nullopt;
      }
      std::uint64_t port = 0;
      for (const char c : *port_text) {
        port = port * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so a long digit string cannot overflow.
        if (port > 65535) {
          wu::fail(why, "invalid port number");
          return std::nullopt;
        }
      }
      if (static_cast<int>(port) != default_port) url.port_ = static_cast<std::uint16_t>(port);
    }
    if (special || !rest.empty()) url.path_ = wu::parse_path(rest, special);
  } else if (!rest.empty() && rest.front() == '/') {
    url.path_ = wu::parse_path(rest, false);
  } else {
    // An opaque path ("mailto:x", "javascript:...").
    wu::append_encoded(url.path_, rest, wu::EncodeSet::c0);
  }
  if (query) {
    url.query_.emplace();
    wu::append_encoded(*url.query_, *query, special ? wu::EncodeSet::special_query : wu::EncodeSet::query);
  }
  if (fragment) {
    url.fragment_.emplace();
    wu::append_encoded(*url.fragment_, *fragment, wu::EncodeSet::fragment);
  }
  return url;
}

// A relative reference becomes the absolute URL text it stands for, which
// the absolute parser then reads: the base's parts are already in their
// written form, so reading them again changes nothing, and dot segments
// the reference brings resolve against the base's path there.
std::optional<WebUrl> WebUrl::parse(std::string_view text, const WebUrl& base, std::string* why) {
  const std::string input = wu::stripped_input(text);
  std::string_view rest = input;
  if (const std::size_t length = wu::scheme_length(input)) {
    std::string scheme = input.substr(0, length);
    for (char& c : scheme) c = wu::lower(c);
    rest = std::string_view(input).substr(length + 1);
    const bool own_special_scheme = base.is_special() && scheme == base.scheme_ && scheme != "file";
    const bool two_slashes = rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') &&
                             (rest[1] == '/' || rest[1] == '\\');
    // "http:x" against an http base is relative; any other scheme is a URL of its own.
    if (!own_special_scheme || two_slashes) return parse(input, why);
  }
  const bool special = base.is_special();
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // Parsing sets has_host_ for special URLs, so this holds for bases such as "mailto:x", which
  // have no path to resolve against. A fragment is the one reference they accept.
  const bool opaque = !base.has_host_ && (base.path_.empty() || base.path_[0] != '/');
  if (opaque) {
    if (rest.empty() || rest[0] != '#') {
      wu::fail(why, "relative URL with an opaque base");
      return std::nullopt;
    }
    WebUrl url = base;
    url.fragment_.emplace();
    wu::append_encoded(*url.fragment_, rest.substr(1), wu::EncodeSet::fragment);
    return url;
  }
  WebUrl origin = base;
  origin.path_.clear();
  origin.query_.reset();
  origin.fragment_.reset();
  std::string prefix = origin.serialize();  // scheme, "//" and authority when there is one
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) return parse(base.scheme_ + ":" + std::string(rest), why);
  std::string absolute;
  if (rest.empty()) {
    WebUrl url = base;
    url.fragment_.reset();
    return url;
  } else if (is_slash(rest[0])) {
    absolute = prefix + std::string(rest);
  } else if (rest[0] == '?') {
    absolute = prefix + base.path_ + std::string(rest);
  } else if (rest[0] == '#') {
    WebUrl url = base;
    url.fragment_.emplace();
    wu::append_encoded(*url.fragment_, rest.substr(1), wu::EncodeSet::fragment);
    return url;
  } else {
    // The base's path without its last segment, then the reference.
    const std::size_t last = base.path_.rfind('/');
    // With the base path "/a/b", "c" gives "/a/c", and "../c" gives "/a/../c", which parse()
    // resolves to "/c". A base with a host but no path counts as "/".
    const std::string directory = last == std::string::npos ? "/" : base.path_.substr(0, last + 1);
    absolute = prefix + directory + std::string(rest);
  }
  return parse(absolute, why);
}

// The refusals come before the first write, so a false result leaves the URL unchanged.
bool WebUrl::set_scheme(std::string_view scheme) {
  std::string next(scheme);
  for (char& c : next) c = wu::lower(c);
  const int next_port = wu::special_port(next);
  // Both schemes must be special or both not, because the two kinds read hosts and paths by
  // different rules.
  if ((next_port == -2) != !is_special()) return false;
  // A file URL takes no credentials or port. The next test covers the reverse: a file URL without
  // a host cannot become http, which needs one.
  if (next == "file" && (!username_.empty() || !password_.empty() || port_)) return false;
  if (scheme_ == "file" && host_.empty()) return false;
  scheme_ = std::move(next);
  if (port_ && static_cast<int>(*port_) == next_port) port_.reset();
  return true;
}

// form_urlencode escapes "&" and "=", so a value cannot start another pair. The query "a=1" with
// the pair ("b c", "2") becomes "a=1&b+c=2".
void WebUrl::append_query_pair(std::string_view key, std::string_view value) {
  std::string& query = query_ ? *query_ : query_.emplace();
  if (!query.empty()) query.push_back('&');
  query += form_urlencode(key);
  query.push_back('=');
  query += form_urlencode(value);
}

std::string WebUrl::serialize() const {
  std::string out = scheme_;
  out.push_back(':');
  if (has_host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. "foo:/.//x"
    // has the path "//x" and is written with its "/." again.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

}  // namespace quenlor::http
