/*
 * Answers requests for the application's own URIs with files from the front-end folder. serve has
 * frontend_relative_path turn the URI into a clean relative path, opens that path beneath the
 * root's descriptor with open_beneath, reads it whole with read_fd and takes the content type from
 * its extension. A step that fails ends in a 404, except for index.html, which gives a built-in
 * page with status 200 when the root cannot be opened or the file does not exist.
 */
#include "app/shell/gtk/app_scheme.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/ascii_case.h"

namespace quenlor::app {
namespace app_scheme_detail {

// Front-end bundles are a few megabytes; a file far beyond that is not a
// page's resource, and reading it whole would only tie up memory.
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%41" has size 3 and passes at i = 0, "%4" has size 2 and fails
    // the whole text.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, the slash.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same number twice, the second time perhaps a descriptor opened since by
  // someone else.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `relative` beneath the folder `root_fd`; -1 with errno on failure.
// Without openat2 (kernels before 5.6), the same walk by hand: each
// component opened with O_NOFOLLOW, so a link anywhere on the way fails.
int open_beneath(int root_fd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // The kernel refuses a path that leaves the root through "..", an absolute path or a link. Links
  // that stay inside are followed, unlike in the walk below.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  // Only ENOSYS, the missing system call, leads to the walk by hand; another error is the final
  // answer.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // The loop closes each folder it has stepped through, so it starts from a duplicate and leaves
  // the caller's root_fd open.
  int dir = ::dup(root_fd);
  std::size_t start = 0;
  while (dir >= 0) {
    const std::size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    // For "assets/a.js" the first round opens assets, which must be a folder, and the second opens
    // a.js relative to it.
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (last ? 0 : O_DIRECTORY));
    // close may change errno, and serve tells a missing file from other failures by it.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    if (last || next < 0) return next;
    dir = next;
    start = slash + 1;
  }
  return -1;
}

std::optional<std::string> read_fd(int fd) {
  struct stat info {};
  // A folder can be opened read-only as well, so this is where it is refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(info.st_size));
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may grow after fstat, so the limit is checked again against what has really been
    // read.
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return std::nullopt;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return out;
}

SchemeResponse not_found() { return {404, "text/plain; charset=utf-8", "Not Found"}; }

SchemeResponse no_front_end_page() {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quenlor</title></head>\n"
      "<body style=\"font-family: sans-serif; margin: 3em;\"><p>";
  page += kNoFrontEndText;
  page += "</p></body></html>\n";
  return {200, "text/html; charset=utf-8", std::move(page)};
}

}  // namespace app_scheme_detail

// Compares the prefix exactly, case included; a URI shorter than the origin is simply unequal.
bool is_app_uri(std::string_view uri) { return uri.substr(0, kAppOrigin.size()) == kAppOrigin; }

std::optional<std::string> frontend_relative_path(std::string_view uri) {
  using namespace app_scheme_detail;
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // Cut before decoding, so an encoded "%3F" remains part of the file name and does not start a
  // query.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto decoded = percent_decode(rest);
  // A zero byte would end the name early at c_str(), and a different file from the one checked
  // here would be opened.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = decoded->find('/', start);
    const std::string_view part =
        std::string_view(*decoded).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Checked on the decoded text, so "%2e%2e" is refused like "..", and an encoded slash
    // separates parts like a plain one.
    if (part == "..") return std::nullopt;
    // Empty parts and "." are dropped, so "/a//./b.js" becomes "a/b.js". The result never starts
    // with a slash, which open_beneath needs.
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::string("index.html");
  return out;
}

std::string_view mime_type_of(std::string_view name) {
  struct Known {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Known kKnown[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"}, {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"}, {"xml", "application/xml"}, {"svg", "image/svg+xml"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"avif", "image/avif"}, {"ico", "image/x-icon"}, {"bmp", "image/bmp"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
      {"ogg", "audio/ogg"}, {"mp4", "video/mp4"}, {"webm", "video/webm"}, {"csv", "text/csv; charset=utf-8"},
  };
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // A dot at the start of the name does not begin an extension: ".html" gets the default type,
  // while "app.min.js" is looked up as "js".
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = base.substr(dot + 1);
    for (const Known& k : kKnown) {
      if (ascii_iequals(k.extension, extension)) return k.mime;
    }
  }
  return "application/octet-stream";
}

// A non-empty QUENLOR_FRONTEND_DIR wins. Otherwise it is the "frontend" folder beside the
// executable, as /opt/q/frontend for /opt/q/app, or in the working folder when the link cannot be
// read.
std::filesystem::path frontend_root() {
  if (const char* dir = std::getenv("QUENLOR_FRONTEND_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  std::error_code ignored;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (exe.empty() ? std::filesystem::current_path(ignored) : exe.parent_path()) / "frontend";
}

SchemeResponse AppScheme::serve(std::string_view uri) const {
  using namespace app_scheme_detail;
  const auto relative = frontend_relative_path(uri);
  if (!relative) return not_found();
  // O_PATH gives a descriptor that serves only as the starting point for lookups, so read
  // permission on the folder itself is not needed.
  const Fd root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return *relative == "index.html" ? no_front_end_page() : not_found();
  const Fd file(open_beneath(root.fd, *relative));
  if (file.fd < 0) {
    // errno still comes from open_beneath; a call put in between could change it and turn the
    // built-in page into a 404.
    if (errno == ENOENT && *relative == "index.html") return no_front_end_page();
    return not_found();
  }
  auto bytes = read_fd(file.fd);
  if (!bytes) return not_found();
  return {200, std::string(mime_type_of(*relative)), std::move(*bytes)};
}

}  // namespace quenlor::app
