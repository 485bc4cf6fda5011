// libFuzzer target for the local symbol index reader and the tables built
// from it. Any input must end in tables or a CodecError, never a crash or a
// sanitizer report; every table entry must keep the promises lookups rely on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/codec/codec_error.h"
#include "zir/instruments/reference_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zir::LocalSymbolIndex index;
  try {
    index = zir::read_local_symbol_index(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  const zir::InstrumentTables tables = zir::InstrumentTables::from_index(index);
  for (const auto& [key, lot] : tables.lot_sizes) {
    if (lot == 0) std::abort();
  }
  for (const auto& [key, rule] : tables.tick_rules) {
    if (!rule || rule->increments.empty()) std::abort();
  }
  for (const auto& [key, currency] : tables.currencies) {
    if (!currency.empty() && currency.size() != 3) std::abort();
  }
  for (std::size_t i = 1; i < tables.futures_entries.size(); ++i) {
    if (tables.futures_entries[i].root < tables.futures_entries[i - 1].root) std::abort();
  }
  return 0;
}
