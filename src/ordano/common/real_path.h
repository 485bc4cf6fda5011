#pragma once
// Where a path really leads: the real path of its deepest existing ancestor,
// every symbolic link on the way followed (a link whose target does not
// exist too, since writing through it creates the target), then the
// components that do not exist yet. This is the path a write would touch, so
// decisions about what may be written are taken on it, never on the text
// that was given: "ws/link/passwd" with ws/link -> /etc is /etc/passwd.
//
// Errors: the result carries no path and a reason when a component cannot
// be examined (no permission to look into a folder) or links nest more than
// 40 deep; callers treat that as "cannot tell" and refuse.

#include <filesystem>
#include <optional>
#include <string>

#include "ordano/common/absolute_path.h"

namespace ordano {

struct RealPath {
  std::optional<AbsolutePathBuf> path;
  std::string error;  // why there is no path
};

RealPath resolve_real_path(const AbsolutePathBuf& path);

// Whether `path` is `boundary` or lies below it, component by component (a
// trailing separator of `boundary` aside); both as given, nothing resolved.
bool path_lies_within(const std::filesystem::path& path, const std::filesystem::path& boundary);

}  // namespace ordano
