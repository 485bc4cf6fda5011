#pragma once
// Files that come from outside the process: opened without trusting what
// sits at the path, read no further than a cap, and replaced through
// temporary files that nobody else can have planted.
//
// Reading: ReadableFile::open opens non-blocking (a FIFO without a writer
// cannot hang the open), then clears the flag and checks the type of the
// open file itself: only regular files are read, so a directory, a device
// (/dev/zero, /dev/urandom) or a pipe is refused before a byte is read. A
// file is never read past the cap its caller gives, whatever its size says.
//
// Writing: create_new_file opens O_CREAT|O_EXCL|O_NOFOLLOW, so a file or a
// symbolic link already at the name is never written through.
// replace_file_atomically writes "<target>.tmp.<pid>.<n>" that way, flushes
// it to the disk, renames it over the target and flushes the folder, so the
// new file survives a power cut; a failure before the rename removes the
// temporary file and leaves the target as it was, one in the folder's flush
// is reported with the target already replaced.
//
// Errors: FileError, whose text is the system's ("No such file or
// directory") or one of "not a regular file", "the file is N bytes, above
// the limit of M bytes", "the file holds more than M bytes", "the file
// ended after N of its M bytes"; `opening` tells failures to open (the path,
// the type) from failures to read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenlor::files {

class FileError : public std::runtime_error {
 public:
  FileError(bool opening, int code, const std::string& message)
      : std::runtime_error(message), opening_(opening), code_(code) {}
  bool opening() const noexcept { return opening_; }
  // The errno value, 0 when the failure is ours (type, size).
  int code() const noexcept { return code_; }

 private:
  bool opening_;
  int code_;
};

// The system's text of an errno value ("No such file or directory").
std::string error_text(int code);

// The user's home directory: $HOME when set and not empty, else the
// password database's entry of the user; nothing when neither gives one.
std::optional<std::filesystem::path> home_directory();

// The agent and engine home: $QUENLOR_HOME when set and not empty, else
// ".quenlor" in the home directory; nothing when neither gives one. Neither
// created nor checked.
std::optional<std::filesystem::path> quenlor_home();

class ReadableFile {
 public:
  // Throws FileError (opening) when the path cannot be opened or is not a
  // regular file.
  static ReadableFile open(const std::filesystem::path& path);

  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // The size the file had when it was opened.
  std::uint64_t size() const noexcept { return size_; }
  // Exactly out.size() bytes from `offset`; a file that ends sooner (it
  // shrank) is an error.
  void read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Up to out.size() bytes from `offset`; 0 at the end of the file.
  std::size_t read_some(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The file from its start: refused at once when its size is above
  // `max_bytes`, and when it turns out to hold more (it grew, or the kernel
  // reports no size for it), after at most max_bytes + 1 bytes were read.
  std::string read_all(std::uint64_t max_bytes) const;
  // The open file's descriptor (for fstat: who owns what was opened, not
  // what the path names now); it stays the file's own.
  int descriptor() const noexcept { return fd_; }

 private:
  explicit ReadableFile(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// ReadableFile::open(path).read_all(max_bytes).
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A new file at `path` for writing (permission bits `mode` before the
// umask); -1 with errno set when anything (a file, a link) is already there
// or it cannot be created.
int create_new_file(const std::filesystem::path& path, unsigned mode);

// Flushes the entries of `folder` (an empty path is the working folder) to
// the disk, so that files created, renamed or removed in it stay that way
// after a power cut. 0 when done, a file system that cannot flush a folder
// (EINVAL) included; else the errno value of the open or the flush.
int flush_folder(const std::filesystem::path& folder);

// Creates `folder` and each of its missing ancestors with exactly the
// permission bits `mode` (the umask does not take any away); folders that
// are there already are left as they are. 0 when done, else the errno
// value of the first step that failed (ENOTDIR: a file stands in the way).
int create_folders(const std::filesystem::path& folder, unsigned mode);

// "<target>.tmp.<pid>.<n>", written, flushed and renamed over `target`, the
// folder flushed after.
// Throws FileError (not opening) naming what failed.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666);

// The same through a temporary name the caller chose (a store whose files
// name their temporaries in a form of their own): created new (nothing
// already at `temporary` is written through), written, flushed, renamed
// over `target`, the folder flushed; removed on a failure before the
// rename. Throws FileError (not opening).
void replace_file_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                          std::string_view bytes, unsigned mode);

}  // namespace quenlor::files
