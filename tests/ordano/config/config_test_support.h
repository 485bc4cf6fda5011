#pragma once
// Helpers of the configuration tests: a temporary home folder with files,
// reading a TOML text as the merged file model, and the failure text a
// read gives.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ordano/config/config_types.h"
#include "ordano/config/toml_reader.h"
#include "ordano/config/toml_value.h"

namespace config_test {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ordano-config-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto at = path_ / name;
    std::filesystem::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << text;
    return at;
  }
  std::filesystem::path folder(const std::string& name) const {
    const auto at = path_ / name;
    std::filesystem::create_directories(at);
    return at;
  }

 private:
  std::filesystem::path path_;
};

inline ordano::ConfigToml read_text(const std::string& toml) {
  return ordano::read_config_toml(ordano::parse_toml_document(toml));
}

// The reader's failure text for `toml`, or "" when it reads.
inline std::string read_failure(const std::string& toml) {
  try {
    (void)read_text(toml);
    return "";
  } catch (const ordano::TomlReadError& e) {
    return e.message();
  }
}

}  // namespace config_test
