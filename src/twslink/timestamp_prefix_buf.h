#pragma once
// TimestampPrefixBuf: a stream buffer in front of standard output or
// standard error that begins every line with the local time of its first
// character, "[2025-03-03T09:30:05.042+01:00] ". It keeps no put area, so
// every write reaches it at once; one lock serialises each write (not each
// line). The application's bridge supervisor reads these lines.

#include <chrono>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace twslink {

class TimestampPrefixBuf : public std::streambuf {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `now` reads the clock (the system clock unless a test gives another).
  explicit TimestampPrefixBuf(std::streambuf* target, Now now = {});
  ~TimestampPrefixBuf() override = default;

  std::string timestampPrefix();
  std::string timezoneOffset();

 protected:
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  std::streamsize put(const char* s, std::streamsize n);
  std::chrono::system_clock::time_point now() const;

  std::streambuf* target_;
  Now now_;
  bool atLineStart_ = true;
  std::mutex lock_;
};

}  // namespace twslink
