#pragma once
// What the three stores' files share: whether a path names anything, and
// the secure storage's failures passed on as their own text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "common/codec/json_text_writer.h"

namespace quenlor::app::store_files {

// Whether the metadata of `path` (not following a last link) can be read.
inline bool exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

template <class F>
auto secure(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const SecureStorageError& e) {
    throw AppError(e.what());
  }
}

// An older plain copy of a store: a regular file of one JSON value, read up
// to the secure storage's own bound. AppError with the file's or the
// parser's text.
codec::JsonValue read_plain_json_file(const std::filesystem::path& path);

}  // namespace quenlor::app::store_files
