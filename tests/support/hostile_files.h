#pragma once
// Things a reader may find where it expects a file: a link to an endless
// device, a FIFO that nobody writes, a huge sparse file (no disk used), for
// tests that readers refuse them at once instead of hanging or filling the
// memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

enum class Hostile { DevZeroLink, Fifo, SparseHuge };

inline constexpr Hostile kHostileKinds[] = {Hostile::DevZeroLink, Hostile::Fifo, Hostile::SparseHuge};

// 3 GB: above every cap the readers use.
inline constexpr std::uint64_t kSparseHugeBytes = std::uint64_t{3} << 30;

inline std::string hostile_name(Hostile kind) {
  switch (kind) {
    case Hostile::DevZeroLink:
      return "a link to /dev/zero";
    case Hostile::Fifo:
      return "a FIFO";
    case Hostile::SparseHuge:
      return "a 3 GB sparse file";
  }
  return "?";
}

// Replaces whatever is at `path` with the hostile thing.
inline void plant_hostile(const std::filesystem::path& path, Hostile kind) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  switch (kind) {
    case Hostile::DevZeroLink:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case Hostile::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      return;
    case Hostile::SparseHuge: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("cannot create the sparse file");
      const bool ok = ::ftruncate(fd, static_cast<off_t>(kSparseHugeBytes)) == 0;
      ::close(fd);
      if (!ok) throw std::runtime_error("ftruncate failed");
      return;
    }
  }
}

}  // namespace test_support
