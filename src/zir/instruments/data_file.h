#pragma once
// Reading a reference-data file that the application stores under its data
// directory, without trusting what sits at that path.
//
// The file is read only when it is a regular file inside its data directory
// (the canonical form of the folder that holds it): a symbolic link that
// leads out of that folder is refused, and so are directories, devices,
// pipes and sockets. Reads are bounded: a file larger than the limit is
// refused before anything is read, and one that grows past it while being
// read is refused too.
//
// Nothing here throws for a file that cannot be read; the outcome says why.

#include <cstddef>
#include <filesystem>
#include <string>

namespace zir {

// 256 MiB: far above any index the application stores, far below what
// would hurt the process.
inline constexpr std::size_t kMaxReferenceFileBytes = std::size_t{256} << 20;

struct DataFileRead {
  enum class Status {
    Read,      // `text` holds the whole file
    NotFound,  // nothing at the path (or a link to nothing)
    Refused,   // a link out of the data directory, not a regular file, or too large
    Failed,    // the system refused to open or read it
  };
  Status status = Status::NotFound;
  std::string text;
  std::string reason;  // why it was not read, for messages
};

// Reads `path` whole, at most `max_bytes` bytes.
DataFileRead read_data_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxReferenceFileBytes);

}  // namespace zir
