/*
 * Finds the instruction documents that apply to a working directory, reads them within one shared
 * byte budget and joins them with the user's own instructions. Discovery walks up to a repository
 * marker, picks one name per folder on the way back down, and returns the paths together with the
 * boundary that links must stay inside. Reading opens each path under that boundary and charges
 * what it takes to the budget. System errors pass through both as exceptions and become a fallback
 * only in get_user_instructions.
 */
#include "ordano/context/project_doc.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/common/real_path.h"
#include "ordano/common/unicode_text.h"

namespace ordano {

namespace {

// The order is the preference: the search stops at the first name found in a folder, so the
// override hides the plain file beside it.
constexpr std::string_view kFixedDocNames[] = {"AGENTS.override.md", "AGENTS.md"};

// Takes the error number as an argument so that a caller can save it before a cleanup call
// overwrites errno.
[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

std::vector<std::string> candidate_names(const Config& config) {
  std::vector<std::string> names(std::begin(kFixedDocNames), std::end(kFixedDocNames));
  for (const auto& name : config.project_doc_fallback_filenames) {
    // An empty name would make the candidate the folder itself, and a repeated one would only be
    // looked up twice.
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
  }
  return names;
}

struct DocSearch {
  std::vector<std::filesystem::path> paths;
  // Where a linked document's real path must lie: the repository root, else
  // the working directory, links resolved.
  std::filesystem::path boundary;
};

// A path that cannot be resolved is used as given, so a missing folder does not throw at this
// point.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

DocSearch discover(const Config& config) {
  const std::filesystem::path dir = canonical_or_same(config.cwd);
  std::vector<std::filesystem::path> chain{dir};
  std::optional<std::filesystem::path> root;
  std::filesystem::path cursor = dir;
  // The filesystem root has no relative part, so the walk ends there without testing it. For /a/b
  // without a repository, /a/b/.git and /a/.git are tested and `root` stays empty.
  while (cursor.has_relative_path()) {
    const std::filesystem::path marker = cursor / ".git";
    struct stat st{};
    if (::stat(marker.c_str(), &st) == 0) {
      root = cursor;
      break;
    }
    // Just ENOENT means "not here". Taking another failure, such as a denied permission, for a
    // missing marker would change both the folders searched and the boundary, so it is thrown.
    if (errno != ENOENT) throw_errno(errno, marker);
    cursor = cursor.parent_path();
    chain.push_back(cursor);
  }

  DocSearch search;
  std::vector<std::filesystem::path> dirs;
  if (root) {
    // The chain runs from the working directory outwards; the root is its
    // last element, so the search is the chain reversed.
    dirs.assign(chain.rbegin(), chain.rend());
    search.boundary = *root;
  } else {
    dirs.push_back(config.cwd);
    search.boundary = canonical_or_same(config.cwd);
  }

  const auto names = candidate_names(config);
  for (const auto& d : dirs) {
    for (const auto& name : names) {
      const std::filesystem::path candidate = d / name;
      struct stat st{};
      // lstat looks at the entry itself, so a dangling link counts as found and hides the later
      // names in this folder. Whether it can be read is settled in open_document.
      if (::lstat(candidate.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        throw_errno(errno, candidate);
      }
      if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        search.paths.push_back(candidate);
        break;
      }
    }
  }
  return search;
}

// The open document, or -1 when it is to be skipped. The real path is
// checked against the boundary and then opened without following a link in
// its last component, so a link swapped in afterwards is not followed.
int open_document(const std::filesystem::path& path, const std::filesystem::path& boundary) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    if (errno == ENOENT) return -1;
    throw_errno(errno, path);
  }
  const std::filesystem::path real = resolved;
  if (!path_lies_within(real, boundary)) {
    quenlor::log::warn("Project doc `" + path.string() + "` points outside the project - skipped");
    return -1;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type check below then
  // turns it away.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    throw_errno(errno, path);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the value is saved first.
    const int error = errno;
    ::close(fd);
    throw_errno(error, path);
  }
  // Asked of the descriptor rather than the path, so the answer is about the very file that will
  // be read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes the descriptor on each way out of a pass through the reading loop, `continue` and throws
// included. A copy would close it twice, so it stays a plain local.
struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

}  // namespace

std::vector<std::filesystem::path> discover_project_doc_paths(const Config& config) { return discover(config).paths; }

std::optional<std::string> read_project_docs(const Config& config) {
  if (config.project_doc_max_bytes == 0) return std::nullopt;
  const DocSearch search = discover(config);
  if (search.paths.empty()) return std::nullopt;

  std::uint64_t remaining = config.project_doc_max_bytes;
  std::vector<std::string> texts;
  for (const auto& path : search.paths) {
    if (remaining == 0) break;
    const int fd = open_document(path, search.boundary);
    if (fd < 0) continue;
    const Fd guard{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw_errno(errno, path);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    std::string bytes;
    char buffer[8192];
    // Never asks for more than the budget has left. With 10000 bytes remaining the first request
    // is for 8192 and, if that is filled, the next for 1808; a short read simply goes round again.
    while (bytes.size() < remaining) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, remaining - bytes.size()));
      const ssize_t n = ::read(fd, buffer, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno, path);
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (size > remaining) {
      quenlor::log::warn("Project doc `" + path.string() + "` exceeds remaining budget (" + std::to_string(remaining) +
                         " bytes) - truncating.");
    }
    // The budget may cut a character in two, so the decoding has to accept broken UTF-8.
    std::string text = quenlor::codec::lossy_utf8(bytes);
    // Blank as Unicode counts it: a document of no-break or ideographic
    // spaces says nothing either.
    if (trim_unicode_white_space(text).empty()) continue;
    texts.push_back(std::move(text));
    // Charged by the raw bytes read, not by the length of the decoded text, which may differ.
    remaining -= std::min<std::uint64_t>(remaining, bytes.size());
  }
  if (texts.empty()) return std::nullopt;
  std::string joined = texts.front();
  for (std::size_t i = 1; i < texts.size(); ++i) {
    joined += "\n\n";
    joined += texts[i];
  }
  return joined;
}

std::optional<std::string> merge_project_docs_with_skills(std::optional<std::string> project_docs,
                                                          std::optional<std::string> skills_section) {
  if (project_docs && skills_section) return *project_docs + "\n\n" + *skills_section;
  if (project_docs) return project_docs;
  return skills_section;
}

std::optional<std::string> get_user_instructions(const Config& config, std::optional<std::string> skills_section) {
  std::optional<std::string> docs;
  try {
    docs = read_project_docs(config);
  } catch (const std::system_error& e) {
    quenlor::log::error(std::string("error trying to find project doc: ") + e.what());
    // The skills section is left out here as well, because this returns before the merge.
    return config.user_instructions;
  }
  const auto merged = merge_project_docs_with_skills(std::move(docs), std::move(skills_section));
  if (!merged) return config.user_instructions;
  if (!config.user_instructions) return merged;
  return *config.user_instructions + std::string(kProjectDocSeparator) + *merged;
}

}  // namespace ordano
