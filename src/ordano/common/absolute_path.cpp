/*
 * Turns path text into absolute paths without ".", "..", or repeated or trailing slashes. The work
 * is done on the text: links are not followed and the path need not exist; only the current
 * directory is asked of the system. Results are built by resolve, which splits the text and its
 * base into components, applies them in order and joins them again. A per-thread base, set by
 * AbsolutePathBase for its lifetime, serves relative text in absolute_path_from_text.
 */
#include "ordano/common/absolute_path.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/codec/utf8.h"

namespace ordano {
namespace {

// The components of `text` between separators, empty ones dropped.
std::vector<std::string_view> components(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. "/a//b/" gives "a" and "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('/', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) out.push_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string join_all(const std::vector<std::string_view>& parts) {
  // No components left means the root.
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

// `text` resolved against the normal absolute `base`.
std::string resolve(std::string_view text, std::string_view base) {
  const bool absolute = !text.empty() && text.front() == '/';
  std::vector<std::string_view> parts;
  if (!absolute) parts = components(base);
  for (const std::string_view part : components(text)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." has no effect: "../../x" against "/a" gives "/x". After a link's name it
      // removes that name, wherever the link points.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return join_all(parts);
}

std::string current_directory() {
  std::string buffer(256, '\0');
  // ERANGE means the buffer is too small, so it doubles from 256 until the path fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "cannot read the current directory");
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// Null while no base is in force on this thread; other threads do not see it.
thread_local const AbsolutePathBuf* g_base = nullptr;

}  // namespace

AbsolutePathBuf AbsolutePathBuf::from_absolute_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!text.empty() && text.front() == '/') return AbsolutePathBuf(resolve(text, "/"));
  // The current directory goes through resolve first, because a base must itself be in normal
  // form.
  return AbsolutePathBuf(resolve(text, resolve(current_directory(), "/")));
}

AbsolutePathBuf AbsolutePathBuf::resolve_path_against_base(const std::filesystem::path& path,
                                                           const AbsolutePathBuf& base) {
  return AbsolutePathBuf(resolve(path.native(), base.native()));
}

std::string AbsolutePathBuf::to_string_lossy() const { return quenlor::codec::lossy_utf8(native()); }

AbsolutePathBuf AbsolutePathBuf::join(std::string_view name) const {
  return AbsolutePathBuf(resolve(name, native()));
}

bool AbsolutePathBuf::starts_with(const AbsolutePathBuf& prefix) const noexcept {
  const std::string& a = native();
  const std::string& p = prefix.native();
  // The root needs its own case: the test below would look for a second '/' right after it.
  if (p == "/") return true;
  if (a.size() < p.size() || a.compare(0, p.size(), p) != 0) return false;
  // The match must end at a component: "/a/b" starts with "/a", but "/ab" does not.
  return a.size() == p.size() || a[p.size()] == '/';
}

// The outer base is saved before the body replaces it, so scopes nest. They must end in reverse
// order on the same thread, as g_base points into this object.
AbsolutePathBase::AbsolutePathBase(AbsolutePathBuf base) : base_(std::move(base)), previous_(g_base) {
  g_base = &base_;
}

AbsolutePathBase::~AbsolutePathBase() { g_base = previous_; }

const AbsolutePathBuf* AbsolutePathBase::current() noexcept { return g_base; }

std::optional<AbsolutePathBuf> absolute_path_from_text(std::string_view text) {
  if (!text.empty() && text.front() == '/') return AbsolutePathBuf::from_absolute_path(std::string(text));
  // Without a base, relative text gives no path; unlike from_absolute_path, the current directory
  // is not used.
  if (g_base == nullptr) return std::nullopt;
  return AbsolutePathBuf::resolve_path_against_base(std::string(text), *g_base);
}

}  // namespace ordano
