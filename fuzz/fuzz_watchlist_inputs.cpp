// What the view and the in-play collector hand the watchlist code: a stored
// watchlists document (listed with a query taken from the same bytes), an
// in-play refresh configuration and a collector's payload. The first byte
// splits the input: that many bytes (mod 16) of query, the rest JSON text.
// Checks: every listed item has a symbol; a section counts no more items
// than its list has and previews at most four; the ungrouped section comes
// last; a configuration that reads gives the script and its twenty option
// words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/day_trading/inplay.h"
#include "app/shell/app_error.h"
#include "app/watchlists/listing.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor::app;
  const auto check = [](bool holds) {
    if (!holds) std::abort();
  };
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::string_view query = input.substr(1, static_cast<unsigned char>(input[0]) % 16);
  const std::string_view text = input.substr(1 + query.size());
  quenlor::codec::JsonValue value;
  try {
    value = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  watchlists::WatchlistListRequest request;
  request.query = std::string(query);
  for (const auto& info : watchlists::list_watchlist_document(watchlists::Document(value), request)) {
    for (const auto& item : info.items) check(!item.symbol.empty());
    for (std::size_t i = 0; i < info.sections.size(); ++i) {
      const auto& section = info.sections[i];
      check(section.item_count > 0 && section.item_count <= info.items.size());
      check(section.preview_symbols.size() == std::min<std::size_t>(4, section.item_count));
      if (section.id == watchlists::kUngroupedSectionId) check(i + 1 == info.sections.size());
    }
  }
  try {
    const auto config = quenlor::codec::read_json_value<day_trading::InplayRefreshConfig>(quenlor::codec::JsonValue(value));
    check(day_trading::inplay_arguments(config, "/skill").size() == 21);
  } catch (const quenlor::codec::CodecError&) {
  }
  try {
    day_trading::validate_inplay_payload(value);
  } catch (const AppError&) {
  }
  return 0;
}
