#include "ordano/git/ghost_commit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/parallel/parallel.h"
#include "common/process/unique_fd.h"
#include "ordano/git/git_error.h"
#include "ordano/git/git_runner.h"
#include "ordano/git/repository.h"

namespace ordano::git {

namespace fs = std::filesystem;

namespace {

bool rule_on(const std::optional<std::int64_t>& threshold) { return threshold && *threshold > 0; }

// A path already in normal relative form ("a/b", no ".", "..", empty or
// absolute parts) needs no rebuilding: git's status paths nearly always are.
bool plain_relative(std::string_view s) {
  if (s.empty() || s.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = s.find('/', start);
    const auto part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string normalized(std::string_view s) {
  if (plain_relative(s)) return std::string(s);
  return normalize_relative_path(fs::path(std::string(s))).native();
}

bool has_default_ignored_component(std::string_view s) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = s.find('/', start);
    const auto part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    for (const char* name : kDefaultIgnoredDirNames) {
      if (part == name) return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// Whether the entry under the root is a folder, following links, with its
// size from the same look when it is not a link. Looked up from an open
// root folder, so the kernel walks only the relative part.
struct EntryLook {
  bool is_dir = false;
  std::optional<std::int64_t> size;  // without following a link
};

EntryLook look_at(int root_fd, const std::string& rel) {
  EntryLook look;
  struct stat st {};
  if (::fstatat(root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return look;
  look.size = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                                               std::numeric_limits<std::int64_t>::max()));
  if (S_ISDIR(st.st_mode)) {
    look.is_dir = true;
  } else if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    look.is_dir = ::fstatat(root_fd, rel.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  return look;
}

// The capture works on normalised relative paths as text ("a/b", no empty,
// "." or ".." parts), where "lies under" is a prefix test and component
// order is text order with "/" below every other byte; paths are made only
// for the result.
bool text_under(std::string_view path, std::string_view base) {
  if (base.empty()) return true;  // the root holds everything
  return path.size() > base.size() ? path.compare(0, base.size(), base) == 0 && path[base.size()] == '/'
                                   : path == base;
}

int component_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return -1;
    if (b[i] == '/') return 1;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::size_t text_components(std::string_view p) { return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')) + 1; }

std::string_view text_parent(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
}

// Views of the capture's path texts, which outlive them.
struct TextUntracked {
  std::vector<std::string_view> files, dirs, all_files;
  std::vector<std::pair<std::string_view, std::int64_t>> ignored;
  std::vector<std::pair<std::string, std::int64_t>> large;
};

void detect_large_untracked_dirs(TextUntracked& u, std::int64_t threshold) {
  std::vector<std::string_view> dirs = u.dirs;
  std::stable_sort(dirs.begin(), dirs.end(), [](std::string_view a, std::string_view b) {
    const auto ca = text_components(a), cb = text_components(b);
    if (ca != cb) return ca > cb;
    return component_compare(a, b) < 0;
  });
  std::unordered_map<std::string_view, std::int64_t> counts;
  for (const auto& file : u.all_files) {
    std::string_view key = text_parent(file);
    for (const auto d : dirs) {
      if (text_under(file, d)) {
        key = d;
        break;
      }
    }
    ++counts[key];
  }
  for (const auto& [key, count] : counts) {
    if (!key.empty() && count >= threshold) u.large.emplace_back(std::string(key), count);
  }
  std::stable_sort(u.large.begin(), u.large.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return component_compare(a.first, b.first) < 0;
  });
  if (u.large.empty()) return;
  std::unordered_set<std::string_view> large;
  for (const auto& [path, count] : u.large) large.insert(path);
  // A path lies under a crowded folder when it or one of its ancestors is one.
  const auto under_large = [&](std::string_view p) {
    for (;;) {
      if (large.count(p) != 0) return true;
      const auto slash = p.rfind('/');
      if (slash == std::string_view::npos) return false;
      p = p.substr(0, slash);
    }
  };
  std::erase_if(u.files, under_large);
  std::erase_if(u.dirs, under_large);
  std::erase_if(u.ignored, [&](const auto& f) { return under_large(f.first); });
}

template <typename Text>
std::vector<fs::path> to_paths(const std::vector<Text>& texts) {
  std::vector<fs::path> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// The records of a status: NUL-separated, each "KIND ..." with the path after
// a fixed number of spaces.
std::optional<std::string_view> after_spaces(std::string_view record, int spaces) {
  std::size_t at = 0;
  for (int i = 0; i < spaces; ++i) {
    const auto sp = record.find(' ', at);
    if (sp == std::string_view::npos) return std::nullopt;
    at = sp + 1;
  }
  return record.substr(at);
}

// A temporary folder holding the private index, removed on every way out.
class TempIndex {
 public:
  TempIndex() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw GitToolingError::io(ec, ec.message());
    std::string pattern = (base / "ordano-git-index-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      const std::error_code e(errno, std::generic_category());
      throw GitToolingError::io(e, e.message());
    }
    dir_ = pattern;
  }
  ~TempIndex() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TempIndex(const TempIndex&) = delete;
  TempIndex& operator=(const TempIndex&) = delete;

  EnvPairs env() const { return {{"GIT_INDEX_FILE", (dir_ / "index").native()}}; }

 private:
  fs::path dir_;
};

void add_paths_to_index(const fs::path& root, const EnvPairs& env, const std::vector<fs::path>& paths) {
  for (std::size_t i = 0; i < paths.size(); i += kPathsPerAdd) {
    std::vector<std::string> args{"add", "--all", "--"};
    const std::size_t end = std::min(paths.size(), i + kPathsPerAdd);
    for (std::size_t j = i; j < end; ++j) args.push_back(paths[j].native());
    run_git_for_status(root, args, env);
  }
}

std::vector<fs::path> merge_preserved_untracked_files(const UntrackedSnapshot& s) {
  std::vector<fs::path> out = s.untracked_files;
  for (const auto& f : s.ignored_untracked_files) out.push_back(f.path);
  return out;
}

std::vector<fs::path> merge_preserved_untracked_dirs(const UntrackedSnapshot& s) {
  std::vector<fs::path> out = s.untracked_dirs;
  for (const auto& d : s.large_untracked_dirs) {
    if (std::none_of(out.begin(), out.end(), [&](const fs::path& p) { return p.compare(d.path) == 0; })) {
      out.push_back(d.path);
    }
  }
  return out;
}

std::vector<fs::path> prepare_force_include(const std::optional<fs::path>& prefix,
                                            const std::vector<fs::path>& force_include) {
  std::vector<fs::path> normalised;
  normalised.reserve(force_include.size());
  for (const auto& p : force_include) normalised.push_back(normalize_relative_path(p));
  return apply_repo_prefix_to_force_include(prefix, normalised);
}

void restore_to_commit_inner(const fs::path& root, const std::optional<fs::path>& prefix, const std::string& commit_id) {
  const std::string pathspec = prefix ? prefix->native() : std::string(".");
  // git refuses a pathspec that matches nothing in the snapshot or the
  // index ("did not match any file(s) known to git"): a snapshot of a folder
  // with no tracked files, with none tracked now, has nothing to put back.
  if (run_git_for_stdout_all(root, {"ls-tree", "-r", "--name-only", commit_id, "--", pathspec}).empty() &&
      run_git_for_stdout_all(root, {"ls-files", "--", pathspec}).empty()) {
    return;
  }
  run_git_for_status(root, {"restore", "--source", commit_id, "--worktree", "--staged", "--", pathspec});
}

}  // namespace

StatusSnapshot parse_status_snapshot(std::string_view output, const fs::path& root, const GhostSnapshotConfig& config,
                                     const std::vector<fs::path>& force_include) {
  std::vector<std::string> tracked;
  std::vector<std::string> untracked;
  TextUntracked u;
  const bool large_files = rule_on(config.ignore_large_untracked_files);
  const quenlor::process::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int at_fd = root_fd.get() >= 0 ? root_fd.get() : AT_FDCWD;
  const std::string root_prefix = root.native() + "/";
  std::vector<std::string> forced;
  for (const auto& f : force_include) forced.push_back(f.native());
  std::size_t at = 0;
  const auto next_field = [&]() -> std::optional<std::string_view> {
    if (at >= output.size()) return std::nullopt;
    const auto nul = output.find('\0', at);
    const auto end = nul == std::string_view::npos ? output.size() : nul;
    const auto field = output.substr(at, end - at);
    at = end + 1;
    return field;
  };
  while (const auto record = next_field()) {
    if (record->empty()) continue;
    switch (record->front()) {
      case '1':
        if (const auto p = after_spaces(*record, 8)) tracked.push_back(normalized(*p));
        break;
      case '2': {
        // A rename or copy carries its source path as the next field.
        const auto source = next_field();
        if (const auto p = after_spaces(*record, 9)) {
          tracked.push_back(normalized(*p));
          if (source) tracked.push_back(normalized(*source));
        }
        break;
      }
      case 'u':
        if (const auto p = after_spaces(*record, 10)) tracked.push_back(normalized(*p));
        break;
      case '?': {
        const auto p = after_spaces(*record, 1);
        if (!p || p->empty()) break;
        std::string path = normalized(*p);
        if (!has_default_ignored_component(path)) untracked.push_back(std::move(path));
        break;
      }
      default:
        break;
    }
  }
  // One look per untracked entry: folder or not, and its size. Spread over
  // the pool when there are many, since a tree full of new files costs one
  // system call each and git itself does not stat them.
  std::vector<EntryLook> looks(untracked.size());
  const auto look_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      looks[i] = look_at(at_fd, at_fd == AT_FDCWD ? root_prefix + untracked[i] : untracked[i]);
    }
  };
  constexpr std::size_t kLooksPerTask = 512;
  if (untracked.size() > 2 * kLooksPerTask) {
    quenlor::parallel::for_ranges(0, untracked.size(), kLooksPerTask,
                                  [&](quenlor::parallel::IndexRange r) { look_range(r.begin(), r.end()); });
  } else {
    look_range(0, untracked.size());
  }
  for (std::size_t i = 0; i < untracked.size(); ++i) {
    const std::string_view path = untracked[i];
    const EntryLook& look = looks[i];
    if (look.is_dir) {
      u.dirs.push_back(path);
      continue;
    }
    u.all_files.push_back(path);
    if (large_files && look.size && *look.size > *config.ignore_large_untracked_files &&
        std::none_of(forced.begin(), forced.end(), [&](const std::string& f) { return text_under(path, f); })) {
      u.ignored.emplace_back(path, *look.size);
      continue;
    }
    u.files.push_back(path);
  }
  if (rule_on(config.ignore_large_untracked_dirs)) detect_large_untracked_dirs(u, *config.ignore_large_untracked_dirs);

  StatusSnapshot snap;
  snap.tracked_paths = to_paths(tracked);
  snap.untracked.untracked_files = to_paths(u.files);
  snap.untracked.untracked_dirs = to_paths(u.dirs);
  for (const auto& [path, size] : u.ignored) snap.untracked.ignored_untracked_files.push_back({fs::path(path), size});
  for (auto& [path, count] : u.large) snap.untracked.large_untracked_dirs.push_back({fs::path(std::move(path)), count});
  return snap;
}

StatusSnapshot capture_status_snapshot(const fs::path& root, const std::optional<fs::path>& prefix,
                                       const GhostSnapshotConfig& config, const std::vector<fs::path>& force_include) {
  std::vector<std::string> args{"status", "--porcelain=2", "-z", "--untracked-files=all"};
  if (prefix) {
    args.emplace_back("--");
    args.push_back(prefix->native());
  }
  const std::string output = run_git_for_stdout_all(root, args);
  return parse_status_snapshot(output, root, config, force_include);
}

std::vector<std::pair<std::string, std::string>> default_commit_identity() {
  return {{"GIT_AUTHOR_NAME", kSnapshotAuthorName},
          {"GIT_AUTHOR_EMAIL", kSnapshotAuthorEmail},
          {"GIT_COMMITTER_NAME", kSnapshotAuthorName},
          {"GIT_COMMITTER_EMAIL", kSnapshotAuthorEmail}};
}

std::vector<fs::path> dedupe_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  std::unordered_set<std::string> seen;
  for (const auto& p : paths) {
    // Component-wise equality: "a//b" and "a/b/" are the same path.
    const std::string key = p.lexically_normal().native();
    std::string_view k(key);
    while (k.size() > 1 && k.back() == '/') k.remove_suffix(1);
    if (seen.emplace(k).second) out.push_back(p);
  }
  return out;
}

void remove_path(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return;
    throw GitToolingError::io(ec, ec.message());
  }
  if (status.type() == fs::file_type::not_found) return;
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) throw GitToolingError::io(ec, ec.message());
}

std::optional<std::int64_t> untracked_file_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), std::numeric_limits<std::int64_t>::max()));
}

fs::path to_session_relative_path(const fs::path& path, const std::optional<fs::path>& prefix) {
  if (!prefix || !path_starts_with(path, *prefix)) return path;
  fs::path rest;
  auto p = path.begin();
  for (auto b = prefix->begin(); b != prefix->end(); ++b) {
    if (!b->empty()) ++p;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::pair<GhostCommit, GhostSnapshotReport> create_ghost_commit_with_report(const CreateGhostCommitOptions& options) {
  ensure_git_repository(options.repo_path);
  const fs::path root = resolve_repository_root(options.repo_path);
  const auto prefix = repo_subdir(root, options.repo_path);
  const auto parent = resolve_head(root);
  const auto force_include = prepare_force_include(prefix, options.force_include);
  const StatusSnapshot status = capture_status_snapshot(root, prefix, options.ghost_snapshot, force_include);

  GhostSnapshotReport report;
  for (const auto& d : status.untracked.large_untracked_dirs) {
    report.large_untracked_dirs.push_back({to_session_relative_path(d.path, prefix), d.file_count});
  }
  for (const auto& f : status.untracked.ignored_untracked_files) {
    report.ignored_untracked_files.push_back({to_session_relative_path(f.path, prefix), f.byte_size});
  }

  const TempIndex index;
  const EnvPairs env = index.env();
  if (parent) run_git_for_status(root, {"read-tree", *parent}, env);

  std::vector<fs::path> to_add = status.tracked_paths;
  to_add.insert(to_add.end(), status.untracked.untracked_files.begin(), status.untracked.untracked_files.end());
  add_paths_to_index(root, env, dedupe_paths(to_add));
  if (!force_include.empty()) {
    // "--" keeps a path that begins with "-" from being read as an option.
    std::vector<std::string> args{"add", "--force", "--"};
    for (const auto& p : force_include) args.push_back(p.native());
    run_git_for_status(root, args, env);
  }
  const std::string tree = run_git_for_stdout(root, {"write-tree"}, env);

  std::vector<std::string> commit_args{"commit-tree", tree};
  if (parent) {
    commit_args.emplace_back("-p");
    commit_args.push_back(*parent);
  }
  commit_args.emplace_back("-m");
  commit_args.push_back(options.message.value_or(kDefaultSnapshotMessage));
  EnvPairs commit_env = env;
  for (auto& pair : default_commit_identity()) commit_env.push_back(std::move(pair));
  const std::string id = run_git_for_stdout(root, commit_args, commit_env);

  GhostCommit commit{id, parent, merge_preserved_untracked_files(status.untracked),
                     merge_preserved_untracked_dirs(status.untracked)};
  return {std::move(commit), std::move(report)};
}

void restore_ghost_commit_with_options(const RestoreGhostCommitOptions& options, const GhostCommit& commit) {
  ensure_git_repository(options.repo_path);
  const fs::path root = resolve_repository_root(options.repo_path);
  const auto prefix = repo_subdir(root, options.repo_path);
  const StatusSnapshot current = capture_status_snapshot(root, prefix, options.ghost_snapshot, {});
  restore_to_commit_inner(root, prefix, commit.id);

  const UntrackedSnapshot& now = current.untracked;
  if (now.untracked_files.empty() && now.untracked_dirs.empty()) return;
  std::unordered_set<std::string> preserved;
  for (const auto& p : commit.preexisting_untracked_files) preserved.insert(p.native());
  const auto keep = [&](const fs::path& p) {
    if (preserved.count(p.native()) != 0) return true;
    return std::any_of(commit.preexisting_untracked_dirs.begin(), commit.preexisting_untracked_dirs.end(),
                       [&](const fs::path& d) { return path_starts_with(p, d); });
  };
  for (const auto& p : now.untracked_files) {
    if (!keep(p)) remove_path(root / p);
  }
  for (const auto& p : now.untracked_dirs) {
    if (!keep(p)) remove_path(root / p);
  }
}

}  // namespace ordano::git
