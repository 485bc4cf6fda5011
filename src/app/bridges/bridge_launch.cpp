/*
 * Probes a bridge's two loopback ports until both accept, and reads the end of a bridge log. The
 * probe loop sleeps its thread, so coroutines should run it on the blocking pool. The log read
 * takes the slot's lock, then flushes and reads in one pool task, and turns failures there into
 * AppError.
 */
#include "app/bridges/bridge_launch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <span>
#include <stdexcept>
#include <thread>

#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/file_io.h"
#include "zir/bridge/text_frames.h"

namespace quenlor::app {
namespace bridge_launch_detail {

// Whether something accepts connections on 127.0.0.1:port now.
bool accepts(std::uint16_t port) {
  // A socket that cannot be created counts as a closed port, so the wait loop simply tries again.
  // SOCK_CLOEXEC keeps the descriptor out of programs the process executes meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return open;
}

}  // namespace bridge_launch_detail

bool wait_until_listening(std::uint16_t pub, std::uint16_t cmd, std::chrono::milliseconds limit) {
  using bridge_launch_detail::accepts;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Both ports must accept in the same pass. The probe comes before the deadline test, so even a
    // zero limit checks once.
    if (accepts(pub) && accepts(cmd)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_log_tail(const std::filesystem::path& path, std::uint64_t limit) {
  files::ReadableFile file = files::ReadableFile::open(path);
  const std::uint64_t size = file.size();
  std::string text;
  std::uint64_t skipped = 0;
  if (size <= limit) {
    text = file.read_all(limit);
  } else {
    // With a 25-byte file and a limit of 10, skipped starts at 15; a newline at index 3 of the
    // tail cuts 4 bytes, leaving 6 bytes of text and 19 reported as skipped. A tail without a
    // newline is dropped whole.
    skipped = size - limit;
    text.resize(limit);
    file.read_at(skipped, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    const std::size_t line_start = text.find('\n');
    const std::size_t cut = line_start == std::string::npos ? text.size() : line_start + 1;
    text.erase(0, cut);
    skipped += cut;
  }
  // Checked after the cut, because the tail may begin in the middle of a multi-byte character,
  // which the cut at a newline removes.
  if (!zir::bridge::utf8_error(text).empty()) throw std::runtime_error("stream did not contain valid UTF-8");
  if (skipped == 0) return text;
  return "[... " + std::to_string(skipped) + " earlier bytes not shown]\n" + text;
}

boost::asio::awaitable<std::string> read_bridge_log(App& app,
                                                    async::AsyncLocked<std::optional<std::string>>& path_slot) {
  auto held = co_await path_slot.lock();
  if (!*held) throw AppError("Log file path not found.");
  const std::filesystem::path path(**held);
  // The task owns a copy of the path, so it does not refer back into the coroutine's frame.
  auto read = [path] {
    // What the bridge wrote just before is in the writer's queue still.
    (void)flush_logs(std::chrono::milliseconds(500));
    return read_log_tail(path, kBridgeLogReadLimit);
  };
  std::string text;
  std::string failure;
  try {
    text = co_await app.runtime().blocking().run(std::move(read));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  co_return text;
}

}  // namespace quenlor::app
