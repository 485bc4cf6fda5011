#include "ordano/git/ghost_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/codec/utf8.h"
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

constexpr auto kIgnoredNames = [] {
  std::array<std::string_view, std::size(kDefaultIgnoredDirNames)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kDefaultIgnoredDirNames[i];
  return names;
}();
// The lengths those names have, one bit each: most names are rejected by
// their length alone.
constexpr std::uint64_t kIgnoredNameLengths = [] {
  std::uint64_t bits = 0;
  for (const auto name : kIgnoredNames) bits |= std::uint64_t{1} << name.size();
  return bits;
}();
static_assert(std::all_of(kIgnoredNames.begin(), kIgnoredNames.end(), [](std::string_view n) { return n.size() < 64; }));

bool default_ignored_name(std::string_view part) {
  if (part.size() >= 64 || ((kIgnoredNameLengths >> part.size()) & 1) == 0) return false;
  return std::find(kIgnoredNames.begin(), kIgnoredNames.end(), part) != kIgnoredNames.end();
}

bool has_default_ignored_component(std::string_view s) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = s.find('/', start);
    if (default_ignored_name(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::int64_t held_size(off_t size) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(size), std::numeric_limits<std::int64_t>::max()));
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

std::string_view text_parent(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
}

std::string_view text_name(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

using TextSet = std::unordered_set<std::string_view>;

// Of the untracked folders holding `p` (or equal to it), the one the
// grouping takes first: folders are tried by component count, most first,
// then by component order, so it is the deepest one, except that the
// empty path (one component, sorting first) wins over a one-component one.
std::optional<std::string_view> first_folder_holding(std::string_view p, const TextSet& dirs) {
  const bool root_listed = dirs.count(std::string_view()) != 0;
  for (std::string_view c = p;;) {
    const auto slash = c.rfind('/');
    if (slash == std::string_view::npos && root_listed) return std::string_view();
    if (dirs.count(c) != 0) return c;
    if (slash == std::string_view::npos) return std::nullopt;
    c = c.substr(0, slash);
  }
}

// Whether `p` or one of its ancestors is in `set`.
bool at_or_under(std::string_view p, const TextSet& set) {
  for (;;) {
    if (set.count(p) != 0) return true;
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return false;
    p = p.substr(0, slash);
  }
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

}  // namespace

// The state of one capture (named, as the parser's state holds it).
namespace status_capture {

// One untracked entry on its way through the checks. Its path text ends in
// a NUL byte in memory, so system calls take it as it is.
struct UntrackedEntry {
  std::string_view path;
  std::uint32_t folder = 0;  // index of its parent folder
  bool kind_known = false;   // is_dir holds the entry's kind
  bool is_dir = false;       // a folder, following links
  bool sized = false;        // size holds the result of a look
  std::int64_t size = -1;    // without following a link; -1: could not be read
};

struct UntrackedFolder {
  std::string_view path;  // "" for the repository root
  std::size_t count = 0;  // its entries
  std::vector<UntrackedEntry*> unlisted;  // its entries not handed to a FolderRead
  bool listed = false;
};

// One listing of a folder, made on a pool thread while the status is still
// being read. It writes what it learns straight into its own entries,
// which nothing else touches until the reads have been waited for.
struct FolderRead {
  std::string path;  // relative to the root; "." for the root
  std::vector<UntrackedEntry*> which;
  bool sizes = false;  // also read the files' sizes
};

}  // namespace status_capture

namespace {

using status_capture::FolderRead;
using status_capture::UntrackedEntry;
using status_capture::UntrackedFolder;

// Folder or not (following links), and the size from the same look when it
// is not a link. Looked up from an open root folder, so the kernel walks
// only the relative part.
void look_at(int root_fd, const char* rel, UntrackedEntry& e) {
  e.kind_known = e.sized = true;
  struct stat st {};
  if (::fstatat(root_fd, rel, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  e.size = held_size(st.st_size);
  if (S_ISDIR(st.st_mode)) {
    e.is_dir = true;
  } else if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    e.is_dir = ::fstatat(root_fd, rel, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
}

void read_size(int dir_fd, const char* rel, UntrackedEntry& e) {
  e.sized = true;
  struct stat st {};
  if (::fstatat(dir_fd, rel, &st, AT_SYMLINK_NOFOLLOW) == 0) e.size = held_size(st.st_size);
}

// A folder is read when it holds at least this many untracked entries and
// its listing is not much larger than they are (a folder of 100,000 tracked
// files with a few new ones is cheaper to look at entry by entry).
constexpr std::size_t kReadFolderAt = 8;
constexpr off_t kFolderBytesPerEntry = 512;

// The kinds from the listing: a file type other than a link is enough to
// know an entry is no folder. Links, entries of unknown type and names the
// listing lacks are left for a look of their own, as is everything when the
// folder cannot be read or is too large to be worth it. With `sizes`, each
// file's size is read from the open folder, so only its name is looked up.
void read_folder(int root_fd, const FolderRead& r) {
  quenlor::process::UniqueFd fd(::openat(root_fd, r.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size > kFolderBytesPerEntry * static_cast<off_t>(r.which.size())) return;
  // The names in an open-addressed table at most half full.
  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  std::size_t slots = 16;
  while (slots < 2 * r.which.size()) slots *= 2;
  std::vector<std::uint32_t> table(slots, kFree);
  std::vector<std::string_view> names;
  names.reserve(r.which.size());
  for (const UntrackedEntry* e : r.which) names.push_back(text_name(e->path));
  const std::hash<std::string_view> hash;
  const auto slot_of = [&](std::string_view name) {
    std::size_t s = hash(name) & (slots - 1);
    while (table[s] != kFree && names[table[s]] != name) s = (s + 1) & (slots - 1);
    return s;
  };
  for (std::uint32_t k = 0; k < names.size(); ++k) {
    // A name listed twice by git (two spellings of one path) keeps its
    // first entry here; the other is looked at on its own.
    const std::size_t s = slot_of(names[k]);
    if (table[s] == kFree) table[s] = k;
  }
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return;
  fd.release();  // the listing owns it now
  while (const dirent* d = ::readdir(dir)) {
    const std::uint32_t k = table[slot_of(d->d_name)];
    if (k == kFree) continue;
    UntrackedEntry& e = *r.which[k];
    if (d->d_type == DT_DIR) {
      e.kind_known = e.is_dir = true;
    } else if (d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) {
      e.kind_known = true;
      // The name ends where the path does, at a NUL byte.
      if (r.sizes) read_size(::dirfd(dir), names[k].data(), e);
    }
  }
  ::closedir(dir);
}

// Runs work(i) over [0, n): spread over the pool when there are many, since
// each is a system call and a tree full of new files has thousands.
template <typename Work>
void for_many(std::size_t n, std::size_t per_task, const Work& work) {
  const auto range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) work(i);
  };
  if (n > 2 * per_task) {
    quenlor::parallel::for_ranges(0, n, per_task, [&](quenlor::parallel::IndexRange r) { range(r.begin(), r.end()); });
  } else {
    range(0, n);
  }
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

struct StatusSnapshotParser::State {
  State(const fs::path& r, const GhostSnapshotConfig& c, const std::vector<fs::path>& f)
      : root(r),
        config(c),
        large_files(rule_on(c.ignore_large_untracked_files)),
        crowding(rule_on(c.ignore_large_untracked_dirs)),
        root_fd(::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    for (const auto& p : f) forced.push_back(p.native());
  }

  const fs::path root;
  const GhostSnapshotConfig config;
  const bool large_files, crowding;
  std::vector<std::string> forced;
  const quenlor::process::UniqueFd root_fd;

  // git's output in blocks that never move, so paths stay views into it.
  // Bytes of the current block from `parsed` on are not parsed yet; up to
  // `validated` they have been checked as UTF-8 (whole fields only, which
  // end at a NUL byte and so at a character's end).
  std::vector<std::unique_ptr<char[]>> blocks;
  char* block = nullptr;
  std::size_t capacity = 0, used = 0, parsed = 0, validated = 0;
  bool valid_utf8 = true;
  std::exception_ptr failure;  // of a record; parsing stops there

  std::deque<std::string> owned;  // rebuilt paths, and one at the very end
  std::vector<std::string_view> tracked;
  std::deque<UntrackedEntry> entries;  // stay where they are made: the reads write into them
  std::vector<UntrackedFolder> folders;
  std::unordered_map<std::string_view, std::uint32_t> folder_of;
  // git lists a folder's files together, so the parent's verdict and folder
  // are worked out once per run of entries.
  std::optional<std::string_view> last_parent;
  bool last_parent_ignored = true;
  std::uint32_t last_folder = 0;
  std::deque<FolderRead> reads;
  quenlor::parallel::TaskGroup reading;  // last: it waits for its tasks before the rest goes

  void append(std::string_view bytes) {
    if (bytes.empty()) return;  // nothing to copy, and perhaps no block yet
    if (capacity - used < bytes.size()) {
      // A new block, twice as large, taking the unparsed tail along.
      const std::size_t tail = used - parsed;
      const std::size_t size = std::max({std::size_t{1} << 16, 2 * capacity, tail + bytes.size()});
      auto fresh = std::make_unique<char[]>(size);
      if (tail > 0) std::memcpy(fresh.get(), block + parsed, tail);
      validated -= parsed;
      used = tail;
      parsed = 0;
      block = fresh.get();
      capacity = size;
      blocks.push_back(std::move(fresh));
    }
    std::memcpy(block + used, bytes.data(), bytes.size());
    used += bytes.size();
  }

  // Checks and parses the whole fields now in the block; at the end, the
  // rest too.
  void process(bool at_end) {
    const std::string_view text(block, used);
    std::size_t upto = used;
    if (!at_end) {
      const auto nul = text.rfind('\0');
      upto = nul == std::string_view::npos || nul < validated ? validated : nul + 1;
    }
    if (upto > validated) {
      if (valid_utf8 && !quenlor::codec::is_valid_utf8(text.substr(validated, upto - validated))) valid_utf8 = false;
      validated = upto;
    }
    if (failure) return;
    try {
      parse(at_end);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  // The next field from `at`: up to its NUL byte, or at the end to the
  // end of the output.
  std::optional<std::string_view> next_field(std::size_t& at, bool at_end) const {
    if (at >= used) return std::nullopt;
    const std::string_view text(block, used);
    const auto nul = text.find('\0', at);
    if (nul == std::string_view::npos && !at_end) return std::nullopt;
    const auto end = nul == std::string_view::npos ? used : nul;
    const auto field = text.substr(at, end - at);
    at = end + 1;
    return field;
  }

  void parse(bool at_end) {
    for (;;) {
      std::size_t at = parsed;
      const auto record = next_field(at, at_end);
      if (!record) return;
      if (!record->empty() && record->front() == '2') {
        // A rename or copy carries its source path as the next field.
        std::size_t after = at;
        const auto source = next_field(after, at_end);
        if (!source && !at_end) return;  // not all here yet
        if (const auto p = after_spaces(*record, 9)) {
          tracked.push_back(path_text(*p, false));
          if (source) tracked.push_back(path_text(*source, false));
        }
        parsed = std::min(after, used);
        continue;
      }
      parsed = std::min(at, used);
      if (!record->empty()) take(*record);
    }
  }

  std::string_view path_text(std::string_view p, bool needs_nul) {
    if (!plain_relative(p)) return owned.emplace_back(normalize_relative_path(fs::path(std::string(p))).native());
    if (needs_nul && p.data() + p.size() == block + used) return owned.emplace_back(p);
    return p;
  }

  void take(std::string_view record) {
    switch (record.front()) {
      case '1':
        if (const auto p = after_spaces(record, 8)) tracked.push_back(path_text(*p, false));
        break;
      case 'u':
        if (const auto p = after_spaces(record, 10)) tracked.push_back(path_text(*p, false));
        break;
      case '?': {
        const auto p = after_spaces(record, 1);
        if (!p || p->empty()) break;
        const std::string_view path = path_text(*p, true);
        const std::string_view parent = text_parent(path);
        if (last_parent != parent) {
          if (!last_parent_ignored) run_ended(last_folder);
          last_parent = parent;
          last_parent_ignored = has_default_ignored_component(parent);
          if (!last_parent_ignored) {
            const auto [it, added] = folder_of.try_emplace(parent, static_cast<std::uint32_t>(folders.size()));
            if (added) folders.push_back({.path = parent});
            last_folder = it->second;
          }
        }
        if (last_parent_ignored || default_ignored_name(text_name(path))) break;
        UntrackedEntry& e = entries.emplace_back(UntrackedEntry{.path = path, .folder = last_folder});
        UntrackedFolder& folder = folders[last_folder];
        ++folder.count;
        if (!folder.listed) folder.unlisted.push_back(&e);
        break;
      }
      default:
        break;
    }
  }

  // A folder holding many entries is read on the pool as soon as git's run
  // of them ends, while the status is still being read; entries of it that
  // come later are looked at on their own. Its files' sizes are read then
  // too, unless it may turn out crowded (its files then need none).
  void run_ended(std::uint32_t f) {
    UntrackedFolder& folder = folders[f];
    if (folder.listed || folder.unlisted.size() < kReadFolderAt || root_fd.get() < 0) return;
    folder.listed = true;
    FolderRead& r = reads.emplace_back();
    r.path = folder.path.empty() ? std::string(".") : std::string(folder.path);
    r.which = std::move(folder.unlisted);
    folder.unlisted.clear();
    r.sizes = large_files &&
              (!crowding || static_cast<std::int64_t>(folder.count) < *config.ignore_large_untracked_dirs);
    reading.run([&r, fd = root_fd.get()] { read_folder(fd, r); });
  }

  StatusSnapshot finish();
};

StatusSnapshot StatusSnapshotParser::State::finish() {
  if (!last_parent_ignored) run_ended(last_folder);
  reading.wait();

  // The kind of every entry the listings left open, from a look at it.
  const std::string root_prefix = root.native() + "/";
  // Without an open root, paths are looked up whole.
  const auto at_path = [&](const UntrackedEntry& e, const auto& call) {
    if (root_fd.get() >= 0) return call(root_fd.get(), e.path.data());
    const std::string full = root_prefix + std::string(e.path);
    call(AT_FDCWD, full.c_str());
  };
  std::vector<UntrackedEntry*> pending;
  for (auto& e : entries) {
    if (!e.kind_known) pending.push_back(&e);
  }
  for_many(pending.size(), 512, [&](std::size_t k) {
    UntrackedEntry& e = *pending[k];
    at_path(e, [&](int fd, const char* rel) { look_at(fd, rel, e); });
  });

  // Crowded folders, from the kinds alone: every file counts (large ones
  // too), so no size is needed for it.
  std::vector<std::pair<std::string_view, std::int64_t>> crowded;
  std::vector<char> dropped(entries.size(), 0);
  if (crowding) {
    const std::int64_t threshold = *config.ignore_large_untracked_dirs;
    TextSet dirs;
    for (const auto& e : entries) {
      if (e.is_dir) dirs.insert(e.path);
    }
    if (dirs.empty()) {
      // Every entry is a file, counted under its own folder.
      for (const auto& f : folders) {
        const auto count = static_cast<std::int64_t>(f.count);
        if (!f.path.empty() && count >= threshold) crowded.emplace_back(f.path, count);
      }
    } else {
      // A file counts under the first untracked folder holding it, else
      // under its parent; files of one parent share all but themselves.
      std::vector<std::optional<std::string_view>> holder(folders.size());
      for (std::size_t f = 0; f < folders.size(); ++f) {
        if (!folders[f].path.empty()) holder[f] = first_folder_holding(folders[f].path, dirs);
      }
      std::unordered_map<std::string_view, std::int64_t> counts;
      for (const auto& e : entries) {
        if (e.is_dir) continue;
        const std::string_view parent = folders[e.folder].path;
        std::string_view key;
        if (parent.empty()) {
          key = first_folder_holding(e.path, dirs).value_or(parent);
        } else {
          key = dirs.count(e.path) != 0 ? e.path : holder[e.folder].value_or(parent);
        }
        ++counts[key];
      }
      for (const auto& [key, count] : counts) {
        if (!key.empty() && count >= threshold) crowded.emplace_back(key, count);
      }
    }
    std::stable_sort(crowded.begin(), crowded.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return component_compare(a.first, b.first) < 0;
    });
    if (!crowded.empty()) {
      // An entry is dropped when it or one of its ancestors is crowded.
      TextSet crowded_set;
      std::vector<bool> key_length;
      for (const auto& [path, count] : crowded) {
        crowded_set.insert(path);
        if (key_length.size() <= path.size()) key_length.resize(path.size() + 1);
        key_length[path.size()] = true;
      }
      std::vector<char> folder_dropped(folders.size());
      for (std::size_t f = 0; f < folders.size(); ++f) folder_dropped[f] = at_or_under(folders[f].path, crowded_set);
      std::size_t i = 0;
      for (const auto& e : entries) {
        const std::string_view p = e.path;
        dropped[i++] = folder_dropped[e.folder] ||
                       (p.size() < key_length.size() && key_length[p.size()] && crowded_set.count(p) != 0);
      }
    }
  }

  // Sizes, only for the files that are still in and not forced in.
  const auto is_forced = [&](std::string_view p) {
    return std::any_of(forced.begin(), forced.end(), [&](const std::string& f) { return text_under(p, f); });
  };
  if (large_files) {
    pending.clear();
    std::size_t i = 0;
    for (auto& e : entries) {
      if (!e.is_dir && !e.sized && !dropped[i] && !is_forced(e.path)) pending.push_back(&e);
      ++i;
    }
    for_many(pending.size(), 512, [&](std::size_t k) {
      UntrackedEntry& e = *pending[k];
      at_path(e, [&](int fd, const char* rel) { read_size(fd, rel, e); });
    });
  }

  StatusSnapshot snap;
  snap.tracked_paths = to_paths(tracked);
  UntrackedSnapshot& u = snap.untracked;
  std::size_t i = 0;
  for (const auto& e : entries) {
    if (dropped[i++]) continue;
    if (e.is_dir) {
      u.untracked_dirs.emplace_back(e.path);
    } else if (large_files && e.size > *config.ignore_large_untracked_files && !is_forced(e.path)) {
      u.ignored_untracked_files.push_back({fs::path(e.path), e.size});
    } else {
      u.untracked_files.emplace_back(e.path);
    }
  }
  for (const auto& [path, count] : crowded) u.large_untracked_dirs.push_back({fs::path(path), count});
  return snap;
}

StatusSnapshotParser::StatusSnapshotParser(const fs::path& root, const GhostSnapshotConfig& config,
                                           const std::vector<fs::path>& force_include)
    : state_(std::make_unique<State>(root, config, force_include)) {}

StatusSnapshotParser::~StatusSnapshotParser() = default;

void StatusSnapshotParser::feed(std::string_view bytes) {
  state_->append(bytes);
  state_->process(false);
}

bool StatusSnapshotParser::valid_utf8() const { return state_->valid_utf8; }

StatusSnapshot StatusSnapshotParser::finish() {
  state_->process(true);
  if (state_->failure) std::rethrow_exception(state_->failure);
  return state_->finish();
}

StatusSnapshot parse_status_snapshot(std::string_view output, const fs::path& root, const GhostSnapshotConfig& config,
                                     const std::vector<fs::path>& force_include) {
  StatusSnapshotParser parser(root, config, force_include);
  parser.feed(output);
  return parser.finish();
}

StatusSnapshot capture_status_snapshot(const fs::path& root, const std::optional<fs::path>& prefix,
                                       const GhostSnapshotConfig& config, const std::vector<fs::path>& force_include) {
  // Submodules' work trees are not looked into: that is a git status run
  // in each, under configuration of its own.
  std::vector<std::string> args{"status", "--porcelain=2", "-z", "--untracked-files=all", "--ignore-submodules=dirty"};
  if (prefix) {
    args.emplace_back("--");
    args.push_back(prefix->native());
  }
  // The records are parsed, and folders read, while git is still writing.
  StatusSnapshotParser parser(root, config, force_include);
  run_git_streaming(root, args, [&](std::string_view bytes) { parser.feed(bytes); });
  if (!parser.valid_utf8()) throw GitToolingError::output_utf8(build_command_string(args));
  return parser.finish();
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
