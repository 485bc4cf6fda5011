// The readers of the small wire values: durations, base64 bytes, and the
// order of paths compared by their components.
#include <limits>

#include "common/codec/base64_bytes.h"
#include "common/codec/duration_codec.h"
#include "common/codec/path_codec.h"

namespace quenlor::codec {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::string_view kDurationKeys[] = {"secs", "nanos"};

// Carries whole seconds out of the nanoseconds, so out.nanos always ends below one second: secs 1
// with nanos 2,500,000,000 has carry 2 and gives 3 seconds and 500,000,000 nanoseconds.
void finish_duration(std::uint64_t secs, std::uint64_t nanos, Duration& out, const ReadContext& ctx) {
  const std::uint64_t carry = nanos / kNanosPerSecond;
  // Tested by subtraction, since the unsigned sum would wrap silently. With secs at its maximum,
  // 999,999,999 nanoseconds still pass and 1,000,000,000 are refused.
  if (secs > std::numeric_limits<std::uint64_t>::max() - carry) {
    throw_message(ctx, "invalid value: overflow deserializing Duration");
  }
  out.secs = secs + carry;
  out.nanos = static_cast<std::uint32_t>(nanos % kNanosPerSecond);
}

// The next component of `path` from `at` on: separators skipped, "." left
// out unless it leads a relative path. Empty at the end.
std::string_view next_component(std::string_view path, std::size_t& at) {
  for (;;) {
    // Only a slash at offset 0 counts as a component, so "/a" and "a" differ while "a//b" and
    // "a/b" yield the same sequence.
    if (at == 0 && !path.empty() && path[0] == '/') {
      at = 1;
      return path.substr(0, 1);  // the root
    }
    while (at < path.size() && path[at] == '/') ++at;
    if (at >= path.size()) return {};
    const std::size_t start = at;
    while (at < path.size() && path[at] != '/') ++at;
    const std::string_view component = path.substr(start, at - start);
    // "a/./b" yields "a" then "b", while "./a" keeps its leading "." because that one starts at
    // offset 0. In "/./a" the "." starts at 1 and is dropped.
    if (component == "." && start != 0) continue;
    return component;
  }
}

}  // namespace

// Accepts an object with both fields in either order, or an array of exactly two numbers. Both
// forms end in finish_duration, which writes `out` only after its overflow check.
void read_duration(Content& c, Duration& out, const ReadContext& ctx) {
  const auto u64 = [&](const Content& value) {
    return read_unsigned(value, ctx, std::numeric_limits<std::uint64_t>::max(), "u64");
  };
  const auto u32 = [&](const Content& value) {
    return read_unsigned(value, ctx, std::numeric_limits<std::uint32_t>::max(), "u32");
  };
  if (c.kind() == Content::Kind::Object) {
    std::uint64_t secs = 0;
    std::uint64_t nanos = 0;
    bool seen_secs = false;
    bool seen_nanos = false;
    for (const ContentMember& member : c.as_object()) {
      if (member.key == "secs") {
        // Checked before the value is read, so a repeated key is reported as a duplicate whatever
        // its second value holds.
        if (seen_secs) throw_duplicate_field(ctx, "secs");
        seen_secs = true;
        secs = u64(member.value);
      } else if (member.key == "nanos") {
        if (seen_nanos) throw_duplicate_field(ctx, "nanos");
        seen_nanos = true;
        nanos = u32(member.value);
      } else {
        throw_message(ctx, "unknown field `" + member.key + "`, expected " + expected_names(kDurationKeys));
      }
    }
    if (!seen_secs) throw_missing_field(ctx, "secs");
    if (!seen_nanos) throw_missing_field(ctx, "nanos");
    finish_duration(secs, nanos, out, ctx);
    return;
  }
  if (c.kind() == Content::Kind::Array) {
    const Content::Array& elements = c.as_array();
    const StructName name{{}, "Duration"};
    if (elements.empty()) throw_positional_length(ctx, 0, name, 2);
    // Elements are read before the full length is known: an array of one wrongly typed element
    // goes through the number reader first, not the length error.
    const std::uint64_t secs = u64(elements[0]);
    if (elements.size() < 2) throw_positional_length(ctx, 1, name, 2);
    const std::uint64_t nanos = u32(elements[1]);
    if (elements.size() > 2) {
      if (ctx.stream) throw_trailing_characters(ctx);
      throw_surplus(ctx, elements.size(), 2);
    }
    finish_duration(secs, nanos, out, ctx);
    return;
  }
  throw_invalid_type(ctx, c, "struct Duration");
}

void read_base64_bytes(Content& c, Base64Bytes& out, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::String) throw_invalid_type(ctx, c, "a base64 encoded string");
  if (ctx.may_move) {
    // The text is the reader's own: the bytes take its place.
    if (auto fault = decode_base64_in_place(c.as_string())) throw_message(ctx, std::move(*fault));
    out.bytes = std::move(c.as_string());
    return;
  }
  // The decoder appends, so earlier bytes must go first. The source text stays intact on this
  // path.
  out.bytes.clear();
  if (auto fault = append_base64_decoded(out.bytes, c.as_string())) throw_message(ctx, std::move(*fault));
}

// Walks both paths in step, so "a/b" sorts before "a.b" (component "a" is a prefix of "a.b"),
// though plain byte order would put '.' before '/'.
int PathOrder::compare_path_components(std::string_view a, std::string_view b) noexcept {
  std::size_t at_a = 0;
  std::size_t at_b = 0;
  for (;;) {
    const std::string_view x = next_component(a, at_a);
    const std::string_view y = next_component(b, at_b);
    // A real component is never empty, so empty means the path has ended. Both ended is equal;
    // otherwise the shorter comes first, as "a" before "a/b".
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
    if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
  }
}

}  // namespace quenlor::codec
