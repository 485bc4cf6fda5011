/*
 * Finds the folders that may hold skills, walks them and turns each SKILL.md it meets into a
 * metadata record or an error. skill_roots_for_cwd fixes the roots and their order, and
 * load_skills_from_roots walks them in that order into one shared outcome, then removes repeated
 * names and sorts. During a walk parse_skill_file reads the file through read_skill_file, checks
 * that it is UTF-8 and hands the text to parse_skill_text. Root order is precedence, so the
 * removal of repeated names has to come before the sort.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/common/real_path.h"
#include "ordano/config/config.h"
#include "ordano/skills/skills.h"
#include "ordano/skills/system_skills.h"

namespace ordano {

namespace {

namespace fs = std::filesystem;
using Kind = SkillParseError::Kind;

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

SkillParseError parse_error(Kind kind, std::string message) { return SkillParseError{kind, std::move(message)}; }

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist, so callers get a path in either case.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path : out;
}

// Follows links and answers false on an error. A linked skills folder therefore passes this test,
// and inside_or_none has to judge where it leads.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Component-wise: does `path` name the same folder as `root`?
bool same_components(const fs::path& a, const fs::path& b) {
  // The four-iterator form also compares lengths, so "/a" and "/a/b" differ instead of matching on
  // the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A repository's skills folder comes with the working copy, links and all:
// it is used only when its real path stays inside `boundary`, else a link
// checked in there could have every session walk (and list to the model)
// any folder on the disk, "/" included.
std::optional<fs::path> inside_or_none(fs::path candidate, const fs::path& boundary) {
  if (path_lies_within(canonical_or_same(candidate), boundary)) return candidate;
  quenlor::log::warn("Skills folder `" + candidate.string() + "` points outside the project - skipped");
  return std::nullopt;
}

std::optional<fs::path> repo_skills_root(const fs::path& cwd) {
  fs::path base;
  if (is_dir(cwd)) {
    base = cwd;
  } else {
    // When `cwd` is not a folder the search starts at its parent; a path with no parent of its own
    // has nowhere to start.
    if (!cwd.has_parent_path() || cwd.parent_path() == cwd) return std::nullopt;
    base = cwd.parent_path();
  }
  // `base` and the project root are both made canonical, because the climb below compares them by
  // components and would miss the root if one were spelled through a link.
  base = canonical_or_same(base);
  const auto project = resolve_root_git_project_for_trust(base);
  if (!project) {
    fs::path candidate = base / ".ordano" / "skills";
    if (is_dir(candidate)) return inside_or_none(std::move(candidate), base);
    return std::nullopt;
  }
  const fs::path project_root = canonical_or_same(*project);
  fs::path dir = base;
  // Climbs from `base` and stops at the first skills folder: with the project at /r and `base`
  // /r/a/b it tries /r/a/b, /r/a, then /r. A nearest folder that inside_or_none refuses also ends
  // the search; no folder above it is tried.
  while (true) {
    fs::path candidate = dir / ".ordano" / "skills";
    // A linked worktree lies outside the repository's main folder: there
    // the folder holding ".ordano" is the bound.
    if (is_dir(candidate))
      return inside_or_none(std::move(candidate), path_lies_within(dir, project_root) ? project_root : dir);
    if (same_components(dir, project_root)) return std::nullopt;
    fs::path parent = dir.parent_path();
    // Reached when the climb does not pass through the project root, as in a linked worktree. The
    // parent of "/" is "/" itself, so without this test the loop would not end.
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = std::move(parent);
  }
}

void walk_root(const SkillRoot& root, SkillLoadOutcome& outcome) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(root.path, ec);
  // A root that does not exist is no error: most are listed by skill_roots_for_cwd without a look
  // at the disk.
  if (ec || !is_dir(canonical)) return;
  std::deque<fs::path> queue{canonical};
  while (!queue.empty()) {
    const fs::path dir = std::move(queue.front());
    queue.pop_front();
    fs::directory_iterator it(dir, ec);
    if (ec) {
      quenlor::log::error("failed to read skills dir " + dir.string() + ": " + os_error_text(ec.value()));
      continue;
    }
    // The error-code form of increment does not throw; a failure midway ends the listing of this
    // folder, and the queue goes on with the next.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      // The dot rule also keeps the walk of HOME/skills out of its ".system" folder, which is a
      // root of its own and must get the system scope. A root's own name is not tested.
      if (!quenlor::codec::is_valid_utf8(name) || name.empty() || name[0] == '.') continue;
      std::error_code type_ec;
      // symlink_status describes the entry itself; status would describe the target, and the link
      // test below would not see a link.
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_symlink(status)) continue;  // links are never followed
      if (fs::is_directory(status)) {
        queue.push_back(path);
      } else if (fs::is_regular_file(status) && name == kSkillFileName) {
        auto parsed = parse_skill_file(path, root.scope);
        if (auto* skill = std::get_if<SkillMetadata>(&parsed)) {
          outcome.skills.push_back(std::move(*skill));
        } else if (root.scope != SkillScope::System) {
          outcome.errors.push_back(SkillError{path, std::get<SkillParseError>(parsed).message});
        }
      }
    }
  }
}

}  // namespace

std::optional<std::string> read_skill_file(const std::filesystem::path& path, std::string& error) {
  // Every folder on the way as the walk went (no link), checked before the
  // open; the open itself follows no link in the last component.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  // The two agree only if resolving changed nothing. With /h/s a link to /t, "/h/s/SKILL.md"
  // resolves to "/t/SKILL.md" and is refused. Callers should pass resolved paths, as the walk does
  // by starting from a canonical root.
  if (fs::path(resolved) != fs::absolute(path).lexically_normal()) {
    error = "the path leads through a symbolic link";
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting, so the regular-file test
  // below gets to refuse it. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  // Closes the descriptor on every return below. The error text is built from errno before this
  // destructor runs, so close cannot change it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = os_error_text(errno);
    return std::nullopt;
  }
  const std::string too_large =
      "the file is larger than the " + std::to_string(kMaxSkillFileBytes) + " bytes a skill file may hold";
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSkillFileBytes) {
    error = too_large;
    return std::nullopt;
  }
  // One byte past the bound tells a file that grew since the fstat.
  std::string bytes;
  char buffer[8192];
  // With exactly 1048576 bytes held the loop reads once more: end of file accepts them, one more
  // byte refuses the file. At most one buffer beyond the bound is held.
  while (bytes.size() <= kMaxSkillFileBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  error = too_large;
  return std::nullopt;
}

std::variant<SkillMetadata, SkillParseError> parse_skill_file(const std::filesystem::path& path, SkillScope scope) {
  std::string error;
  auto read = read_skill_file(path, error);
  if (!read) return parse_error(Kind::Read, "failed to read file: " + error);
  const std::string& text = *read;
  // parse_skill_text expects valid UTF-8, so this check has to come first.
  if (!quenlor::codec::is_valid_utf8(text))
    return parse_error(Kind::Read, "failed to read file: stream did not contain valid UTF-8");
  auto parsed = parse_skill_text(text);
  if (auto* error = std::get_if<SkillParseError>(&parsed)) return std::move(*error);
  auto& fields = std::get<SkillFrontmatterFields>(parsed);
  return SkillMetadata{std::move(fields.name), std::move(fields.description), std::move(fields.short_description),
                       canonical_or_same(path), scope};
}

// The order matters: load_skills_from_roots keeps the first skill of a name, so moving a root
// changes which one wins.
std::vector<SkillRoot> skill_roots_for_cwd(const std::filesystem::path& ordano_home, const std::filesystem::path& cwd) {
  std::vector<SkillRoot> roots;
  if (auto repo = repo_skills_root(cwd)) roots.push_back(SkillRoot{std::move(*repo), SkillScope::Repo});
  roots.push_back(SkillRoot{ordano_home / "skills", SkillScope::User});
  roots.push_back(SkillRoot{system_cache_root_dir(ordano_home), SkillScope::System});
  roots.push_back(SkillRoot{fs::path(kAdminSkillsRoot), SkillScope::Admin});
  return roots;
}

SkillLoadOutcome load_skills_from_roots(const std::vector<SkillRoot>& roots) {
  SkillLoadOutcome outcome;
  for (const auto& root : roots) walk_root(root, outcome);
  std::set<std::string> seen;
  std::vector<SkillMetadata> unique;
  unique.reserve(outcome.skills.size());
  // Runs in walk order, before the sort, so an earlier root wins. Within one root the walk is
  // breadth first, so a skill nearer the root wins over a deeper one of the same name. Errors are
  // not reduced this way.
  for (auto& skill : outcome.skills)
    if (seen.insert(skill.name).second) unique.push_back(std::move(skill));
  std::stable_sort(unique.begin(), unique.end(), [](const SkillMetadata& a, const SkillMetadata& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.path < b.path;
  });
  outcome.skills = std::move(unique);
  return outcome;
}

std::vector<SkillMetadata> skills_to_info(const std::vector<SkillMetadata>& skills) { return skills; }

std::vector<SkillErrorInfo> errors_to_info(const std::vector<SkillError>& errors) {
  std::vector<SkillErrorInfo> out;
  out.reserve(errors.size());
  for (const auto& error : errors) out.push_back(SkillErrorInfo{error.path, error.message});
  return out;
}

}  // namespace ordano
