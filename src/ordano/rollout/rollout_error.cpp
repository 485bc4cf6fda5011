#include "ordano/rollout/rollout_error.h"

#include <cerrno>
#include <system_error>

#include "common/codec/utf8.h"
#include "common/file_io.h"

namespace ordano {

IoKind io_kind_of_errno(int code) noexcept {
  switch (code) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case ENOTDIR:
      return IoKind::NotADirectory;
    case EISDIR:
      return IoKind::IsADirectory;
    case EINVAL:
      return IoKind::InvalidInput;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    default:
      return IoKind::Other;
  }
}

RolloutIoError RolloutIoError::from_errno(int code) {
  return RolloutIoError(io_kind_of_errno(code),
                        quenlor::files::error_text(code) + " (os error " + std::to_string(code) + ")", code);
}

bool io_kind_of(const std::exception& error, IoKind& kind) noexcept {
  if (const auto* io = dynamic_cast<const RolloutIoError*>(&error)) {
    kind = io->kind();
    return true;
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const auto& category = system->code().category();
    if (category == std::generic_category() || category == std::system_category()) {
      kind = io_kind_of_errno(system->code().value());
      return true;
    }
  }
  return false;
}

std::string display_path(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

}  // namespace ordano

#include <sys/stat.h>

#include <vector>

namespace ordano {

namespace {

// The folders made, in the order they were made.
std::vector<std::filesystem::path> make_private_directories(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> made;
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(at.c_str(), 0700) == 0) {
      made.push_back(at);
      // The mask may have taken the owner's bits; set exactly 0700.
      if (::chmod(at.c_str(), 0700) != 0) throw RolloutIoError::from_errno(errno);
      continue;
    }
    const int error = errno;
    if (error != EEXIST) throw RolloutIoError::from_errno(error);
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) throw RolloutIoError::from_errno(errno);
    if (!S_ISDIR(st.st_mode)) throw RolloutIoError::from_errno(ENOTDIR);
  }
  return made;
}

}  // namespace

void create_private_directories(const std::filesystem::path& path) { make_private_directories(path); }

void create_private_directories_durably(const std::filesystem::path& path) {
  for (const std::filesystem::path& folder : make_private_directories(path)) {
    const std::filesystem::path parent = folder.parent_path();
    if (const int error = quenlor::files::flush_folder(parent); error != 0) throw RolloutIoError::from_errno(error);
  }
}

}  // namespace ordano
