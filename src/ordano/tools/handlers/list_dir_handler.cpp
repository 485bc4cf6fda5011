/*
 * Lists a directory tree in two stages. The walk takes directories from a queue and appends their
 * entries to one flat list; the slice then cuts a window from that list, sorts it by relative path
 * and renders the lines. Each entry carries its names, level and kind, so rendering does not go
 * back to the disk. The handler checks the ranges first, since the slice subtracts one from the
 * offset, and runs the whole listing as one job on the file tool pool.
 */
#include "ordano/tools/handlers/list_dir_handler.h"

#include <algorithm>
#include <cerrno>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "ordano/tools/handlers/file_tool_pool.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxEntryBytes = 500;

// The result may be shorter than the bound: a two-byte character whose first byte is the 500th is
// dropped whole, which leaves 499 bytes.
std::string cut_text(std::string text) {
  text.resize(quenlor::codec::utf8_prefix(text, kMaxEntryBytes).size());
  return text;
}

std::string directory_failure(int code) { return "failed to read directory: " + quenlor::files::error_text(code); }

// Owns an open directory stream and closes it however the walk leaves the scope, early failure
// returns included. When get() is null, error() holds the reason.
class Directory {
 public:
  // A name holds no NUL byte: the system would see only the path before it.
  explicit Directory(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
      error_ = EINVAL;
      return;
    }
    dir_ = ::opendir(path.c_str());
    if (dir_ == nullptr) error_ = errno;
  }
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  // A copy would close the same stream twice.
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const noexcept { return dir_; }
  int error() const noexcept { return error_; }

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

DirEntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return DirEntryKind::Directory;
  if (S_ISREG(mode)) return DirEntryKind::File;
  if (S_ISLNK(mode)) return DirEntryKind::Symlink;
  return DirEntryKind::Other;
}

// A directory still to be read. `depth` counts the levels left including its own: at 1 its entries
// are listed but its subdirectories are not queued.
struct WalkItem {
  std::filesystem::path full;
  std::filesystem::path relative;
  std::uint64_t depth;
};

// An entry held back until its directory is fully read and sorted; the paths are kept for queueing
// it if it is a directory.
struct Pending {
  std::filesystem::path full;
  std::filesystem::path relative;
  DirEntry entry;
};

// The listed directory's own relative path is empty and gives 0; "a/b" gives 2.
std::size_t components(const std::filesystem::path& relative) {
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

}  // namespace

std::string format_entry_name(std::string_view relative_path) {
  std::string text = quenlor::codec::lossy_utf8(relative_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return cut_text(std::move(text));
}

// Unlike the sort key, the shown name keeps its backslashes.
std::string format_entry_component(std::string_view file_name) {
  return cut_text(quenlor::codec::lossy_utf8(file_name));
}

// A directory "docs" at level 1 becomes two spaces and "docs/".
std::string format_entry_line(const DirEntry& entry) {
  std::string line(entry.level * 2, ' ');
  line += entry.display_name;
  switch (entry.kind) {
    case DirEntryKind::Directory: line += '/'; break;
    case DirEntryKind::Symlink: line += '@'; break;
    case DirEntryKind::Other: line += '?'; break;
    case DirEntryKind::File: break;
  }
  return line;
}

// For a root with directory "a" and file "b.txt", where "a" holds "c", depth 2 appends "a",
// "b.txt", "a/c" at levels 0, 0 and 1. On a failure, entries of directories finished earlier stay
// in `entries`.
std::optional<std::string> collect_entries(const std::filesystem::path& dir_path, std::uint64_t depth,
                                           std::vector<DirEntry>& entries) {
  std::deque<WalkItem> queue;
  queue.push_back({dir_path, {}, depth});
  std::vector<Pending> pending;
  while (!queue.empty()) {
    WalkItem item = std::move(queue.front());
    queue.pop_front();
    // Closed at the end of each round, so the walk holds one directory open at a time however wide
    // the tree is.
    Directory dir(item.full);
    if (dir.get() == nullptr) return directory_failure(dir.error());
    const std::size_t level = components(item.relative);
    pending.clear();
    for (;;) {
      // readdir returns null both at the end and on an error; only errno tells them apart, so it
      // must be cleared before each call.
      errno = 0;
      const dirent* found = ::readdir(dir.get());
      if (found == nullptr) {
        if (errno != 0) return directory_failure(errno);
        break;
      }
      const std::string_view file_name = found->d_name;
      if (file_name == "." || file_name == "..") continue;
      DirEntryKind kind;
      switch (found->d_type) {
        case DT_DIR: kind = DirEntryKind::Directory; break;
        case DT_REG: kind = DirEntryKind::File; break;
        case DT_LNK: kind = DirEntryKind::Symlink; break;
        // Some file systems do not report the type. The fallback must not follow links, or a link
        // to a directory would be queued and walked.
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(::dirfd(dir.get()), found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return "failed to inspect entry: " + quenlor::files::error_text(errno);
          }
          kind = kind_of_mode(st.st_mode);
          break;
        }
        default: kind = DirEntryKind::Other; break;
      }
      std::filesystem::path relative = item.relative.empty() ? std::filesystem::path(file_name)
                                                             : item.relative / file_name;
      DirEntry entry{format_entry_name(relative.native()), format_entry_component(file_name), level, kind};
      pending.push_back({item.full / file_name, std::move(relative), std::move(entry)});
    }
    // readdir gives no fixed order. Sorting here makes entry numbers repeatable for an unchanged
    // tree, and sets the order in which subdirectories are queued.
    std::sort(pending.begin(), pending.end(),
              [](const Pending& a, const Pending& b) { return a.entry.name < b.entry.name; });
    for (auto& p : pending) {
      // With depth 2 the root's subdirectories are queued with 1, and theirs are not queued. The
      // entry has its own strings, so moving the paths out leaves it whole.
      if (p.entry.kind == DirEntryKind::Directory && item.depth >= 2) {
        queue.push_back({std::move(p.full), std::move(p.relative), item.depth - 1});
      }
      entries.push_back(std::move(p.entry));
    }
  }
  return std::nullopt;
}

std::variant<std::vector<std::string>, std::string> list_dir_slice(const std::filesystem::path& dir_path,
                                                                   std::uint64_t offset, std::uint64_t limit,
                                                                   std::uint64_t depth) {
  std::vector<DirEntry> entries;
  if (auto failure = collect_entries(dir_path, depth, entries)) return std::move(*failure);
  std::vector<std::string> out;
  out.push_back("Absolute path: " + quenlor::codec::lossy_utf8(dir_path.native()));
  // Comes before the offset test, so an empty directory answers with its heading alone, whatever
  // the offset.
  if (entries.empty()) return out;
  // Needs an offset of at least 1; zero would wrap to the largest value.
  const std::uint64_t start = offset - 1;
  if (start >= entries.size()) return std::string("offset exceeds directory entry count");
  // Comparing with what remains avoids adding offset and limit, which could overflow. With 30
  // entries, offset 21 and limit 25, start is 20 and take is 10.
  const std::uint64_t take = std::min<std::uint64_t>(limit, entries.size() - start);
  std::vector<DirEntry> window(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(start)),
                               std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(start + take)));
  // The window is chosen in walk order and only then sorted, so "a", "b.txt", "a/c" is shown as
  // "a", "a/c", "b.txt".
  std::sort(window.begin(), window.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  out.reserve(window.size() + 2);
  for (const auto& entry : window) out.push_back(format_entry_line(entry));
  // The number is the count shown, not the total: 30 entries with limit 25 give "More than 25
  // entries found".
  if (start + take < entries.size()) out.push_back("More than " + std::to_string(take) + " entries found");
  return out;
}

namespace list_dir_work {
// The blocking walk, named: a lambda in a coroutine frame has no linkage.
struct Walk {
  std::filesystem::path path;
  std::uint64_t offset, limit, depth;
  std::variant<std::vector<std::string>, std::string> operator()() const {
    return list_dir_slice(path, offset, limit, depth);
  }
};
}  // namespace list_dir_work

asio::awaitable<ToolHandlerResult> ListDirHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("list_dir handler received unsupported payload");
  ListDirArgs args;
  try {
    args = quenlor::codec::read_json_text<ListDirArgs>(function->arguments);
  } catch (const std::exception& error) {
    co_return FunctionCallError::message(std::string("failed to parse function arguments: ") + error.what());
  }
  if (args.offset == 0) co_return FunctionCallError::message("offset must be a 1-indexed entry number");
  if (args.limit == 0) co_return FunctionCallError::message("limit must be greater than zero");
  if (args.depth == 0) co_return FunctionCallError::message("depth must be greater than zero");
  const std::filesystem::path path(args.dir_path);
  // A relative path, the empty one included, is refused rather than joined to the turn's
  // directory.
  if (!path.is_absolute()) co_return FunctionCallError::message("dir_path must be an absolute path");
  std::variant<std::vector<std::string>, std::string> lines;
  // Exceptions from the job end here; ordinary listing failures arrive as the string in `lines`.
  try {
    list_dir_work::Walk work{path, args.offset, args.limit, args.depth};
    auto listing = file_tool_pool().run(std::move(work));
    lines = co_await std::move(listing);
  } catch (const std::exception&) {
    co_return FunctionCallError::message("failed to read directory: background task failed");
  }
  if (auto* failure = std::get_if<std::string>(&lines)) co_return FunctionCallError::message(std::move(*failure));
  const auto& shown = std::get<std::vector<std::string>>(lines);
  std::string content;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) content += '\n';
    content += shown[i];
  }
  co_return ToolOutput::text(std::move(content), true);
}

}  // namespace ordano
