#include "common/log/redact.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quenlor::log {
namespace redact_detail {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_lower(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

bool starts_with_lower(std::string_view text, std::string_view lower_word) {
  return text.size() >= lower_word.size() && equals_lower(text.substr(0, lower_word.size()), lower_word);
}

// Characters of a bare key: identifiers, header names, dotted paths.
bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

// token68 of RFC 7235, the alphabet of bearer credentials.
bool is_token68_char(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Where a bare (unquoted) value ends.
bool ends_bare_value(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '&': case ',': case ';':
    case '"': case '\'': case '}': case ']': case ')': case '<': case '>': case '\\':
      return true;
    default:
      return false;
  }
}

constexpr std::array<std::string_view, 12> kSecretLastWords = {
    "token", "key", "secret", "password", "passwd", "passphrase",
    "authorization", "auth", "apikey", "cookie", "credential", "credentials"};

std::string_view last_word(std::string_view key) {
  // Skip trailing punctuation, then walk back over the last word, stopping at
  // punctuation or a camelCase hump.
  std::size_t end = key.size();
  while (end > 0 && !is_alnum(key[end - 1])) --end;
  if (end == 0) return {};
  std::size_t begin = end - 1;
  while (begin > 0) {
    const char prev = key[begin - 1];
    const char cur = key[begin];
    if (!is_alnum(prev)) break;
    if ((is_lower(prev) || is_digit(prev)) && is_upper(cur)) break;  // apiKey
    if (is_upper(prev) && is_upper(cur) && begin + 1 < end && is_lower(key[begin + 1])) break;  // APIKey
    --begin;
  }
  return key.substr(begin, end - begin);
}

struct KeyBefore {
  std::string_view name;
  bool quoted = false;
  bool spaced = false;  // blanks between the key and its separator
};

// The key that ends where `out` ends: a bare run of key characters, or a
// quoted key ("token" or, inside a quoted field, \"token\"), possibly
// followed by blanks (a bare key only before "=").
KeyBefore key_before(std::string_view out, char separator) {
  std::size_t end = out.size();
  std::size_t p = end;
  while (p > 0 && (out[p - 1] == ' ' || out[p - 1] == '\t')) --p;
  if (p > 0 && out[p - 1] == '"') {
    const bool escaped = p > 1 && out[p - 2] == '\\';
    const std::size_t key_end = escaped ? p - 2 : p - 1;
    std::size_t q = key_end;
    while (q > 0 && out[q - 1] != '"' && key_end - q < 128) --q;
    if (q == 0 || out[q - 1] != '"') return {};
    std::size_t key_begin = q;
    if (escaped) {
      if (q < 2 || out[q - 2] != '\\') return {};
    }
    return {out.substr(key_begin, key_end - key_begin), true, p != end};
  }
  if (p > 0 && out[p - 1] == '\'') {
    // A key in single quotes, as Python writes a dict ({'password': 'x'}).
    const std::size_t key_end = p - 1;
    std::size_t q = key_end;
    while (q > 0 && out[q - 1] != '\'' && key_end - q < 128) --q;
    if (q == 0 || out[q - 1] != '\'') return {};
    return {out.substr(q, key_end - q), true, p != end};
  }
  if (p != end && separator != '=') return {};  // "key : x" is not a header
  std::size_t q = p;
  while (q > 0 && is_key_char(out[q - 1]) && p - q < 128) --q;
  if (q == p) return {};
  if (q > 0 && is_key_char(out[q - 1])) return {};  // longer than any key
  return {out.substr(q, p - q), false, p != end};
}

// "<redacted>", the mask of the application's own redaction that may run
// before this one (common/log/log_setup.h, pre_redact).
constexpr std::string_view kAngleRedacted = "<redacted>";

// "[REDACTED]" in any letter case, or "<redacted>".
bool is_redaction_marker(std::string_view text) {
  if (text == kAngleRedacted) return true;
  if (text.size() != kRedacted.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    char ch = text[k];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch != kRedacted[k]) return false;
  }
  return true;
}

// The index just past a quoted value that starts at `open` (the quote), or npos.
std::size_t end_of_quoted(std::string_view in, std::size_t open, char quote) {
  for (std::size_t k = open + 1; k < in.size(); ++k) {
    if (in[k] == '\\') {
      ++k;
      continue;
    }
    if (in[k] == quote) return k + 1;
  }
  return std::string_view::npos;
}

// A JSON string written inside a quoted log field: it opens with \" and closes
// with the next \" whose backslash is not itself escaped at the inner level.
// A string nested deeper (JSON text held in a JSON string, as a tool result
// holds it, then logged in a field) opens with 2^n - 1 backslashes and a
// quote, `width` of them: each level of quoting doubles the backslashes
// before a quote and adds one, so a run of `run` backslashes before a quote
// stands for (run + 1) / 2^n - 1 of the innermost level when 2^n divides
// run + 1, and the quote closes the string when that number is even.
std::size_t end_of_escaped_quoted(std::string_view in, std::size_t open, std::size_t width = 1) {
  const std::size_t level = width + 1;
  for (std::size_t k = open + width + 1; k < in.size(); ++k) {
    if (in[k] != '"') continue;
    std::size_t run = 0;
    while (run < k - open - width && in[k - 1 - run] == '\\') ++run;
    if ((run + 1) % level == 0 && ((run + 1) / level) % 2 == 1) return k + 1;
  }
  return std::string_view::npos;
}

// The number of backslashes that open a quoted string nested in quoted text
// at `j` (1, 3, 7, ...), or 0 when no such string starts there.
std::size_t escaped_quote_width(std::string_view in, std::size_t j) {
  std::size_t k = j;
  while (k < in.size() && in[k] == '\\') ++k;
  const std::size_t width = k - j;
  if (width == 0 || k == in.size() || in[k] != '"') return 0;
  return (width & (width + 1)) == 0 ? width : 0;
}

// A JSON null, true or false at `j`: the word must end where a bare value
// ends, so "true-love" or "null.x" (written bare by the log's fields) is a
// value like any other.
bool is_json_literal_at(std::string_view in, std::size_t j) {
  for (std::string_view lit : {std::string_view("null"), std::string_view("true"), std::string_view("false")}) {
    if (in.substr(j, lit.size()) == lit && (j + lit.size() == in.size() || ends_bare_value(in[j + lit.size()]))) {
      return true;
    }
  }
  return false;
}

bool is_auth_scheme(std::string_view word) {
  for (std::string_view s : {"bearer", "basic", "digest", "token", "negotiate", "apikey"}) {
    if (equals_lower(word, s)) return true;
  }
  return false;
}

// An array under a secret key ({"api_key": ["k1", "k2"]}, a header map of
// lists): its strings and numbers are the secret. Writes the array with each
// of them replaced and returns the index past it. At an object in the array
// it stops and returns the object's index: the object's own keys are judged
// from there on. Every byte is looked at once, so nested arrays cost no more
// than flat ones.
std::size_t redact_scalar_array(std::string_view in, std::size_t open, std::string& out) {
  std::size_t depth = 0;
  std::size_t k = open;
  while (k < in.size()) {
    const char c = in[k];
    if (c == '{') return k;
    if (c == '[') {
      ++depth;
      out.push_back(c);
      ++k;
      continue;
    }
    if (c == ']') {
      out.push_back(c);
      ++k;
      if (--depth == 0) break;
      continue;
    }
    if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out.push_back(c);
      ++k;
      continue;
    }
    // White space escaped by the quoted field the array sits in (indented
    // JSON): "\n", "\t", "\r".
    if (c == '\\' && k + 1 < in.size() && (in[k + 1] == 'n' || in[k + 1] == 't' || in[k + 1] == 'r')) {
      out.append(in.substr(k, 2));
      k += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t close = end_of_quoted(in, k, c);
      out.push_back(c);
      out += kRedacted;
      if (close == std::string_view::npos) {
        k = in.size();
        break;
      }
      out.push_back(c);
      k = close;
      continue;
    }
    if (const std::size_t width = escaped_quote_width(in, k); width > 0) {
      const std::size_t close = end_of_escaped_quoted(in, k, width);
      const std::string_view quote = in.substr(k, width + 1);
      out += quote;
      out += kRedacted;
      if (close == std::string_view::npos) {
        k = in.size();
        break;
      }
      out += quote;
      k = close;
      continue;
    }
    if (is_json_literal_at(in, k)) {
      const std::size_t length = in[k] == 'f' ? 5 : 4;
      out.append(in.substr(k, length));
      k += length;
      continue;
    }
    std::size_t e = k;
    while (e < in.size() && !ends_bare_value(in[e]) && in[e] != '[' && in[e] != '{') ++e;
    if (e == k) {  // punctuation between elements
      out.push_back(c);
      ++k;
      continue;
    }
    out += kRedacted;
    k = e;
  }
  return k;
}

// Writes the redacted value that starts at `i` (just past the separator) and
// returns where scanning resumes.
std::size_t redact_value(std::string_view in, std::size_t i, char separator, const KeyBefore& key, std::string& out) {
  const bool quoted_key = key.quoted;
  std::size_t j = i;
  // "token= next=1" has an empty value; "token = abc" and "token: abc" do not.
  const bool blanks_allowed = separator == ':' || key.spaced;
  while (blanks_allowed && j < in.size() && (in[j] == ' ' || in[j] == '\t')) out.push_back(in[j++]);
  if (blanks_allowed) {
    // A quoted log field writes white space escaped ("\t", "\n", "\r"): in
    // front of a quoted value or an array it is white space still.
    std::size_t k = j;
    while (k < in.size()) {
      if (in[k] == ' ' || in[k] == '\t') {
        ++k;
      } else if (in[k] == '\\' && k + 1 < in.size() && (in[k + 1] == 't' || in[k + 1] == 'n' || in[k + 1] == 'r')) {
        k += 2;
      } else {
        break;
      }
    }
    if (k > j && k < in.size() && (in[k] == '"' || in[k] == '\'' || in[k] == '[' || escaped_quote_width(in, k) > 0)) {
      out.append(in.substr(j, k - j));
      j = k;
    }
  }
  if (j >= in.size()) return j;
  const char c = in[j];
  if (c == '"' || c == '\'') {
    const std::size_t close = end_of_quoted(in, j, c);
    // A quoted marker written by an earlier redaction, in either letter case
    // (event logs that mask values themselves write "[redacted]"), stays.
    if (close != std::string_view::npos && is_redaction_marker(in.substr(j + 1, close - j - 2))) {
      out.append(in.substr(j, close - j));
      return close;
    }
    out.push_back(c);
    out += kRedacted;
    if (close == std::string_view::npos) return in.size();
    out.push_back(c);
    return close;
  }
  if (const std::size_t width = escaped_quote_width(in, j); width > 0) {
    const std::size_t close = end_of_escaped_quoted(in, j, width);
    const std::string_view quote = in.substr(j, width + 1);
    out += quote;
    out += kRedacted;
    if (close == std::string_view::npos) return in.size();
    out += quote;
    return close;
  }
  if (in.substr(j, kRedacted.size()) == kRedacted) {  // a line redacted before
    out += kRedacted;
    return j + kRedacted.size();
  }
  if (in.substr(j, kAngleRedacted.size()) == kAngleRedacted) {  // masked by the application's redaction
    out += kAngleRedacted;
    return j + kAngleRedacted.size();
  }
  if (c == '[') return redact_scalar_array(in, j, out);
  if (c == '{') return j;
  if (is_json_literal_at(in, j)) return j;

  if (separator == ':' && !quoted_key) {
    // Header form: the value runs to the end of the line (or of the quoted
    // text it sits in); an authentication scheme stays readable.
    std::size_t k = j;
    while (k < in.size() && is_alpha(in[k])) ++k;
    if (k > j && k < in.size() && in[k] == ' ' && is_auth_scheme(in.substr(j, k - j))) {
      while (k < in.size() && in[k] == ' ') ++k;
      out.append(in.substr(j, k - j));
      j = k;
    }
    std::size_t e = j;
    while (e < in.size() && in[e] != '\n' && in[e] != '\r') {
      const bool escaped_quote = in[e] == '\\' && e + 1 < in.size() && in[e + 1] == '"';
      if (in[e] != '"' && !escaped_quote) {
        ++e;
        continue;
      }
      // A quote after "=" opens a quoted parameter of the value (sid="...",
      // Digest response="..."): it is part of the credential. Any other
      // quote closes the text the header sits in.
      if (e == j || in[e - 1] != '=') break;
      const std::size_t close = escaped_quote ? end_of_escaped_quoted(in, e) : end_of_quoted(in, e, '"');
      e = close == std::string_view::npos ? in.size() : close;
    }
    if (e > j) out += kRedacted;
    return e;
  }

  std::size_t e = j;
  while (e < in.size()) {
    // "\\" is a backslash of the value, escaped by the quoted field it sits
    // in (password=p\\w0rd): the value goes on past it.
    if (in[e] == '\\' && e + 1 < in.size() && in[e + 1] == '\\') {
      e += 2;
      continue;
    }
    if (ends_bare_value(in[e])) break;
    ++e;
  }
  // "authorization=Bearer abc": the credential is the word after the
  // scheme, so the value runs over both (as it does in JSON).
  if (e > j && is_auth_scheme(in.substr(j, e - j))) {
    std::size_t k = e;
    while (k < in.size() && (in[k] == ' ' || in[k] == '\t')) ++k;
    if (k > e) {
      const std::size_t word = k;
      while (k < in.size() && !ends_bare_value(in[k])) ++k;
      if (k > word) e = k;
    }
  }
  if (e > j) out += kRedacted;
  return e;
}

// Where the authority of a URL ends. A user part may hold every sub-delimiter
// unencoded (ann:p&ss;w,rd), so only what no authority can hold ends it.
bool ends_authority(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\\':
    case '<':
    case '>':
    case '{':
    case '}':
    case '[':
    case ']':
    case '|':
    case '^':
    case '`':
    case '/':
    case '?':
    case '#':
      return true;
    default:
      return false;
  }
}

// Where the user part of a URL whose "://" starts at `colon` ends (its last
// "@" before the host), or npos when the URL has none. The user part may be
// a name and a password or a token alone: all of it is a credential.
std::size_t url_user_end(std::string_view in, std::size_t colon) {
  if (in.substr(colon, 3) != "://" || colon == 0 || !is_alpha(in[colon - 1])) return std::string_view::npos;
  std::size_t at = std::string_view::npos;
  for (std::size_t k = colon + 3; k < in.size(); ++k) {
    const char c = in[k];
    if (ends_authority(c)) break;
    if (c == '@') at = k;
  }
  return at != std::string_view::npos && at > colon + 3 ? at : std::string_view::npos;
}

// A bearer credential of 12 or more token68 characters starting at `j`;
// returns its end or npos.
std::size_t bearer_token_end(std::string_view in, std::size_t j) {
  std::size_t k = j;
  while (k < in.size() && is_token68_char(in[k])) ++k;
  while (k < in.size() && in[k] == '=') ++k;
  return k - j >= 12 ? k : std::string_view::npos;
}

// The text inside a quoted value (plain, single-quoted or escaped at any
// depth) that starts at `j` after blanks, and the index past it; `end` is npos
// when no complete quoted value starts there.
struct QuotedText {
  std::string_view text;
  std::size_t end = std::string_view::npos;
};

QuotedText quoted_text_at(std::string_view in, std::size_t j) {
  while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
  if (j >= in.size()) return {};
  if (in[j] == '"' || in[j] == '\'') {
    const std::size_t close = end_of_quoted(in, j, in[j]);
    if (close == std::string_view::npos) return {};
    return {in.substr(j + 1, close - j - 2), close};
  }
  if (const std::size_t width = escaped_quote_width(in, j); width > 0) {
    const std::size_t close = end_of_escaped_quoted(in, j, width);
    if (close == std::string_view::npos) return {};
    return {in.substr(j + width + 1, close - j - 2 * (width + 1)), close};
  }
  return {};
}

// Whether the word "api" stands, after blanks, before `key` (a view into
// `out`): "API key: ..." names a credential, where "Unknown key: ..." is prose.
bool follows_api_word(std::string_view out, std::string_view key) {
  std::size_t p = static_cast<std::size_t>(key.data() - out.data());
  const std::size_t blanks_end = p;
  while (p > 0 && (out[p - 1] == ' ' || out[p - 1] == '\t')) --p;
  if (p == blanks_end || p < 3) return false;
  if (!equals_lower(out.substr(p - 3, 3), "api")) return false;
  return p == 3 || !is_alnum(out[p - 4]);
}

// Keys under which an object names the thing its "value" member holds:
// {"name": "Authorization", "value": "..."} (header lists, environment
// lists), {"Key": "db_password", "Value": "..."} (tags).
bool is_naming_key(std::string_view key) {
  return equals_lower(key, "name") || equals_lower(key, "key") || equals_lower(key, "header");
}

// The characters where a secret can begin: a separator after a key, or the
// first letter of "Bearer".
bool starts_something(char c) { return c == '=' || c == ':' || c == 'B' || c == 'b'; }

}  // namespace redact_detail

bool names_secret(std::string_view key) {
  using namespace redact_detail;
  // Compared without case and without copying: this runs at every "=" and
  // ":" of every log line.
  const std::string_view word = last_word(key);
  if (word.empty()) return false;
  for (std::string_view w : kSecretLastWords) {
    if (equals_lower(word, w)) return true;
  }
  for (std::string_view suffix : {std::string_view("token"), std::string_view("secret"), std::string_view("password")}) {
    if (word.size() >= suffix.size() && equals_lower(word.substr(word.size() - suffix.size()), suffix)) return true;
  }
  return false;
}

std::string redact_secrets(std::string_view in) {
  using namespace redact_detail;
  std::string out;
  out.reserve(in.size());
  // Text between the places that can start a secret is copied in one piece.
  std::size_t copied = 0;
  const auto copy_up_to = [&](std::size_t end) {
    out.append(in.substr(copied, end - copied));
    copied = end;
  };
  // Up to here (the end of the object that named a secret), a "value" key
  // holds that secret.
  std::size_t named_secret_end = 0;
  // The first "}" at or after the last place looked from (the end of the
  // text when there is none), so that no byte is searched twice.
  std::size_t next_close = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    while (i < in.size() && !starts_something(in[i])) ++i;
    if (i >= in.size()) break;
    const char c = in[i];
    if ((c == 'B' || c == 'b') && (i == 0 || !is_alnum(in[i - 1])) && starts_with_lower(in.substr(i), "bearer")) {
      std::size_t j = i + 6;
      const std::size_t blanks = j;
      while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
      if (j > blanks) {
        const std::size_t end = bearer_token_end(in, j);
        if (end != std::string_view::npos) {
          copy_up_to(j);
          out += kRedacted;
          i = copied = end;
          continue;
        }
      }
    }
    if (c == ':') {
      if (const std::size_t at = url_user_end(in, i); at != std::string_view::npos) {
        copy_up_to(i + 3);
        out += kRedacted;
        i = copied = at;
        continue;
      }
    }
    if (c == '=' || c == ':') {
      copy_up_to(i);
      const KeyBefore key = key_before(out, c);
      const bool prose_key =
          c == ':' && !key.quoted && equals_lower(key.name, "key") && !follows_api_word(out, key.name);
      bool value_of_named_secret = false;
      if (c == ':' && key.quoted) {
        if (i < named_secret_end && equals_lower(key.name, "value")) {
          value_of_named_secret = true;
        } else if (is_naming_key(key.name)) {
          const QuotedText named = quoted_text_at(in, i + 1);
          if (named.end != std::string_view::npos && names_secret(named.text)) {
            if (next_close < named.end) next_close = std::min(in.find('}', named.end), in.size());
            named_secret_end = next_close;
          }
        }
      }
      if (!key.name.empty() && !prose_key && (value_of_named_secret || names_secret(key.name))) {
        out.push_back(c);
        i = copied = redact_value(in, i + 1, c, key, out);
        continue;
      }
    }
    ++i;
  }
  copy_up_to(in.size());
  return out;
}

}  // namespace quenlor::log
