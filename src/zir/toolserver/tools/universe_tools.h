#pragma once
// The universe tools: zir_list_plates (the data service's market plates),
// zir_list_indices (standard and stored custom indices), zir_define_index
// (a named custom index from plates, standard indices, a symbol search and
// explicit tickers) and zir_align_tickers (loose spellings to canonical
// symbols of the local symbol index). Each answers one JSON object that
// ends with a text telling the agent how to go on ("hint" or "usage").
//
// Data-service routes (base: the resolver's base address; credentials as
// the resolver sends them; 4 s to connect, 30 s in all):
//   GET {base}/api/v1/plates/{MARKET}
//   GET {base}/api/v1/plates/{MARKET}/{slug}
//   GET {base}/api/v1/symbols/search?q=..&limit=..[&category=..][&exchange=..]
// A market code is trimmed and upper-cased and must then be 2 to 8 letters
// A-Z; a slug holds only a-z, 0-9 and "-"; query values are form-encoded.
//
// Errors: ToolError; "Invalid arguments for {tool}" (cause: the decoder's
// message), "market must not be empty", "request to {url} failed",
// "non-success status from {url}", "invalid JSON from {url}", "{message}
// ({url})" for a reply whose "success" is false, and the texts of the
// custom index store and of the symbol index. This header brings in
// Boost.Asio.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

// The largest symbol search an agent may ask for.
inline constexpr std::uint64_t kMaxSymbolQueryLimit = 1'000;

struct ListPlatesArgs {
  std::string market = "US";
  std::optional<std::string> contains;

  QUENLOR_RECORD(ListPlatesArgs, QUENLOR_FIELD(market, "market").with_default(), QUENLOR_FIELD(contains, "contains"))
};

struct PlateSelector {
  std::string market = "US";
  std::string plate;

  QUENLOR_RECORD(PlateSelector, QUENLOR_FIELD(market, "market").with_default(), QUENLOR_FIELD(plate, "plate"))
};

struct SymbolQuery {
  std::string q;
  std::optional<std::string> category;
  std::optional<std::string> exchange;
  std::optional<std::uint64_t> limit;

  QUENLOR_RECORD(SymbolQuery, QUENLOR_FIELD(q, "q"), QUENLOR_FIELD(category, "category"),
                 QUENLOR_FIELD(exchange, "exchange"), QUENLOR_FIELD(limit, "limit"))
};

struct DefineIndexArgs {
  std::string name;
  std::optional<std::string> label;
  std::vector<PlateSelector> plates;
  std::vector<std::string> indices;
  std::optional<SymbolQuery> symbol_query;
  std::vector<std::string> tickers;
  std::vector<std::string> exclude;

  QUENLOR_RECORD(DefineIndexArgs, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(label, "label"),
                 QUENLOR_FIELD(plates, "plates").with_default(), QUENLOR_FIELD(indices, "indices").with_default(),
                 QUENLOR_FIELD(symbol_query, "symbol_query"), QUENLOR_FIELD(tickers, "tickers").with_default(),
                 QUENLOR_FIELD(exclude, "exclude").with_default())
};

struct AlignTickersArgs {
  std::vector<std::string> tickers;

  QUENLOR_RECORD(AlignTickersArgs, QUENLOR_FIELD(tickers, "tickers"))
};

// Trimmed, upper-cased, 2 to 8 letters A-Z.
std::string normalize_market(std::string_view market);
// The slug of a plate name ("AI Chips" -> "ai-chips").
std::string slugify(std::string_view text);
// {"plate_name", "plate_slug", "count"} copied from the service's plate.
Json agent_visible_plate(const Json& plate);
// Throws "{message} ({context})" when the reply's "success" is false.
void require_success(const Json& reply, const std::string& context);
// A GET through the resolver; the reply decoded as JSON.
boost::asio::awaitable<Json> get_json(const WatchlistResolver& resolver, std::string url,
                                      std::vector<std::pair<std::string, std::string>> query);

boost::asio::awaitable<Json> list_plates(const WatchlistResolver& resolver, const Json& arguments);
Json list_indices();
boost::asio::awaitable<Json> define_index(WatchlistResolver& resolver, const Json& arguments);
Json align_tickers(const Json& arguments);

// The dispatcher's entries.
boost::asio::awaitable<Json> run_list_plates_call(Json arguments, const ToolContext& context);
boost::asio::awaitable<Json> run_list_indices_call(Json arguments, const ToolContext& context);
boost::asio::awaitable<Json> run_define_index_call(Json arguments, const ToolContext& context);
boost::asio::awaitable<Json> run_align_tickers_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
