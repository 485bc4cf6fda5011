#include "zir/toolserver/custom_index_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/codec/json_pretty_writer.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace custom_index_detail {

struct StoreFile {
  std::map<std::string, CustomIndex> indices;

  QUENLOR_RECORD(StoreFile, QUENLOR_FIELD(indices, "indices"))
};

// The store is a handful of symbol lists; a file far beyond that is not ours.
constexpr std::size_t kMaxStoreBytes = std::size_t{64} << 20;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A whole file read, or why not.
struct FileText {
  enum class Status { Read, Missing, Failed } status = Status::Missing;
  std::string text;
  std::string reason;
};

FileText read_whole_file(const std::filesystem::path& path) {
  FileText out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.status = errno == ENOENT ? FileText::Status::Missing : FileText::Status::Failed;
    out.reason = system_error_text(errno);
    return out;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxStoreBytes) {
    ::close(fd);
    out.status = FileText::Status::Failed;
    out.reason = "not a regular file of at most 64 MiB";
    return out;
  }
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      out.status = FileText::Status::Failed;
      out.reason = system_error_text(errno);
      ::close(fd);
      return out;
    }
    if (got == 0) break;
    out.text.append(buffer.data(), static_cast<std::size_t>(got));
    if (out.text.size() > kMaxStoreBytes) {
      ::close(fd);
      out.status = FileText::Status::Failed;
      out.reason = "larger than 64 MiB";
      return out;
    }
  }
  ::close(fd);
  out.status = FileText::Status::Read;
  return out;
}

// The stored indices; `problem` is set when a file exists but cannot be
// used (then the map is empty).
struct LoadedStore {
  std::map<std::string, CustomIndex> indices;
  std::optional<std::string> problem;
  bool exists = false;
};

LoadedStore load_store(const std::filesystem::path& path) {
  LoadedStore out;
  FileText file = read_whole_file(path);
  if (file.status == FileText::Status::Missing) return out;
  out.exists = true;
  if (file.status == FileText::Status::Failed) {
    out.problem = "it cannot be read: " + file.reason;
    return out;
  }
  try {
    out.indices = quenlor::codec::read_json_text<StoreFile>(file.text).indices;
  } catch (const quenlor::codec::CodecError& error) {
    quenlor::log::warn("zirserve: ignoring unreadable custom-index store " + path.string() + ": " + error.message());
    out.problem = "it does not parse: " + error.message();
  }
  return out;
}

// Creates the missing folders of `dir`, each 0700.
void create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::filesystem::path partial;
  for (const std::filesystem::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;  // the write reports it
  }
}

// An exclusive lock on "<store>.lock", released when this goes.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& store) {
    const std::filesystem::path lock_path = store.string() + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      throw ToolError("failed to write custom-index store " + store.string(),
                      "cannot open its lock file: " + system_error_text(errno));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw ToolError("failed to write custom-index store " + store.string(),
                      "cannot lock it: " + system_error_text(error));
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Writes `bytes` to a new file beside `path`, syncs it and renames it over
// `path`; the folder is synced so the rename survives a crash.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::string failure = "failed to write custom-index store " + path.string();
  // The store's lock keeps writers apart, so the name is free unless
  // something was left or planted there: that is never written through.
  const std::filesystem::path temporary = path.string() + ".tmp." + std::to_string(::getpid());
  std::error_code ignored;
  if (std::filesystem::is_symlink(temporary, ignored) || std::filesystem::is_regular_file(temporary, ignored)) {
    std::filesystem::remove(temporary, ignored);
  }
  const int fd = quenlor::files::create_new_file(temporary, 0600);
  if (fd < 0) throw ToolError(failure, system_error_text(errno));
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    throw ToolError(failure, system_error_text(error));
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw ToolError(failure, system_error_text(error));
  }
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string store_text(const std::map<std::string, CustomIndex>& indices) {
  std::string out;
  quenlor::codec::JsonPrettyWriter writer(out, 2);
  quenlor::codec::ValueCodec<StoreFile>::write(writer, StoreFile{indices});
  return out;
}

}  // namespace custom_index_detail

bool is_standard_index(std::string_view name) {
  const std::string lower = text_rules::lower_ascii(name);
  return lower == "sp500" || lower == "nasdaq100" || lower == "dow30" || lower == "russell2000";
}

std::filesystem::path CustomIndexStore::default_store_path() {
  const std::filesystem::path home = home_directory().value_or(std::filesystem::path("."));
  return home / ".quenlor" / "zir_custom_indices.json";
}

std::vector<std::pair<std::string, CustomIndex>> CustomIndexStore::all() const {
  custom_index_detail::LoadedStore store = custom_index_detail::load_store(path_);
  std::vector<std::pair<std::string, CustomIndex>> out;
  out.reserve(store.indices.size());
  // std::map keeps the names in byte order already.
  for (auto& [name, index] : store.indices) out.emplace_back(name, std::move(index));
  return out;
}

std::optional<CustomIndex> CustomIndexStore::get(std::string_view name) const {
  custom_index_detail::LoadedStore store = custom_index_detail::load_store(path_);
  const auto found = store.indices.find(std::string(name));
  if (found == store.indices.end()) return std::nullopt;
  return std::move(found->second);
}

void CustomIndexStore::put(std::string_view name, CustomIndex index) const {
  using namespace custom_index_detail;
  const std::string trimmed(text_rules::trim(name));
  if (trimmed.empty()) throw ToolError("index name must not be empty");
  if (is_standard_index(trimmed)) {
    throw ToolError("'" + trimmed + "' is a reserved standard-index id; choose another index name");
  }
  if (index.symbols.size() > kMaxCustomIndexSymbols) {
    throw ToolError("custom index '" + trimmed + "' would hold " + std::to_string(index.symbols.size()) +
                    " symbols; at most " + std::to_string(kMaxCustomIndexSymbols) +
                    " may be stored. Narrow the sources or add 'exclude' entries.");
  }
  create_private_directories(path_.parent_path());
  const StoreLock lock(path_);
  LoadedStore store = load_store(path_);
  if (store.problem) {
    throw ToolError("refusing to overwrite the custom-index store " + path_.string() + ": " + *store.problem +
                    ". Storing would wipe every index in it; repair or move the file, then define the index again.");
  }
  store.indices.insert_or_assign(trimmed, std::move(index));
  const std::string text = store_text(store.indices);
  // A store the reader refuses would lose every index in it, for every tool
  // and process that shares the file.
  if (text.size() > kMaxStoreBytes) {
    throw ToolError("custom index '" + trimmed + "' would make the custom-index store " + std::to_string(text.size()) +
                    " bytes, more than the 64 MiB it may hold; nothing was stored. "
                    "Shorten its label or remove indices that are no longer needed.");
  }
  replace_file_atomically(path_, text);
}

}  // namespace zir::toolserver
