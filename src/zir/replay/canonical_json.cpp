/*
 * Turns replay manifests and parsed JSON into one fixed byte form and hashes those bytes, so equal
 * content gives equal digests. Text is parsed into a content tree that is walked recursively,
 * while a manifest goes through its record field table; both paths drive a CanonicalJsonWriter,
 * which places the commas and calls the float and string routines here. Sealing has two steps: the
 * manifest checksum must be computed first, because the revision hash takes it as input. A change
 * to the emitted bytes or to the hashing order changes the digests of existing bundles.
 */
#include "zir/replay/canonical_json.h"

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <tuple>

#include "common/codec/json_text_reader.h"

namespace zir {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvBasisSwapped = 0x84222325cbf29ce4ULL;

// Both FNV-1a passes at once over bytes given in pieces.
struct BundleHasher {
  std::uint64_t first = kFnvBasis;
  std::uint64_t second = kFnvBasisSwapped;

  // The state carries over between calls, so adding "ab" and then "c" gives the same digest as
  // adding "abc". The unsigned products wrap modulo 2^64, as FNV requires.
  void add(std::string_view bytes) noexcept {
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      first = (first ^ b) * kFnvPrime;
      second = (second ^ b) * kFnvPrime;
    }
  }
  // Hashes the digits as text, not the integer's bytes, so the result does not depend on byte
  // order. The largest 64-bit value has 20 digits and fits the buffer.
  void add_decimal(std::uint64_t value) {
    char buffer[24];
    add(std::string_view(buffer, static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer)));
  }
  std::string text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    // Step i takes the i-th lowest hex digit and stores it from the right: i = 0 fills positions
    // 15 and 31, i = 15 fills 0 and 16.
    for (int i = 0; i < 16; ++i) {
      out[static_cast<std::size_t>(15 - i)] = kHex[(first >> (4 * i)) & 0xf];
      out[static_cast<std::size_t>(31 - i)] = kHex[(second >> (4 * i)) & 0xf];
    }
    return out;
  }
};

// For each byte: 0 copy as it is, otherwise the letter after the backslash
// ('u' for the \u00xx form).
constexpr auto kCanonicalEscapes = [] {
  std::array<char, 256> table{};
  // Must run before the assignments below, which replace 'u' for the five control characters that
  // have short escapes.
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

bool skipped(std::string_view key, std::initializer_list<std::string_view> skip) {
  for (const std::string_view s : skip) {
    if (s == key) return true;
  }
  return false;
}

// The record's members as the record codec writes them, less those named in
// `skip`, into an object the caller has opened.
template <class R>
void write_members_except(CanonicalJsonWriter& w, const R& record, std::initializer_list<std::string_view> skip) {
  using quenlor::codec::ValueCodec;
  // The comma fold visits the fields in their declared order, which fixes the byte order of the
  // output.
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              // Returns from this field's lambda only, so the next field still runs. No stray
              // comma is left, since the writer adds one only when the next key arrives.
              if (skipped(field.key, skip)) return;
              using M = typename std::remove_cvref_t<decltype(field)>::member_type;
              const M& value = record.*(field.member);
              if constexpr (quenlor::codec::is_optional_v<M>) {
                if (!value) {
                  // An absent optional is written as null only if its field asks for it; otherwise
                  // the key is left out too.
                  if (field.absent_as_null) {
                    w.key(field.key);
                    w.null();
                  }
                  return;
                }
                w.key(field.key);
                ValueCodec<typename M::value_type>::write(w, *value);
              } else {
                w.key(field.key);
                ValueCodec<M>::write(w, value);
              }
            }(),
            ...);
      },
      quenlor::codec::RecordTraits<R>::fields);
}

// The stored kind decides the number's form: a U64 of 1 gives 1, an F64 of 1 gives 1.0. Recursion
// goes as deep as the input is nested.
void write_content(CanonicalJsonWriter& w, const quenlor::codec::Content& c) {
  using Kind = quenlor::codec::Content::Kind;
  switch (c.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(c.as_bool()); break;
    case Kind::U64: w.uint64(c.as_u64()); break;
    case Kind::I64: w.int64(c.as_i64()); break;
    case Kind::I32: w.int64(c.as_i32()); break;
    case Kind::F64: w.float64(c.as_f64()); break;
    case Kind::String: w.string(c.as_string()); break;
    case Kind::Array:
      w.begin_array();
      for (const auto& element : c.as_array()) write_content(w, element);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& member : c.as_object()) {
        w.key(member.key);
        write_content(w, member.value);
      }
      w.end_object();
      break;
    case Kind::Bytes:
      // Parsed JSON text holds no bytes: there is no canonical form to give.
      throw std::invalid_argument("canonical JSON has no form for bytes");
  }
}

}  // namespace

void append_canonical_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0.0) {
    // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // The shortest digits and their exponent: [-]d[.ddd]e(+|-)xx.
  char sci[40];
  const char* const end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // Collects the digits without the point. For 12.34 the text is 1.234e+01, giving digits 1234, n
  // = 4, exponent 1 and so e = 2. Shortest round-trip doubles need at most 17 digits.
  char digits[24];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;  // of the first digit: value = d1.d2... * 10^exponent
  ++p;
  const bool negative_exponent = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  const int e = exponent + 1;  // the value lies in [10^(e-1), 10^e)
  if (n <= e && e <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(e - n), '0');
    out.append(".0");
  } else if (0 < e && e <= 16) {
    // Here n > e, so at least one digit follows the point: 100.5 has digits 1005 and e = 3, giving
    // 100 and 5.
    out.append(digits, static_cast<std::size_t>(e));
    out.push_back('.');
    out.append(digits + e, static_cast<std::size_t>(n - e));
  } else if (-5 < e && e <= 0) {
    // For 0.00001 the exponent is -5 and e is -4, so four zeros precede the digit 1.
    out.append("0.");
    out.append(static_cast<std::size_t>(-e), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    char buffer[8];
    // Writing the number afresh drops the plus sign and zero padding of the scientific text: 1e-06
    // becomes 1e-6.
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, e - 1).ptr);
  }
}

void append_canonical_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    // The cast keeps the index in 0 to 255; where char is signed, a non-ASCII byte would otherwise
    // index below the table.
    const char letter = kCanonicalEscapes[static_cast<unsigned char>(*p)];
    if (letter == 0) continue;
    // Flushes the unescaped bytes gathered since the last escape, then restarts the run after this
    // character. The append after the loop writes the final run.
    out.append(run, p);
    run = p + 1;
    if (letter == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, 6);
    } else {
      const char escaped[2] = {'\\', letter};
      out.append(escaped, 2);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

std::string canonical_json_text(std::string_view json_text) {
  // The whole text is parsed before any output is made, so a parse error leaves no partial result.
  const quenlor::codec::Content content = quenlor::codec::parse_json_text(json_text);
  std::string out;
  out.reserve(json_text.size());
  CanonicalJsonWriter writer(out);
  write_content(writer, content);
  return out;
}

std::string bundle_digest(std::string_view bytes) {
  BundleHasher hasher;
  hasher.add(bytes);
  return hasher.text();
}

ReplayBundleFileChecksum checksum_for_bytes(std::string_view bytes) {
  return ReplayBundleFileChecksum{bundle_digest(bytes), static_cast<std::uint64_t>(bytes.size())};
}

std::string manifest_checksum(const ReplayBundleManifest& manifest) {
  std::string out;
  out.reserve(128);
  CanonicalJsonWriter writer(out);
  writer.begin_object();
  // The checksum and revision hash are left out because they are derived from this digest.
  // Manifests that differ only in reference_symbols get the same checksum.
  write_members_except(writer, manifest, {"reference_symbols", "manifest_checksum", "revision_hash"});
  writer.end_object();
  return bundle_digest(out);
}

// The parameter hides the function of the same name, and the manifest's own checksum field is not
// read, so the caller can pass a checksum before storing it.
std::string revision_hash(const ReplayBundleManifest& manifest, std::string_view manifest_checksum) {
  BundleHasher hasher;
  hasher.add(manifest_checksum);
  for (const auto& [name, checksum] : manifest.files) {
    hasher.add(name);
    hasher.add(checksum.digest);
    hasher.add_decimal(checksum.len);
  }
  // A revision without a parent adds nothing here, not even a null marker.
  if (manifest.revision.parent_revision) hasher.add(*manifest.revision.parent_revision);
  hasher.add_decimal(manifest.revision.number);
  return hasher.text();
}

}  // namespace zir
