/*
 * Keeps a JSON object of settings in memory, loaded from a file by the constructor and written
 * back only by save. set and erase change just the memory, so a change not followed by save is
 * lost with the store. SettingsStores hands out one shared store per path, and store_relative_path
 * checks and normalises a relative path before it is used.
 */
#include "app/shell/settings_store.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/file_io.h"

namespace quenlor::app {

namespace settings_store_detail {
constexpr std::uint64_t kMaxSettingsBytes = 16 << 20;
}

SettingsStore::SettingsStore(std::filesystem::path path)
    : path_(std::move(path)), values_(std::make_unique<codec::JsonValue>(codec::JsonValue::object())) {
  std::string text;
  try {
    text = files::read_regular_file(path_, settings_store_detail::kMaxSettingsBytes);
  } catch (const files::FileError& e) {
    // A file that does not exist yet leaves the empty object in place; every other FileError
    // becomes an AppError.
    if (e.code() == ENOENT) return;
    throw AppError(e.what());
  }
  try {
    codec::JsonValue read = codec::read_json_text<codec::JsonValue>(text);
    if (!read.is_object()) throw AppError("invalid settings file: not a JSON object");
    *values_ = std::move(read);
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("invalid settings file: ") + e.what());
  }
}

SettingsStore::~SettingsStore() = default;

std::optional<codec::JsonValue> SettingsStore::get(const std::string& key) const {
  std::lock_guard held(mutex_);
  const auto found = values_->find(key);
  if (found == values_->end()) return std::nullopt;
  return *found;
}

bool SettingsStore::has(const std::string& key) const {
  std::lock_guard held(mutex_);
  return values_->contains(key);
}

void SettingsStore::set(const std::string& key, codec::JsonValue value) {
  std::lock_guard held(mutex_);
  (*values_)[key] = std::move(value);
}

bool SettingsStore::erase(const std::string& key) {
  std::lock_guard held(mutex_);
  return values_->erase(key) > 0;
}

std::vector<std::string> SettingsStore::keys() const {
  std::lock_guard held(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : values_->items()) out.push_back(key);
  return out;
}

void SettingsStore::save() const {
  std::string text;
  {
    std::lock_guard held(mutex_);
    // The text is made under the lock and written after it, so get and set do not wait for the
    // disk.
    codec::JsonTextWriter writer(text);
    writer.json_value(*values_);
  }
  try {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    files::replace_file_atomically(path_, text, 0600);
  } catch (const files::FileError& e) {
    throw AppError(e.what());
  }
}

std::shared_ptr<SettingsStore> SettingsStores::open(const std::filesystem::path& relative) {
  const std::filesystem::path path = data_dir_ / relative;
  std::lock_guard held(mutex_);
  // Lookup and insertion share one lock, so two callers opening the same path get the same store.
  // If the constructor throws, nothing is added and a later open tries again.
  if (const auto found = stores_.find(path); found != stores_.end()) return found->second;
  auto store = std::make_shared<SettingsStore>(path);
  stores_.emplace(path, store);
  return store;
}

std::filesystem::path store_relative_path(std::string_view path) {
  static const std::string kOutside = "store path must stay inside the application data folder";
  if (path.empty() || path.find('\0') != std::string_view::npos) throw AppError(kOutside);
  const std::filesystem::path given(path);
  // Joining an absolute path to the data folder with / would replace the folder, so a root is
  // refused here.
  if (given.has_root_path()) throw AppError(kOutside);
  for (const auto& part : given) {
    // Refused wherever it stands, even if normalising would cancel it: "a/../b.json" is rejected,
    // while "a/./b.json" becomes "a/b.json".
    if (part == "..") throw AppError(kOutside);
  }
  std::filesystem::path normal = given.lexically_normal();
  // A path that names the folder itself ("." or "users/") is no file.
  if (normal.empty() || normal == "." || !normal.has_filename()) throw AppError(kOutside);
  return normal;
}

}  // namespace quenlor::app
