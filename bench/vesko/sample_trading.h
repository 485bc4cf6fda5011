#pragma once
// The formula trading domain's benchmark set-up: the sample symbol index,
// the function library and backtester factory installed, the source folder
// as the working folder (where the tool server lets data_dir lie), and the
// settings of the 20 sample tickers, 2015-01-02 to 2024-12-31, daily bars
// from data/market. Made once per process.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vesko/evolution/domains/zir_trading/config.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"
#include "zir/instruments/reference_tables.h"

namespace bench_vesko {

inline const vesko::evolution::domains::zir_trading::ZirTradingConfig& sample_trading_config() {
  static const vesko::evolution::domains::zir_trading::ZirTradingConfig instance = [] {
    const std::filesystem::path source(QUENLOR_SOURCE_DIR);
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", (source / "data/reference/symbol_search_index.json").c_str(), 1);
    zir::reload_local_symbol_index();
    zir::install_function_library();
    zir::install_backtester_factory();
    std::filesystem::current_path(source);
    vesko::evolution::domains::zir_trading::ZirTradingConfig out;
    out.tickers.clear();
    for (const auto& entry : std::filesystem::directory_iterator(source / "data/market/1_day")) {
      out.tickers.push_back(entry.path().stem().string());
    }
    std::sort(out.tickers.begin(), out.tickers.end());
    out.start_date = "2015-01-02";
    out.end_date = "2024-12-31";
    out.data_dir = "data/market";
    return out;
  }();
  return instance;
}

// A file of the source tree, whole.
inline std::string source_file_text(const std::string& relative) {
  std::ifstream file(std::filesystem::path(QUENLOR_SOURCE_DIR) / relative);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace bench_vesko
