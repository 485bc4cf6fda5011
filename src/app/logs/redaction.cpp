#include "app/logs/redaction.h"

#include <array>
#include <cstddef>

#include "common/log/redact.h"

namespace quenlor::app {
namespace redaction_detail {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The word characters of \b, in ASCII (see the header for the others).
bool is_word_byte(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes at `i` that match the lower-case ASCII letter `letter` under
// Unicode simple case folding: the letter in either case, and for "s" and
// "k" also U+017F LATIN SMALL LETTER LONG S and U+212A KELVIN SIGN. 0 when
// they do not.
std::size_t letter_at(std::string_view in, std::size_t i, char letter) {
  if (i >= in.size()) return 0;
  if (lower(in[i]) == letter) return 1;
  if (letter == 's' && in.substr(i, 2) == "\xC5\xBF") return 2;
  if (letter == 'k' && in.substr(i, 3) == "\xE2\x84\xAA") return 3;
  return 0;
}

// Where `word` (lower-case letters) ends when it starts at `i`, or npos.
std::size_t word_at(std::string_view in, std::size_t i, std::string_view word) {
  for (const char letter : word) {
    const std::size_t n = letter_at(in, i, letter);
    if (n == 0) return npos;
    i += n;
  }
  return i;
}

// `first`, an optional "_" or "-", then `second`.
std::size_t joined_at(std::string_view in, std::size_t i, std::string_view first, std::string_view second) {
  std::size_t e = word_at(in, i, first);
  if (e == npos) return npos;
  if (e < in.size() && (in[e] == '_' || in[e] == '-')) {
    const std::size_t with = word_at(in, e + 1, second);
    if (with != npos) return with;
  }
  return word_at(in, e, second);
}

// The length of the Unicode white space character at `i`, or 0.
std::size_t space_at(std::string_view in, std::size_t i) {
  if (i >= in.size()) return 0;
  const auto c = static_cast<unsigned char>(in[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  const auto at = [&](std::size_t k) { return i + k < in.size() ? static_cast<unsigned char>(in[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                   // U+0085, U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                     // U+1680
  if (c == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    return at(2) >= 0x80 ? 3 : 0;                                                // U+2000..200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                     // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                     // U+3000
  return 0;
}

std::size_t skip_spaces(std::string_view in, std::size_t i) {
  while (const std::size_t n = space_at(in, i)) i += n;
  return i;
}

bool boundary_before(std::string_view in, std::size_t i) { return i == 0 || !is_word_byte(in[i - 1]); }
bool boundary_after(std::string_view in, std::size_t e) { return e >= in.size() || !is_word_byte(in[e]); }

// Whether a JSON key names a secret for rule 1: one of its words anywhere.
bool key_holds_secret_word(std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (joined_at(key, i, "access", "token") != npos || joined_at(key, i, "refresh", "token") != npos ||
        joined_at(key, i, "api", "key") != npos || word_at(key, i, "authorization") != npos ||
        word_at(key, i, "password") != npos || word_at(key, i, "secret") != npos) {
      return true;
    }
  }
  return false;
}

std::string json_secret(std::string_view in) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t open = in.find('"', i);
    if (open == npos) break;
    const std::size_t close = in.find('"', open + 1);
    if (close == npos) break;
    const std::string_view key = in.substr(open + 1, close - open - 1);
    if (key_holds_secret_word(key)) {
      std::size_t r = skip_spaces(in, close + 1);
      if (r < in.size() && in[r] == ':') {
        r = skip_spaces(in, r + 1);
        if (r < in.size() && in[r] == '"') {
          const std::size_t value_end = in.find('"', r + 1);
          if (value_end != npos) {
            out.append(in.substr(copied, open - copied));
            out.push_back('"');
            out.append(key);
            out.append("\":\"");
            out.append(kRedactedMark);
            out.push_back('"');
            copied = i = value_end + 1;
            continue;
          }
        }
      }
    }
    i = open + 1;
  }
  if (copied == 0) return std::string(in);
  out.append(in.substr(copied));
  return out;
}

bool ends_value(std::string_view in, std::size_t k) {
  const char c = in[k];
  return c == ',' || c == ';' || c == '}' || c == ']' || space_at(in, k) != 0;
}

// Where a run of value characters (at least one) starting at `v` ends, or npos.
std::size_t value_run(std::string_view in, std::size_t v) {
  std::size_t k = v;
  while (k < in.size() && !ends_value(in, k)) ++k;
  return k > v ? k : npos;
}

// The end of rule 2's match of the key ending at `e`, or npos.
std::size_t key_value_rest(std::string_view in, std::size_t e) {
  std::size_t r = skip_spaces(in, e);
  if (r >= in.size() || (in[r] != ':' && in[r] != '=')) return npos;
  r = skip_spaces(in, r + 1);
  if (r >= in.size()) return npos;
  // An authentication scheme before the credential belongs to the value:
  // "Bearer" as the rule has it, and the other schemes of an Authorization
  // header too, whose credential would otherwise stay after the mask
  // ("Authorization=<redacted> dXNlcjpwYXNz").
  for (const std::string_view scheme : {"bearer", "basic", "digest", "negotiate"}) {
    const std::size_t word = word_at(in, r, scheme);
    if (word == npos || space_at(in, word) == 0) continue;
    const std::size_t end = value_run(in, skip_spaces(in, word));
    if (end != npos) return end;
  }
  return value_run(in, r);
}

bool may_start_key(char c) {
  const char l = lower(c);
  return l == 'a' || l == 'r' || l == 'p' || l == 's' || l == 't' || c == '\xC5';
}

std::string key_value_secret(std::string_view in) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    if (!may_start_key(in[i]) || !boundary_before(in, i)) {
      ++i;
      continue;
    }
    const std::array<std::size_t, 7> keys = {
        joined_at(in, i, "access", "token"), joined_at(in, i, "refresh", "token"), joined_at(in, i, "api", "key"),
        word_at(in, i, "authorization"),     word_at(in, i, "password"),           word_at(in, i, "secret"),
        word_at(in, i, "token")};
    std::size_t key_end = npos;
    std::size_t match_end = npos;
    for (const std::size_t e : keys) {
      if (e == npos || !boundary_after(in, e)) continue;
      match_end = key_value_rest(in, e);
      if (match_end != npos) {
        key_end = e;
        break;
      }
    }
    if (match_end == npos) {
      ++i;
      continue;
    }
    out.append(in.substr(copied, i - copied));
    out.append(in.substr(i, key_end - i));
    out.push_back('=');
    out.append(kRedactedMark);
    copied = i = match_end;
  }
  if (copied == 0) return std::string(in);
  out.append(in.substr(copied));
  return out;
}

bool is_bearer_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
         c == '=' || c == '-';
}

std::string bearer_secret(std::string_view in) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    if (lower(in[i]) != 'b' || !boundary_before(in, i)) {
      ++i;
      continue;
    }
    const std::size_t word = word_at(in, i, "bearer");
    if (word == npos || space_at(in, word) == 0) {
      ++i;
      continue;
    }
    const std::size_t token = skip_spaces(in, word);
    std::size_t end = token;
    while (end < in.size() && is_bearer_char(in[end])) ++end;
    if (end - token < 12) {
      ++i;
      continue;
    }
    out.append(in.substr(copied, token - copied));
    out.append(kRedactedMark);
    copied = i = end;
  }
  if (copied == 0) return std::string(in);
  out.append(in.substr(copied));
  return out;
}

// Whether any rule could match: every rule needs one of these words (in
// any case; the two folded letters count as their ASCII ones).
bool may_hold_secret(std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (c == '\xC5' || c == '\xE2') return true;  // possibly U+017F or U+212A: take the full path
      continue;
    }
    switch (lower(c)) {
      case 't':
        if (word_at(in, i, "token") != npos) return true;
        break;
      case 'k':
        if (word_at(in, i, "key") != npos) return true;
        break;
      case 'a':
        if (word_at(in, i, "authorization") != npos) return true;
        break;
      case 'p':
        if (word_at(in, i, "password") != npos) return true;
        break;
      case 's':
        if (word_at(in, i, "secret") != npos) return true;
        break;
      case 'b':
        if (word_at(in, i, "bearer") != npos) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace redaction_detail

std::string redact_sensitive(std::string_view text) {
  using namespace redaction_detail;
  if (!may_hold_secret(text)) return std::string(text);
  return bearer_secret(key_value_secret(json_secret(text)));
}

std::string redact_application_line(std::string_view text) { return log::redact_secrets(redact_sensitive(text)); }

}  // namespace quenlor::app
