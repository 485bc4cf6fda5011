/*
 * Copies bytes through to another stream buffer and puts a bracketed local time before the first
 * byte of each line. Block writes and single characters both take the lock and go through one
 * splitting routine, which relies on that lock for the line-start flag. The flag outlives a call,
 * so a line written in several pieces gets one stamp.
 */
#include "twslink/timestamp_prefix_buf.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace twslink {

namespace {

// "+01:00" from the broken-down local time's "%z" ("+0100"); "" when the
// zone is unknown.
std::string offset_text(const std::tm& local) {
  char zone[8];
  const std::size_t length = std::strftime(zone, sizeof zone, "%z", &local);
  // Five characters are a sign and four digits, "+0530" becoming "+05:30"; an undetermined zone
  // yields no characters.
  if (length != 5) return std::string();
  return std::string(zone, 3) + ":" + std::string(zone + 3, 2);
}

}  // namespace

TimestampPrefixBuf::TimestampPrefixBuf(std::streambuf* target, Now now) : target_(target), now_(std::move(now)) {}

std::chrono::system_clock::time_point TimestampPrefixBuf::now() const {
  return now_ ? now_() : std::chrono::system_clock::now();
}

int TimestampPrefixBuf::sync() { return target_->pubsync(); }

std::streamsize TimestampPrefixBuf::xsputn(const char* s, std::streamsize n) {
  std::lock_guard held(lock_);
  return put(s, n);
}

TimestampPrefixBuf::int_type TimestampPrefixBuf::overflow(int_type c) {
  // End-of-file carries no character to write, so it is answered with a success value.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  std::lock_guard held(lock_);
  const char ch = traits_type::to_char_type(c);
  return put(&ch, 1) == 1 ? c : traits_type::eof();
}

// Writing "a\nb" at a line start sends stamp, "a\n", stamp, "b". The result counts the caller's
// bytes and leaves the stamps out, as the stream compares it with n.
std::streamsize TimestampPrefixBuf::put(const char* s, std::streamsize n) {
  std::streamsize written = 0;
  while (written < n) {
    if (atLineStart_) {
      const std::string prefix = timestampPrefix();
      const auto size = static_cast<std::streamsize>(prefix.size());
      // On a refused stamp the flag stays set, so the next write tries a stamp again.
      if (target_->sputn(prefix.data(), size) != size) return written;
      atLineStart_ = false;
    }
    const void* found = std::memchr(s + written, '\n', static_cast<std::size_t>(n - written));
    // The chunk includes the line feed; the next stamp waits until another character arrives and
    // so shows that character's time.
    const std::streamsize chunk =
        found == nullptr ? n - written : static_cast<const char*>(found) - (s + written) + 1;
    const std::streamsize accepted = target_->sputn(s + written, chunk);
    written += accepted;
    if (accepted < chunk) return written;
    if (s[written - 1] == '\n') atLineStart_ = true;
  }
  return written;
}

std::string TimestampPrefixBuf::timestampPrefix() {
  // One clock reading serves both the seconds and the milliseconds, so they cannot come from
  // different instants.
  const auto at = now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                           at.time_since_epoch()).count());
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long long millis = since_epoch % 1000;
  if (millis < 0) millis += 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03lld", millis);
  return "[" + std::string(stamp, length) + fraction + offset_text(local) + "] ";
}

std::string TimestampPrefixBuf::timezoneOffset() {
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count());
  std::tm local{};
  localtime_r(&seconds, &local);
  return offset_text(local);
}

}  // namespace twslink
