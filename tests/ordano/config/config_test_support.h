#pragma once
// Helpers of the configuration tests: a temporary home folder with files,
// reading a TOML text as the merged file model, and the failure text a
// read gives.
#include <filesystem>
#include <string>

#include "ordano/config/config_types.h"
#include "ordano/config/toml_reader.h"
#include "ordano/config/toml_value.h"
#include "support/temp_folder.h"

namespace config_test {

// A temporary home folder: file(name, text) writes a file, folder(name)
// makes one.
using TempHome = test_support::TempFolder;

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
