#pragma once
// The key-value settings store of the web view: one JSON object per file
// under the application data folder (for example
// "users/anonymous/.settings"), read once when a path is first opened and
// written whole, atomically (common/file_io.h), on save(). One store object
// per path for the life of the process, shared by the start-up and the
// view's store commands.
//
// Errors: AppError. open() fails with the file's read error, or "invalid
// settings file: {reason}" when it is not a JSON object; save() with the
// write's error. A missing file opens an empty store.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path path);
  ~SettingsStore();

  const std::filesystem::path& path() const { return path_; }

  std::optional<codec::JsonValue> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, codec::JsonValue value);
  // Whether the key was there.
  bool erase(const std::string& key);
  std::vector<std::string> keys() const;
  void save() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::unique_ptr<codec::JsonValue> values_;  // an object, keys in the order they came
};

// A store path the view gave, made safe to join to the data folder: not
// empty, relative, without "..", naming a file, and normal ("a/./b" and
// "a//b" are "a/b", so one file has one store); else AppError "store path
// must stay inside the application data folder".
std::filesystem::path store_relative_path(std::string_view path);

// The stores of one data folder, by path relative to it.
class SettingsStores {
 public:
  explicit SettingsStores(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::shared_ptr<SettingsStore> open(const std::filesystem::path& relative);

 private:
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace quenlor::app
