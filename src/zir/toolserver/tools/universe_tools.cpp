/*
 * Answers the tools that browse plates, list and define custom indices, and align tickers. Remote
 * lookups go through get_json, and require_success then rejects replies that report failure.
 * define_index gathers symbols from several sources into one SymbolUnion, removes the exclusions
 * and stores the result under a name, which list_indices later reads back from the same default
 * store. The run_..._call functions at the end adapt these to a common awaitable signature and
 * supply the context's resolver where one is needed.
 */
#include "zir/toolserver/tools/universe_tools.h"

#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "zir/toolserver/custom_index_store.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/text_rules.h"

namespace zir::toolserver {
namespace universe_tools_detail {

const std::vector<std::string> kStandardIndexIds = {"sp500", "nasdaq100", "dow30", "russell2000"};

Json standard_index_ids() {
  Json ids = Json::array();
  for (const std::string& id : kStandardIndexIds) ids.push_back(id);
  return ids;
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without checking each level. A key holding JSON null still gives a pointer, which is why
// callers test the type as well. The pointer refers into `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The union of the sources: first occurrences in source order.
struct SymbolUnion {
  std::vector<std::string> symbols;
  std::unordered_set<std::string> seen;

  // Returns how many symbols were new, not how many were offered: adding AAA, BBB and then BBB,
  // CCC returns 2 and then 1. Comparison is on the trimmed text and is case-sensitive, so "aaa"
  // and "AAA" count as two symbols.
  std::size_t add_all(const std::vector<std::string>& candidates) {
    std::size_t added = 0;
    for (const std::string& candidate : candidates) {
      std::string trimmed(text_rules::trim(candidate));
      if (trimmed.empty() || seen.contains(trimmed)) continue;
      // The set takes its copy before the next line moves the string away.
      seen.insert(trimmed);
      symbols.push_back(std::move(trimmed));
      ++added;
    }
    return added;
  }
};

// The current UTC time with a fraction of zero, three, six or nine digits, whichever is the
// shortest that loses nothing.
std::string rfc3339_now() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Floor keeps the remainder within 0 to 999,999,999, as the nine-digit format below expects.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const long long nanos = (now - seconds).count();
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(seconds - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = text;
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09lld", nanos);
    std::string digits = fraction;
    // The coarser unit is tested first, since whole milliseconds are whole microseconds too.
    // 120,000,000 ns gives ".120", 45,000 ns gives ".000045", and 1,500 ns keeps all nine digits
    // as ".000001500".
    if (nanos % 1'000'000 == 0) {
      digits.resize(3);
    } else if (nanos % 1'000 == 0) {
      digits.resize(6);
    }
    out += "." + digits;
  }
  return out + "+00:00";
}

// Elements without a string "symbol" are skipped, and a null or non-array list gives an empty
// result, so callers can pass member()'s result directly.
std::vector<std::string> symbols_of(const Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& element : *list) {
    if (const Json* symbol = member(element, "symbol"); symbol != nullptr && symbol->is_string()) {
      out.push_back(symbol->get<std::string>());
    }
  }
  return out;
}

WatchlistResolver& resolver_of(const ToolContext& context) {
  if (context.resolver == nullptr) throw ToolError("this tool server has no watchlist resolver");
  return *context.resolver;
}

}  // namespace universe_tools_detail

using universe_tools_detail::member;

// Trims and upper-cases a market code, so " hk " becomes "HK". Callers put the result straight
// into a URL path and compare it with "HK"; the letters-only rule means it needs no escaping
// there.
std::string normalize_market(std::string_view market) {
  std::string code(text_rules::trim(market));
  for (char& c : code) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (code.empty()) throw ToolError("market must not be empty");
  // Non-ASCII letters fail this test too, as the loop above changes a to z alone.
  const bool letters = code.size() >= 2 && code.size() <= 8 &&
                       std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!letters) throw ToolError("market '" + code + "' is not a market code: use 2 to 8 letters, e.g. US or HK");
  return code;
}

// Lower-cases ASCII letters, keeps digits and turns each inner run of other characters into one
// hyphen: "AI & Chips " becomes "ai-chips". Bytes outside ASCII count as other characters, so a
// name with no ASCII letter or digit gives an empty string, which the caller must handle.
std::string slugify(std::string_view text) {
  std::string out;
  bool dropped = false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!digit && !lower && !upper) {
      dropped = true;
      continue;
    }
    // The hyphen waits for the next kept character, so a trailing run adds nothing; the empty test
    // does the same for a leading run.
    if (dropped && !out.empty()) out += '-';
    dropped = false;
    out += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Narrows a plate to three members. Absent ones become null, so the entries shown share one shape.
Json agent_visible_plate(const Json& plate) {
  Json out = Json::object();
  for (const char* key : {"plate_name", "plate_slug", "count"}) {
    const Json* value = member(plate, key);
    out[key] = value != nullptr ? *value : Json(nullptr);
  }
  return out;
}

// Throws on an explicit "success": false alone; a reply with no such member, or with a non-boolean
// one, passes. `context` ends up in parentheses after the message.
void require_success(const Json& reply, const std::string& context) {
  const Json* success = member(reply, "success");
  if (success == nullptr || !success->is_boolean() || success->get<bool>()) return;
  std::string message = "request not successful";
  // If "error" is not an object, or its "message" is not a string, the default message stands.
  if (const Json* error = member(reply, "error")) {
    if (const Json* text = member(*error, "message"); text != nullptr && text->is_string()) {
      message = text->get<std::string>();
    }
  }
  throw ToolError(message + " (" + context + ")");
}

// Fetches and parses one JSON reply. A failed transfer, a status of 400 or above and an unparsable
// body each become a ToolError naming the URL, with the cause as its detail. A body that reports
// failure under a good status is returned normally, so callers follow up with require_success.
// `resolver` is held by reference and must outlive the await.
boost::asio::awaitable<Json> get_json(const WatchlistResolver& resolver, std::string url,
                                      std::vector<std::pair<std::string, std::string>> query) {
  quenlor::http::HttpRequest request = resolver.authed_get(url);
  for (auto& [name, value] : query) request.param(std::move(name), std::move(value));
  const quenlor::http::HttpResult result = co_await resolver.send(std::move(request));
  if (!result) throw ToolError("request to " + url + " failed", result.error().message);
  if (result.value().status >= 400) {
    throw ToolError("non-success status from " + url, quenlor::http::status_error(result.value()).message);
  }
  try {
    co_return quenlor::jsonrpc::parse_message(result.value().body);
  } catch (const quenlor::jsonrpc::MessageParseError& error) {
    throw ToolError("invalid JSON from " + url, error.what());
  }
}

// The whole plate list of the market is fetched and the `contains` filter is applied here, so
// "count" is the number of plates shown, not the number the service returned.
boost::asio::awaitable<Json> list_plates(const WatchlistResolver& resolver, const Json& arguments) {
  const ListPlatesArgs args = decode_arguments<ListPlatesArgs>("zir_list_plates", arguments);
  const std::string market = normalize_market(args.market);
  const std::string url = resolver.base_url() + "/api/v1/plates/" + market;
  const Json reply = co_await get_json(resolver, url, {});
  require_success(reply, url);
  // Stays an empty array when the reply has no plate list; the tool then reports zero plates
  // instead of failing.
  Json plates = Json::array();
  if (const Json* data = member(reply, "data")) {
    if (const Json* list = member(*data, "plates"); list != nullptr && list->is_array()) plates = *list;
  }
  std::optional<std::string> needle;
  // A blank filter counts as no filter.
  if (args.contains && !text_rules::trim(*args.contains).empty()) {
    needle = text_rules::lower_ascii(text_rules::trim(*args.contains));
  }
  Json shown = Json::array();
  for (const Json& plate : plates) {
    if (needle) {
      const Json* name = member(plate, "plate_name");
      // A plate without a text name cannot match, so a filter hides it; with no filter it is
      // listed with whatever name value it has, or null.
      if (name == nullptr || !name->is_string()) continue;
      if (text_rules::lower_ascii(name->get<std::string>()).find(*needle) == std::string::npos) continue;
    }
    shown.push_back(agent_visible_plate(plate));
  }
  Json payload = Json::object();
  payload["market"] = market;
  // Read before the next line moves the array away.
  payload["count"] = shown.size();
  payload["plates"] = std::move(shown);
  payload["standard_indices"] = universe_tools_detail::standard_index_ids();
  payload["hint"] =
      "Pass plate_name or plate_slug to zir_define_index { plates: [{ market, plate }] } to build a named index, "
      "then use that index name with zir_scan / zir_backtest / zir_explore.";
  co_return payload;
}

Json list_indices() {
  Json custom = Json::array();
  for (const auto& [name, index] : CustomIndexStore::open_default().all()) {
    Json entry = Json::object();
    entry["index"] = name;
    entry["count"] = index.symbols.size();
    entry["label"] = index.label ? Json(*index.label) : Json(nullptr);
    entry["created_at"] = index.created_at ? Json(*index.created_at) : Json(nullptr);
    Json sample = Json::array();
    // Shows at most the first 12 symbols; "count" carries the full size.
    for (std::size_t i = 0; i < index.symbols.size() && i < 12; ++i) sample.push_back(index.symbols[i]);
    entry["sample"] = std::move(sample);
    custom.push_back(std::move(entry));
  }
  Json payload = Json::object();
  payload["standard_indices"] = universe_tools_detail::standard_index_ids();
  payload["custom_indices"] = std::move(custom);
  payload["hint"] =
      "Reuse an existing index by passing its name as the `index` arg to zir_scan / zir_backtest / zir_explore. "
      "Define a new one only if none fits.";
  return payload;
}

// Sources are merged in a fixed order: plates, standard indices, the symbol query, then tickers. A
// symbol found in two of them is credited to the earlier one and keeps its place there. The index
// is stored after all sources have succeeded and the exclusions are applied, so an error on the
// way leaves the store unwritten.
boost::asio::awaitable<Json> define_index(WatchlistResolver& resolver, const Json& arguments) {
  using universe_tools_detail::SymbolUnion;
  const DefineIndexArgs args = decode_arguments<DefineIndexArgs>("zir_define_index", arguments);
  const std::string name(text_rules::trim(args.name));
  if (name.empty()) throw ToolError("'name' must not be empty");
  // Refused here, before the first request goes out.
  if (args.symbol_query && args.symbol_query->limit && *args.symbol_query->limit > kMaxSymbolQueryLimit) {
    throw ToolError("symbol_query.limit must be at most " + std::to_string(kMaxSymbolQueryLimit));
  }
  SymbolUnion all;
  Json sources = Json::array();

  for (const PlateSelector& selector : args.plates) {
    const std::string market = normalize_market(selector.market);
    const std::string slug = slugify(selector.plate);
    // An empty slug would leave the URL ending in a bare slash, naming no plate.
    if (slug.empty()) throw ToolError("plate '" + selector.plate + "' has no letters or digits to look up");
    const std::string url = resolver.base_url() + "/api/v1/plates/" + market + "/" + slug;
    const Json reply = co_await get_json(resolver, url, {});
    try {
      require_success(reply, url);
    } catch (const ToolError& error) {
      // Wraps the refusal so that the message says which of several requested plates failed.
      throw ToolError("plate '" + selector.plate + "' in market '" + market + "'", error);
    }
    const Json* data = member(reply, "data");
    // The caller's own spelling is reported unless the reply supplies a name.
    std::string display = selector.plate;
    if (data != nullptr) {
      if (const Json* plate_name = member(*data, "plate_name"); plate_name != nullptr && plate_name->is_string()) {
        display = plate_name->get<std::string>();
      }
    }
    std::vector<std::string> kept;
    std::size_t unmapped = 0;
    const Json* securities = data != nullptr ? member(*data, "securities") : nullptr;
    if (securities != nullptr && securities->is_array()) {
      const bool hong_kong = market == "HK";
      for (const Json& security : *securities) {
        const Json* symbol = member(security, "symbol");
        if (symbol == nullptr || !symbol->is_string()) continue;
        std::string trimmed(text_rules::trim(symbol->get<std::string>()));
        if (trimmed.empty()) continue;
        // In the HK market a symbol must end in ".HK" to be kept; others are counted as unmapped.
        // The test ignores case but the symbol keeps its spelling: "0700.hk" is kept as it is,
        // while "0700" is dropped.
        if (hong_kong) {
          std::string upper = trimmed;
          for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
          if (!upper.ends_with(".HK")) {
            ++unmapped;
            continue;
          }
        }
        kept.push_back(std::move(trimmed));
      }
    }
    Json record = Json::object();
    record["type"] = "plate";
    record["market"] = market;
    record["plate"] = display;
    // May be smaller than the kept list, because symbols from earlier sources are not counted
    // again.
    record["added"] = all.add_all(kept);
    if (unmapped > 0) record["dropped_unmapped"] = unmapped;
    sources.push_back(std::move(record));
  }

  for (const std::string& given : args.indices) {
    const std::string id = text_rules::lower_ascii(text_rules::trim(given));
    // The same four ids are spelled out in kStandardIndexIds and in the message below; a change to
    // the set has to reach all three.
    if (id != "sp500" && id != "nasdaq100" && id != "dow30" && id != "russell2000") {
      throw ToolError("unknown standard index '" + id + "' (known: sp500, nasdaq100, dow30, russell2000)");
    }
    const std::vector<std::string> symbols = co_await resolver.resolve_symbols(id, std::nullopt);
    Json record = Json::object();
    record["type"] = "index";
    record["index"] = id;
    record["added"] = all.add_all(symbols);
    sources.push_back(std::move(record));
  }

  if (args.symbol_query) {
    const SymbolQuery& query = *args.symbol_query;
    std::vector<std::pair<std::string, std::string>> pairs{{"q", query.q},
                                                           {"limit", std::to_string(query.limit.value_or(50))}};
    // Blank category and exchange values are left out of the query; others are sent as given.
    if (query.category && !text_rules::trim(*query.category).empty()) pairs.emplace_back("category", *query.category);
    if (query.exchange && !text_rules::trim(*query.exchange).empty()) pairs.emplace_back("exchange", *query.exchange);
    const std::string url = resolver.base_url() + "/api/v1/symbols/search";
    const Json reply = co_await get_json(resolver, url, std::move(pairs));
    require_success(reply, url);
    const std::vector<std::string> found = universe_tools_detail::symbols_of(member(reply, "data"));
    Json record = Json::object();
    record["type"] = "symbol_query";
    record["q"] = query.q;
    record["added"] = all.add_all(found);
    sources.push_back(std::move(record));
  }

  if (!args.tickers.empty()) {
    // Unknown tickers do not fail the call: they are left out of the index and listed in the
    // source's record.
    const KnownSymbols split = partition_known_symbols(args.tickers);
    Json record = Json::object();
    record["type"] = "tickers";
    record["added"] = all.add_all(split.known);
    if (!split.unknown.empty()) record["dropped_unknown"] = split.unknown;
    sources.push_back(std::move(record));
  }

  // Exclusions apply to the finished union, whichever source a symbol came from. An entry is
  // trimmed but must match the symbol's case.
  std::size_t excluded = 0;
  if (!args.exclude.empty()) {
    std::unordered_set<std::string> drop;
    for (const std::string& entry : args.exclude) drop.insert(std::string(text_rules::trim(entry)));
    std::vector<std::string> kept;
    for (std::string& symbol : all.symbols) {
      if (drop.contains(symbol)) {
        // Counts symbols removed, not entries given: an entry that matches nothing adds zero.
        ++excluded;
      } else {
        kept.push_back(std::move(symbol));
      }
    }
    // Nothing may be added to the union after this point, since `seen` still holds the excluded
    // symbols.
    all.symbols = std::move(kept);
  }
  // Also reached when exclusions removed everything; throwing here keeps an empty index out of the
  // store.
  if (all.symbols.empty()) throw ToolError("resolved index is empty \xE2\x80\x94 no symbols matched the requested sources");

  CustomIndex index;
  // Copied, not moved: the sample, count and usage text below still read the list.
  index.symbols = all.symbols;
  index.label = args.label;
  // The store keeps just the type of each source, so two plates give "plate" twice. This has to
  // run before `sources` is moved into the payload.
  for (const Json& record : sources) index.sources.push_back(record["type"].get<std::string>());
  index.created_at = universe_tools_detail::rfc3339_now();
  CustomIndexStore::open_default().put(name, std::move(index));

  Json sample = Json::array();
  for (std::size_t i = 0; i < all.symbols.size() && i < 25; ++i) sample.push_back(all.symbols[i]);
  Json payload = Json::object();
  payload["index"] = name;
  payload["label"] = args.label ? Json(*args.label) : Json(nullptr);
  payload["count"] = all.symbols.size();
  payload["excluded"] = excluded;
  payload["sample"] = std::move(sample);
  payload["sources"] = std::move(sources);
  payload["usage"] = "Pass index=\"" + name + "\" to zir_backtest / zir_scan / zir_explore to use these " +
                     std::to_string(all.symbols.size()) + " tickers.";
  co_return payload;
}

// Needs no resolver. A ticker that cannot be aligned is not an error: its "symbol" is null and it
// adds to "unresolved".
Json align_tickers(const Json& arguments) {
  const AlignTickersArgs args = decode_arguments<AlignTickersArgs>("zir_align_tickers", arguments);
  if (args.tickers.empty()) throw ToolError("'tickers' must not be empty");
  const std::vector<AlignedTicker> aligned = align_symbols_to_index(args.tickers);
  std::size_t unresolved = 0;
  Json results = Json::array();
  for (const AlignedTicker& entry : aligned) {
    if (!entry.symbol) ++unresolved;
    Json result = Json::object();
    result["input"] = entry.input;
    result["symbol"] = entry.symbol ? Json(*entry.symbol) : Json(nullptr);
    result["status"] = entry.status;
    // Name and suggestions are omitted when there are none, unlike "symbol", which is present in
    // each result.
    if (entry.name) result["name"] = *entry.name;
    if (!entry.suggestions.empty()) result["suggestions"] = entry.suggestions;
    results.push_back(std::move(result));
  }
  Json payload = Json::object();
  payload["count"] = results.size();
  payload["unresolved"] = unresolved;
  payload["results"] = std::move(results);
  payload["hint"] =
      "Use each result's 'symbol' (canonical Yahoo format) downstream. Drop unresolved inputs or pick from their "
      "suggestions.";
  return payload;
}

// `arguments` is taken by value so that the coroutine's frame owns it while list_plates, which
// holds a reference, is suspended on its request.
boost::asio::awaitable<Json> run_list_plates_call(Json arguments, const ToolContext& context) {
  co_return co_await list_plates(universe_tools_detail::resolver_of(context), arguments);
}

// Awaits nothing; it is a coroutine to match the signature of the other calls.
boost::asio::awaitable<Json> run_list_indices_call(Json, const ToolContext&) { co_return list_indices(); }

boost::asio::awaitable<Json> run_define_index_call(Json arguments, const ToolContext& context) {
  co_return co_await define_index(universe_tools_detail::resolver_of(context), arguments);
}

boost::asio::awaitable<Json> run_align_tickers_call(Json arguments, const ToolContext&) {
  co_return align_tickers(arguments);
}

}  // namespace zir::toolserver
