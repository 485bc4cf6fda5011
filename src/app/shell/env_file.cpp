/*
 * Turns NAME=value text into a map and puts it into the process environment. load_env_file checks
 * the descriptor it has opened, reads no more than the size found there and gives the text to
 * parse_env_file, which drops a line whose name or value does not read. setenv may not run while
 * another thread reads the environment, so loading belongs before other threads start.
 */
#include "app/shell/env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/file_io.h"

namespace quenlor::app {
namespace env_file_detail {

constexpr std::size_t kMaxEnvBytes = 64 << 10;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Letters, digits and underscores, not starting with a digit: "_A1" passes, "1A" and an empty name
// do not.
bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Returns false only for a quote that is never closed. What follows the closing quote is ignored,
// so 'a b' x gives a b.
bool read_value(std::string_view raw, std::string& out) {
  raw = trim(raw);
  if (!raw.empty() && raw.front() == '\'') {
    const std::size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return false;
    out.assign(raw.substr(1, close - 1));
    return true;
  }
  if (!raw.empty() && raw.front() == '"') {
    out.clear();
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') return true;
      if (c == '\\' && i + 1 < raw.size()) {
        const char e = raw[++i];
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else {
        out.push_back(c);
      }
    }
    return false;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A "#" starts a comment only at the start or after a blank: "a#b" stays whole, while "a #b"
    // is cut to "a " and trimmed to "a".
    if (raw[i] == '#' && (i == 0 || blank(raw[i - 1]))) {
      raw = raw.substr(0, i);
      break;
    }
  }
  out.assign(trim(raw));
  return true;
}

}  // namespace env_file_detail

std::map<std::string, std::string> parse_env_file(std::string_view text) {
  using namespace env_file_detail;
  std::map<std::string, std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(begin, end - begin));
    begin = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trim(line.substr(7));
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, eq));
    std::string value;
    if (!valid_name(name) || !read_value(line.substr(eq + 1), value)) continue;
    // A later line for the same name wins: A=1 followed by A=2 gives 2.
    out[std::string(name)] = std::move(value);
  }
  return out;
}

std::size_t load_env_file(const std::filesystem::path& path) {
  // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer, so the type
  // check below is reached.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat info {};
  // Asked of the descriptor and not of the path, so the answers hold for the very file that is
  // read. Mode 0644 passes, 0664 does not.
  const bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                       (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                       static_cast<std::uint64_t>(info.st_size) <= env_file_detail::kMaxEnvBytes;
  std::string text;
  if (trusted) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat ends the loop early; this cuts off the zero bytes that were
    // never filled.
    text.resize(got);
  }
  ::close(fd);
  if (!trusted) return 0;
  std::size_t set = 0;
  for (const auto& [name, value] : parse_env_file(text)) {
    // A variable set to an empty text also counts as set. setenv without overwriting reports
    // success for an existing name too, so this check keeps the count right.
    if (std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) ++set;
  }
  return set;
}

std::size_t load_application_env_file() {
  const auto home = files::quenlor_home();
  return home ? load_env_file(*home / ".env") : 0;
}

}  // namespace quenlor::app
