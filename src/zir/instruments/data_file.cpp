/*
 * Reads one file whole into a string under a byte limit and reports file errors as a status with a
 * reason instead of throwing. read_data_file first inspects the path, following a symbolic link
 * only if its target lies below the link's own folder, then opens the file and repeats the type
 * and size checks on the open descriptor. The text is filled in a loop that tolerates a file
 * growing or shrinking meanwhile. Text is returned only with the status Read.
 */
#include "zir/instruments/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace zir {
namespace {

std::string data_file_errno_text(int error) { return std::strerror(error); }

// realpath(3), or nothing with errno set.
std::optional<std::string> data_file_real_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Whether `inner` is `outer` itself or lies below it, both canonical.
bool data_file_within(const std::string& inner, const std::string& outer) {
  // The root needs its own case: it already ends in a slash, so the separator test below would
  // look at the "d" of "/data" and fail.
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  // The slash after the prefix matters: without it "/data2/x" would count as lying below "/data".
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Sole owner of a descriptor: it is closed on every return path, and copying is disabled because
// two owners would close it twice. A negative value from a failed open is held but not closed.
class DataFileDescriptor {
 public:
  explicit DataFileDescriptor(int fd) noexcept : fd_(fd) {}
  DataFileDescriptor(const DataFileDescriptor&) = delete;
  DataFileDescriptor& operator=(const DataFileDescriptor&) = delete;
  ~DataFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

DataFileRead data_file_outcome(DataFileRead::Status status, std::string reason) {
  DataFileRead out;
  out.status = status;
  out.reason = std::move(reason);
  return out;
}

}  // namespace

DataFileRead read_data_file(const std::filesystem::path& path, std::size_t max_bytes) {
  using Status = DataFileRead::Status;
  const std::string given = path.string();

  struct stat link_info {};
  // lstat describes the link itself, where stat would describe its target and hide that a link is
  // involved.
  if (::lstat(given.c_str(), &link_info) != 0) {
    // errno is saved at once, as later library calls may overwrite it.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return data_file_outcome(Status::NotFound, "no such file");
    return data_file_outcome(Status::Failed, data_file_errno_text(error));
  }

  std::string target = given;
  if (S_ISLNK(link_info.st_mode)) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent path, which realpath would reject; it stands for the
    // current directory.
    if (folder.empty()) folder = ".";
    const std::optional<std::string> data_dir = data_file_real_path(folder.string());
    if (!data_dir) return data_file_outcome(Status::Failed, data_file_errno_text(errno));
    const std::optional<std::string> resolved = data_file_real_path(given);
    if (!resolved) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) {
        return data_file_outcome(Status::NotFound, "a symbolic link to a file that does not exist");
      }
      return data_file_outcome(Status::Failed, data_file_errno_text(error));
    }
    if (!data_file_within(*resolved, *data_dir)) {
      return data_file_outcome(Status::Refused, "a symbolic link to " + *resolved + ", outside the data directory " +
                                                    *data_dir);
    }
    // The resolved path is opened in place of the link, since O_NOFOLLOW would refuse the link
    // itself with ELOOP.
    target = *resolved;
  }

  // O_NOFOLLOW: the last component must still be what was checked above.
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  const DataFileDescriptor file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return data_file_outcome(Status::NotFound, "no such file");
    if (error == ELOOP) return data_file_outcome(Status::Refused, "the path changed into a symbolic link");
    return data_file_outcome(Status::Failed, data_file_errno_text(error));
  }
  struct stat info {};
  // Asking the descriptor, not the path, ties these checks to the very file that is read below,
  // even if the path is replaced in between.
  if (::fstat(file.get(), &info) != 0) return data_file_outcome(Status::Failed, data_file_errno_text(errno));
  if (!S_ISREG(info.st_mode)) return data_file_outcome(Status::Refused, "not a regular file");
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  // A file of exactly max_bytes is accepted.
  if (size > max_bytes) {
    return data_file_outcome(Status::Refused, "the file has " + std::to_string(size) +
                                                  " bytes, more than the limit of " + std::to_string(max_bytes));
  }

  DataFileRead out;
  out.status = Status::Read;
  // One byte more than the size, so a file that grew is noticed without a
  // second read.
  std::size_t capacity = static_cast<std::size_t>(size) + 1;
  out.text.resize(capacity);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file is longer than fstat said. With a limit of 100 and a size of
    // 40, the capacity goes 41, 82, 101; filling all 101 bytes proves the limit is exceeded, and
    // the read is refused.
    if (filled == capacity) {
      if (capacity > max_bytes) {
        return data_file_outcome(Status::Refused, "the file grew past the limit of " + std::to_string(max_bytes) +
                                                      " bytes while it was read");
      }
      capacity = std::min(max_bytes + 1, capacity * 2);
      out.text.resize(capacity);
    }
    const ssize_t got = ::read(file.get(), out.text.data() + filled, capacity - filled);
    if (got < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return data_file_outcome(Status::Failed, data_file_errno_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Cuts off the spare byte and any unused growth; a file that shrank gives the shorter text.
  out.text.resize(filled);
  return out;
}

}  // namespace zir
