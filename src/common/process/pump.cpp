/*
 * Reads several streams on the calling thread with one poll over the streams and the wake
 * descriptors. Each round of run drains readable streams first, then reports an ended stream, a
 * wake or the deadline, in that order. A wake descriptor is not read, so one passed over in favour
 * of a closed stream is still there for the next run. The callback must not add or close streams,
 * as run holds references into the list.
 */
#include "common/process/pump.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/process/process.h"

namespace quenlor::process {

void Pump::add(int id, UniqueFd fd) { add(id, std::move(fd), {}); }

void Pump::add(int id, UniqueFd fd, Placement placement) {
  if (!fd) return;
  // run reads repeatedly and relies on EAGAIN to stop; a blocking descriptor could hang it.
  set_nonblocking(fd.get());
  streams_.push_back({id, std::move(fd), std::move(placement)});
}

bool Pump::is_open(int id) const noexcept {
  return std::any_of(streams_.begin(), streams_.end(), [id](const Stream& s) { return s.id == id; });
}

void Pump::close(int id) noexcept {
  std::erase_if(streams_, [id](const Stream& s) { return s.id == id; });
}

Pump::Result Pump::run(std::span<const int> wake, std::optional<Clock::time_point> deadline, const OnData& on_data) {
  if (buffer_.size() < kReadSize) buffer_.resize(kReadSize);
  std::vector<pollfd> fds;
  std::vector<int> wake_index;
  for (;;) {
    fds.clear();
    wake_index.clear();
    // Streams come first so that fds[i] belongs to streams_[i].
    for (const auto& s : streams_) fds.push_back({s.fd.get(), POLLIN, 0});
    for (std::size_t i = 0; i < wake.size(); ++i) {
      if (wake[i] < 0) continue;
      fds.push_back({wake[i], POLLIN, 0});
      // Keeps the caller's index, since negative entries are skipped: for wake {-1, 7} descriptor
      // 7 is reported as index 1.
      wake_index.push_back(static_cast<int>(i));
    }
    if (fds.empty() && !deadline) return {Stop::Closed};
    int timeout = -1;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) {
        // A passed deadline still polls once, so data already waiting is delivered.
        timeout = 0;
      } else {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    bool closed = false;
    const std::size_t stream_count = streams_.size();
    for (std::size_t i = 0; i < stream_count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Stream& s = streams_[i];
      // A few reads in a row while data keeps coming, then the others get
      // their turn.
      for (int round = 0; round < 16; ++round) {
        std::span<char> into = s.placement.place ? s.placement.place(buffer_.size()) : std::span<char>();
        const bool placed = !into.empty();
        if (!placed) {
          if (s.placement.placed) s.placement.placed(0);
          into = buffer_;
        }
        const ssize_t n = ::read(s.fd.get(), into.data(), into.size());
        // Called unchecked, so a Placement with place needs placed too.
        if (placed) s.placement.placed(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n > 0) {
          on_data(s.id, std::span<const char>(into.data(), static_cast<std::size_t>(n)));
          // A short read means the stream is most likely drained, which saves a read that finds
          // nothing.
          if (static_cast<std::size_t>(n) < into.size()) break;
          continue;
        }
        if (n == 0) {
          s.fd.reset();
          closed = true;
          break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        throw std::system_error(errno, std::generic_category(), "read");
      }
    }
    if (closed) {
      // Removed only after the loop, because erasing earlier would shift streams against fds.
      // Several may end in one round, so callers check is_open.
      std::erase_if(streams_, [](const Stream& s) { return !s.fd; });
      return {Stop::Closed};
    }
    for (std::size_t j = 0; j < wake_index.size(); ++j) {
      if (fds[stream_count + j].revents != 0) return {Stop::Woken, wake_index[j]};
    }
    if (deadline && Clock::now() >= *deadline) return {Stop::Deadline};
  }
}

}  // namespace quenlor::process
