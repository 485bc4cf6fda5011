#pragma once
// The canonical byte form of replay bundle files and the digests that seal
// them.
//
// Canonical JSON (CanonicalJsonWriter, to_canonical_json): UTF-8, no byte
// order mark, no white space, no trailing newline. Records in their declared
// key order with every key (absent optional values as null), lists in their
// stored order, the "files" map in ascending byte order of its names.
// Strings: '"' and '\' get a backslash; U+0008, U+0009, U+000A, U+000C and
// U+000D are \b \t \n \f \r; other characters below U+0020 are \u00xx
// (lower-case hex); everything else ("/", U+007F and non-ASCII included) is
// copied as its bytes. Integers in plain decimal. Finite floats in their
// shortest round-trip digits d1..dn with decimal exponent e (the value lies
// in [10^(e-1), 10^e)):
//   - the last digit at or left of the point and e <= 16: digits, zeros up to
//     the point, ".0"                                (1.0, 1000000000000000.0)
//   - else 0 < e <= 16: the point after the e-th digit (12.34, 100.5)
//   - else -5 < e <= 0: "0.", -e zeros, the digits    (0.00001)
//   - else d1[.d2..dn]e<e-1>, no plus sign            (1e16, 1e-6, 1.25e21)
// 0.0 and -0.0 as such; NaN and the infinities as null. Dates YYYY-MM-DD,
// times RFC 3339 UTC with a 3, 6 or 9 digit fraction only when not whole,
// ending in Z.
//
// This writer owns these bytes on purpose: the general JSON writers may
// change their number or string layout, bundle files and their digests must
// not.
//
// Bundle digest: two passes of 64-bit FNV-1a over the bytes, the first from
// the standard offset basis 0xcbf29ce484222325, the second from
// 0x84222325cbf29ce4 (the basis with its 32-bit halves exchanged), written as
// 16 + 16 lower-case hex digits ("" gives cbf29ce48422232584222325cbf29ce4).
//
// Nothing here fails: writing these records cannot, and the digests are
// plain loops.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "zir/replay/manifest.h"

namespace zir {

// Appends the canonical text of a finite or non-finite float (null for the
// latter).
void append_canonical_float(std::string& out, double value);
// Appends `text` as a canonical JSON string, quotes included.
void append_canonical_string(std::string& out, std::string_view text);

// The writer the record codec drives to produce canonical JSON.
class CanonicalJsonWriter {
 public:
  explicit CanonicalJsonWriter(std::string& out) : out_(out) {}

  void begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
  }
  void end_object() {
    out_.push_back('}');
    need_comma_ = true;
  }
  void begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
  }
  void end_array() {
    out_.push_back(']');
    need_comma_ = true;
  }
  void key(std::string_view name) {
    separate();
    append_canonical_string(out_, name);
    out_.push_back(':');
    need_comma_ = false;
  }
  void null() {
    separate();
    out_.append("null");
    need_comma_ = true;
  }
  void boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    need_comma_ = true;
  }
  void int64(std::int64_t value) { integer(value); }
  void uint64(std::uint64_t value) { integer(value); }
  void float64(double value) {
    separate();
    append_canonical_float(out_, value);
    need_comma_ = true;
  }
  void string(std::string_view value) {
    separate();
    append_canonical_string(out_, value);
    need_comma_ = true;
  }

  std::string& out() { return out_; }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }
  template <class Int>
  void integer(Int value) {
    separate();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    need_comma_ = true;
  }

  std::string& out_;
  bool need_comma_ = false;
};

// Appends the canonical JSON of `value` to `out`.
template <class T>
void write_canonical_json(std::string& out, const T& value) {
  CanonicalJsonWriter writer(out);
  quenlor::codec::ValueCodec<T>::write(writer, value);
}

// The canonical JSON bytes of a record or a list of records.
template <class T>
std::string to_canonical_json(const T& value) {
  std::string out;
  out.reserve(128);
  write_canonical_json(out, value);
  return out;
}

// The canonical form of any JSON text: the same bytes rules, object members
// kept in the order (and with the repeats) the text gives. Throws
// quenlor::codec::CodecError for text that is not one JSON value.
std::string canonical_json_text(std::string_view json_text);

// The bundle digest of `bytes`: 32 lower-case hex digits.
std::string bundle_digest(std::string_view bytes);

ReplayBundleFileChecksum checksum_for_bytes(std::string_view bytes);

// The digest of the manifest's canonical JSON without its reference_symbols,
// manifest_checksum and revision_hash members.
std::string manifest_checksum(const ReplayBundleManifest& manifest);

// The digest of: the given checksum text; for each file in byte order its
// name, digest and length in decimal; the parent revision text when present;
// the revision number in decimal. No separators.
std::string revision_hash(const ReplayBundleManifest& manifest, std::string_view manifest_checksum);

}  // namespace zir
