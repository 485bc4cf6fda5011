#pragma once
// RFC 3339 text of UTC instants held in nanoseconds, the one writer every
// area shares: the engine's bar records ("Z") and the records that name the
// offset ("+00:00": the UI-control server's events, the backtest payloads).
// The fraction of a second appears only when it is not zero, with 3, 6 or 9
// digits, the fewest that hold it exactly:
//   2024-03-01T14:30:00Z   2024-03-01T14:30:00.500+00:00
// Every instant of a signed 64-bit count of nanoseconds (the years 1677 to
// 2262) is written; nothing here throws but std::bad_alloc.

#include <chrono>
#include <cstddef>
#include <string>

namespace quenlor {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// Appends the text ending in "Z".
void append_rfc3339_utc(std::string& out, UtcNanos time);

// The text ending in "+00:00" (never "Z").
std::string rfc3339_with_offset(UtcNanos time);
void append_rfc3339_with_offset(std::string& out, UtcNanos time);

// The same text written at `out`, which has room for kRfc3339Capacity
// characters (the longest text has 35); returns its length.
inline constexpr std::size_t kRfc3339Capacity = 40;
std::size_t write_rfc3339_with_offset(char* out, UtcNanos time) noexcept;

// rfc3339_with_offset of the system clock's present instant.
std::string rfc3339_now_with_offset();

}  // namespace quenlor
