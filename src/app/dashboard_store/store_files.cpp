#include "app/dashboard_store/store_files.h"

#include <nlohmann/json.hpp>

#include "common/codec/record.h"
#include "common/file_io.h"

namespace quenlor::app::store_files {

namespace {

// As much as the secure storage reads of an encrypted file.
constexpr std::uint64_t kPlainMaxBytes = 256ull << 20;

}  // namespace

codec::JsonValue read_plain_json_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = files::read_regular_file(path, kPlainMaxBytes);
  } catch (const files::FileError& e) {
    throw AppError(e.what());
  }
  try {
    return codec::read_json_text<codec::JsonValue>(text);
  } catch (const codec::CodecError& e) {
    throw AppError(e.what());
  }
}

}  // namespace quenlor::app::store_files
