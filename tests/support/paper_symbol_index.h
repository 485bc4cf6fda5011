#pragma once
// The fixture symbol index of the paper venue and money tests
// (tests/fixtures/paper/symbol_index.json: SYM on the us_equity rule and
// NICK on 0.05, both USD; an HKD listing; ES and NQ futures), made the
// instrument tables' index once per test program.
#include <cstdlib>
#include <filesystem>

#include "zir/instruments/reference_tables.h"

namespace test_support {

// Whether the index was loaded.
inline bool use_paper_fixture_symbol_index() {
  static const bool loaded = [] {
    const std::filesystem::path path =
        std::filesystem::path(QUENLOR_SOURCE_DIR) / "tests" / "fixtures" / "paper" / "symbol_index.json";
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
    return zir::reload_local_symbol_index().replaced;
  }();
  return loaded;
}

}  // namespace test_support
