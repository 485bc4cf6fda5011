#pragma once
// A symbol index written to a fresh folder and made the process's index:
// QUENLOR_SYMBOL_INDEX_FILE points at it and the tables are reloaded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zir/instruments/reference_tables.h"

namespace zir::testing_support {

// The folders fresh_folder made, removed as the test process ends: a test
// may leave the process's index pointing into one until then.
class MadeFolders {
 public:
  void add(std::filesystem::path folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(std::move(folder));
  }
  ~MadeFolders() {
    for (const std::filesystem::path& folder : folders_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

// A fresh, empty folder under the test's temporary directory.
inline std::filesystem::path fresh_folder() {
  static MadeFolders made_folders;
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "quenlor-index-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  if (made != nullptr) made_folders.add(pattern);
  return std::filesystem::path(pattern);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class InstalledSymbolIndex {
 public:
  explicit InstalledSymbolIndex(const std::string& text) : folder_(fresh_folder()) {
    path_ = folder_ / "symbol_search_index.json";
    write_text(path_, text);
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path_.c_str(), 1);
    const SymbolIndexReload reload = reload_local_symbol_index();
    EXPECT_TRUE(reload.replaced) << reload.reason;
  }
  InstalledSymbolIndex(const InstalledSymbolIndex&) = delete;
  InstalledSymbolIndex& operator=(const InstalledSymbolIndex&) = delete;
  ~InstalledSymbolIndex() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace zir::testing_support
