#pragma once
// Runs a piece of a test in a child process under hard bounds, so that a
// reader that would hang or blow up its memory fails the test instead of
// taking the test run down with it:
//
//   const BoundedRun run = run_bounded([&] { return describe(read(file)); },
//                                      {.address_space = 256 << 20, .seconds = 5});
//   EXPECT_TRUE(run.finished) << run.failure;
//   EXPECT_LT(run.max_rss_bytes, 256u << 20);
//   EXPECT_THAT(run.result, HasSubstr("..."));
//
// In the child: the address space is capped with RLIMIT_AS (not under the
// sanitizers, whose shadow memory needs terabytes of address space; the
// resident set the parent reads back bounds those runs), and an alarm ends
// it after `seconds`. The body's text comes back through a pipe; an
// exception it throws comes back as "exception: <what>". The resident set
// is counted from what the child held when it started: a forked child holds
// what the test process held, which under the sanitizers grows with every
// test run before.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Under ThreadSanitizer a child's resident memory says nothing of the code's
// own: its shadow is four times every block, and its allocator keeps a
// region per block size. Resident-memory bounds are held by the other builds.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif

struct Bounds {
  std::uint64_t address_space = 0;  // bytes; 0: unbounded
  unsigned seconds = 5;             // wall-clock seconds before SIGALRM
};

struct BoundedRun {
  bool finished = false;  // the body returned (or threw) and the child exited 0
  std::string result;     // what the body returned
  std::string failure;    // why not finished: the signal or status
  std::uint64_t max_rss_bytes = 0;  // the most the body made resident
};

// This process's address space and resident set, in bytes (zeros if
// unknown), from the first two figures of /proc/self/statm.
struct ProcessMemory {
  std::uint64_t address_space = 0;
  std::uint64_t resident = 0;
};
inline ProcessMemory process_memory_now() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return {};
  text[n] = '\0';
  unsigned long long size = 0;
  unsigned long long resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return {};
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return {static_cast<std::uint64_t>(size) * page, static_cast<std::uint64_t>(resident) * page};
}

// What this process holds resident now, in bytes (0 if unknown).
inline std::uint64_t resident_bytes_now() { return process_memory_now().resident; }

// The address space this process holds now, in bytes (0 if unknown): a
// child's cap goes above it, since a forked child holds it all.
inline std::uint64_t address_space_bytes_now() { return process_memory_now().address_space; }

inline BoundedRun run_bounded(const std::function<std::string()>& body, Bounds bounds) {
  BoundedRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    run.failure = "pipe failed";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.failure = "fork failed";
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (bounds.address_space != 0 && !kSanitized) {
      const rlimit limit{bounds.address_space, bounds.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(bounds.seconds);
    // First through the pipe: what the child holds before the body runs.
    const std::uint64_t at_start = resident_bytes_now();
    if (::write(fds[1], &at_start, sizeof at_start) != static_cast<ssize_t>(sizeof at_start)) ::_exit(1);
    std::string text;
    try {
      text = body();
    } catch (const std::bad_alloc&) {
      text = "exception: out of memory";
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "exception: unknown";
    }
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  std::uint64_t at_start = 0;
  if (run.result.size() >= sizeof at_start) {
    std::memcpy(&at_start, run.result.data(), sizeof at_start);
    run.result.erase(0, sizeof at_start);
  }
  const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  run.max_rss_bytes = peak > at_start ? peak - at_start : 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.finished = true;
  } else if (WIFSIGNALED(status)) {
    run.failure = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                  ::strsignal(WTERMSIG(status)) + ")";
  } else {
    run.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return run;
}

}  // namespace test_support
