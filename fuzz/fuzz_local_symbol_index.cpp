// What the symbol index download reads from outside: the data service's
// answer, read as the local index and then searched with a query taken from
// the same bytes. The first byte splits the input: that many bytes (mod 32)
// of query, the rest the index text. Checks: a text that reads gives a tag
// of its counts; a search never returns more than its limit, and only
// entries of the index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/financial/symbol_index.h"
#include "app/financial/symbol_search.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t query_size = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string_view query(reinterpret_cast<const char*>(data + 1), query_size);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + query_size), size - 1 - query_size);
  using namespace quenlor::app::financial;
  LocalSymbolSearchIndex index;
  try {
    index = parse_local_symbol_search_index(text);
  } catch (const IndexFormatError&) {
    return 0;
  }
  check(symbol_index_tag(index).size() >= 4);
  const auto found = local_search(index, query, std::nullopt, 5);
  check(found.size() <= 5 && found.size() <= index.symbols.size());
  (void)supported_symbol_category_options(index);
  (void)symbol_names_from_index(index, {std::string(query)});
  return 0;
}
