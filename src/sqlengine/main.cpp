// quenlor-sqlcipher: the application's encrypted SQL engine (engine.h).
// Started by the application with its pipes as standard streams; it reads
// request frames until its input ends, then finishes the requests it holds
// and exits. It ends with its parent too: the kernel signals it when the
// parent dies, and a parent already gone before that was set is noticed at
// once.
//
//   quenlor-sqlcipher [--parent-pid PID] [--statement-timeout-ms N] [--acquire-timeout-ms N]
//   quenlor-sqlcipher --version
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "sqlengine/engine.h"
#include "sqlengine/frame.h"

namespace {

bool parse_number(std::string_view text, long long& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

int run(int argc, char** argv) {
  using namespace quenlor::sqlengine;
  EngineOptions options;
  long long parent = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long long number = 0;
    if (arg == "--version") {
      std::printf("%s\n", version_text().c_str());
      return 0;
    } else if (arg == "--parent-pid" && i + 1 < argc && parse_number(argv[i + 1], number)) {
      parent = number;
      ++i;
    } else if (arg == "--statement-timeout-ms" && i + 1 < argc && parse_number(argv[i + 1], number)) {
      options.statement_timeout = std::chrono::milliseconds(number);
      ++i;
    } else if (arg == "--acquire-timeout-ms" && i + 1 < argc && parse_number(argv[i + 1], number)) {
      options.acquire_timeout = std::chrono::milliseconds(number);
      ++i;
    } else {
      std::fprintf(stderr, "quenlor-sqlcipher: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (parent >= 0 && ::getppid() != static_cast<pid_t>(parent)) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  // Database files and their journals are the user's alone.
  ::umask(077);

  std::mutex out_mutex;
  bool out_broken = false;
  Engine engine(options, [&](std::string reply) {
    std::string frame;
    frame.reserve(reply.size() + 4);
    append_frame_header(frame, reply.size());
    frame += reply;
    std::lock_guard held(out_mutex);
    if (!out_broken && !write_all(1, frame)) out_broken = true;
  });

  FrameReader reader(kMaxRequestFrame);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(0, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto frame = reader.next()) engine.submit(std::move(*frame));
    if (reader.failed()) {
      std::fprintf(stderr, "quenlor-sqlcipher: %s\n", reader.error().c_str());
      engine.finish();
      return 2;
    }
  }
  engine.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenlor-sqlcipher: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "quenlor-sqlcipher: unknown failure\n");
    return 1;
  }
}
