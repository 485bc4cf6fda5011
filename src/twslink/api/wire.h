#pragma once
// Our wire between twslink and TWS (both ends ours; fake-tws is the only
// other party). TCP. The client opens with "API\0" and a frame holding
// "v1..1" (the range of versions it speaks), followed by " " and the
// connect options when there are any; the server answers one frame
// [server version, connection time]. Then every message is one frame:
//
//   4-byte big-endian length | fields, each UTF-8 text ended by a NUL byte
//
// The first field is the message's name (requests by the client's request
// names, callbacks by the Callbacks names), then its arguments in order.
// Integers are decimal, doubles the shortest text that reads back
// (common/float_text.h), booleans 1 or 0, a Decimal its display text ("" for
// unset), a list its count and then its elements, a record its fields in
// wire_fields.h's order. A frame above kMaxFrameBytes drops the connection.
//
// Errors: FieldReader throws WireError ("message ends before its field N",
// "field N is not an integer: TEXT", ...) for a message that does not hold
// what its name promises; FrameBuffer reports a frame that is too long.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "twslink/api/decimal.h"
#include "twslink/api/wire_fields.h"

namespace twslink::api {

inline constexpr std::size_t kMaxFrameBytes = std::size_t{16} << 20;
inline constexpr std::string_view kApiPrefix{"API\0", 4};
inline constexpr int kMinServerVersion = 1;
inline constexpr int kMaxServerVersion = 1;

// "v1..1", and " " + options when there are any.
std::string handshake_text(std::string_view connect_options);

class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FieldWriter {
 public:
  FieldWriter() { payload_.reserve(128); }
  // Starts a message of `name`.
  explicit FieldWriter(std::string_view name) : FieldWriter() { add(name); }

  // A text field; NUL bytes inside it are dropped (they would end it).
  void add(std::string_view text);
  void add(const char* text) { add(std::string_view(text)); }
  void add(const std::string& text) { add(std::string_view(text)); }
  void add(int value);
  void add(long long value);
  void add(double value);
  void add(bool value);
  void add(Decimal value);

  const std::string& payload() const noexcept { return payload_; }
  // The payload behind its length.
  std::string frame() const;

 private:
  std::string payload_;
};

// The fields of one payload, read in order.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) noexcept : rest_(payload) {}

  bool at_end() const noexcept { return rest_.empty(); }
  std::string_view next();
  std::string next_string() { return std::string(next()); }
  int next_int();
  long long next_long();
  double next_double();
  bool next_bool();
  Decimal next_decimal();
  // A list's count, refused when negative or beyond what the rest of the
  // payload could hold (each element takes at least one byte).
  std::size_t next_count();

 private:
  std::string_view rest_;
  std::size_t index_ = 0;
};

// Typed fields: the plain values above, records by their field table, lists
// of either.
template <class T>
void write_value(FieldWriter& w, const T& value);
template <class T>
void read_value(FieldReader& r, T& value);

namespace wire_detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
}  // namespace wire_detail

template <class T>
void write_value(FieldWriter& w, const T& value) {
  if constexpr (wire_detail::IsVector<T>::value) {
    w.add(static_cast<long long>(value.size()));
    for (const auto& element : value) write_value(w, element);
  } else if constexpr (WireRecord<const T>) {
    visit_fields(value, [&](const char*, const auto& field) { write_value(w, field); });
  } else {
    w.add(value);
  }
}

template <class T>
void read_value(FieldReader& r, T& value) {
  if constexpr (wire_detail::IsVector<T>::value) {
    const std::size_t count = r.next_count();
    value.clear();
    value.resize(count);
    for (auto& element : value) read_value(r, element);
  } else if constexpr (WireRecord<T>) {
    visit_fields(value, [&](const char*, auto& field) { read_value(r, field); });
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = r.next_string();
  } else if constexpr (std::is_same_v<T, int>) {
    value = r.next_int();
  } else if constexpr (std::is_same_v<T, long long>) {
    value = r.next_long();
  } else if constexpr (std::is_same_v<T, double>) {
    value = r.next_double();
  } else if constexpr (std::is_same_v<T, bool>) {
    value = r.next_bool();
  } else {
    static_assert(std::is_same_v<T, Decimal>, "no wire form for this type");
    value = r.next_decimal();
  }
}

// Cuts a byte stream into frame payloads.
class FrameBuffer {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // Takes `count` bytes off the front when that many have arrived (the
  // client's "API\0").
  bool take_prefix(std::size_t count, std::string& out);
  // The next whole payload; nothing while it is incomplete. Throws
  // WireError "frame of N bytes exceeds the limit" for a frame above
  // kMaxFrameBytes.
  std::optional<std::string> next();
  std::size_t buffered() const noexcept { return buffer_.size() - start_; }

 private:
  void compact();
  std::string buffer_;
  std::size_t start_ = 0;
};

// The payload behind its 4-byte big-endian length.
std::string frame_of(std::string_view payload);

// The big-endian length of a frame header.
std::uint32_t read_frame_length(const unsigned char* header) noexcept;

}  // namespace twslink::api
