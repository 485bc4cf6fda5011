/*
 * Resolves a path one component at a time, using a queue of names still to visit and a list of
 * those already settled. Each new name is examined with lstat; a link's target is put back at the
 * front of the queue, so its own links and dots get the same treatment. Once a name turns out not
 * to exist, those after it are appended without touching the disk, until ".." climbs back to
 * existing ground. The containment test at the end is separate and compares text only.
 */
#include "ordano/common/real_path.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"

namespace ordano {
namespace {

constexpr int kMaxLinkHops = 40;

void push_components(std::deque<std::string>& pending, const std::string& text) {
  // The link's components go before what remains, in their order.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('/', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) parts.push_back(text.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Pushing in reverse keeps the order: "b/c" before a waiting "d" gives b, c, d. Empty pieces
  // were skipped above, so doubled or trailing slashes add nothing.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(std::move(*it));
}

std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    // readlink reports neither truncation nor a terminator. A result that fills the whole buffer
    // may have been cut, so it is read again at twice the size.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

RealPath resolve_real_path(const AbsolutePathBuf& path) {
  std::deque<std::string> pending;
  push_components(pending, path.native());
  std::vector<std::string> resolved;  // real components, then `missing` ones that do not exist
  std::size_t missing = 0;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    // Links before this point are already replaced, so ".." removes the real parent rather than
    // the link's name. At the root it has no effect. In "/a/new/../b", with "new" absent, missing
    // falls from 1 to 0 and "b" is examined on disk again.
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      if (missing > 0) --missing;
      continue;
    }
    if (missing > 0) {
      resolved.push_back(std::move(part));
      ++missing;
      continue;
    }
    resolved.push_back(part);
    const std::string candidate = joined(resolved);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      const int code = errno;
      if (code == ENOENT || code == ENOTDIR) {
        missing = 1;
        continue;
      }
      return RealPath{std::nullopt, candidate + ": " + quenlor::files::error_text(code)};
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // Counts links over the whole resolution, so a loop of links ends at the 41st instead of
    // running forever.
    if (++hops > kMaxLinkHops) return RealPath{std::nullopt, candidate + ": too many levels of symbolic links"};
    const auto target = read_link(candidate);
    if (!target) return RealPath{std::nullopt, candidate + ": " + quenlor::files::error_text(errno)};
    // The link's name gives way to its target. If /a/l leads to "../b" and "x" remains, the
    // settled list is back to "a" and the queue holds "..", "b", "x", giving /b/x. An absolute
    // target starts again from the root.
    resolved.pop_back();
    if (!target->empty() && target->front() == '/') resolved.clear();
    push_components(pending, *target);
  }
  return RealPath{AbsolutePathBuf::from_absolute_path(joined(resolved)), {}};
}

bool path_lies_within(const std::filesystem::path& path, const std::filesystem::path& boundary) {
  auto p = path.begin();
  for (auto b = boundary.begin(); b != boundary.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/ws2/f" does not lie within "/ws".
    if (p == path.end() || *p != *b) return false;
    ++p;
  }
  return true;
}

}  // namespace ordano
