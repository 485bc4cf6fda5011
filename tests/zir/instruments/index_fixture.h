#pragma once
// A symbol index written to a fresh folder and made the process's index:
// QUENLOR_SYMBOL_INDEX_FILE points at it and the tables are reloaded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zir/instruments/reference_tables.h"

namespace zir::testing_support {

// A fresh, empty folder under the test's temporary directory.
inline std::filesystem::path fresh_folder() {
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "quenlor-index-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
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
