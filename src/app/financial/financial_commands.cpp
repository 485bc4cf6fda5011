/*
 * Connects the financial functions to the command registry and runs the developer's one-line
 * operations. The lookup commands pack their work into a closure that owns its arguments and await
 * it on the blocking pool, while the refresh is awaited directly as a coroutine. The developer
 * entry point is an ordinary function that picks a branch by "op" and waits for its result.
 */
#include "app/financial/financial_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/commands/binder.h"
#include "app/financial/contracts.h"
#include "app/financial/symbol_index.h"
#include "app/financial/symbol_search.h"
#include "app/financial/symbol_sync.h"
#include "app/shell/services.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/codec/codec_error.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

// Puts the prefix before the reader's own text, as in "Local symbol index unavailable: Local
// symbol index not found". Exceptions other than AppError pass unchanged.
LocalSymbolSearchIndex read_index_or_unavailable() {
  try {
    return read_local_symbol_index();
  } catch (const AppError& e) {
    throw AppError(std::string("Local symbol index unavailable: ") + e.what());
  }
}

// An absent key, a null and a number fail alike: {"op":5} gives "`op` must be a string". A line
// that is no object fails the same way, since find then returns end().
std::string text_of(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_string()) throw AppError(std::string("`") + key + "` must be a string");
  return found->get<std::string>();
}

}  // namespace

void install_financial_commands(AppServices& services, CommandRegistry& commands) {
  services.symbol_index_scheduler = [](App& app) { return symbol_index_scheduler(app); };
  bind_async(commands, "refresh_symbol_index", [](CommandContext& call) -> boost::asio::awaitable<std::string> {
    co_return co_await refresh_symbol_index(call.app());
  });
  bind_async(
      commands, "search_financial_symbols",
      [](CommandContext& call, SymbolSearchRequest request) -> boost::asio::awaitable<SymbolSearchResponse> {
        // The request moves into the closure, so the pool thread works on its own data.
        auto search = [request = std::move(request)] { return search_financial_symbols(request); };
        co_return co_await call.app().runtime().blocking().run(std::move(search));
      },
      arg<SymbolSearchRequest>("request"));
  bind_async(commands, "get_supported_symbol_search_categories",
             [](CommandContext& call) -> boost::asio::awaitable<std::vector<SymbolCategoryOption>> {
               auto options = [] { return supported_symbol_category_options(read_index_or_unavailable()); };
               co_return co_await call.app().runtime().blocking().run(std::move(options));
             });
  bind_async(
      commands, "resolve_symbol_names",
      [](CommandContext& call, std::vector<std::string> symbols) -> boost::asio::awaitable<JsonValue> {
        auto names = [symbols = std::move(symbols)] {
          JsonValue out = JsonValue::object();
          // Assigning by key leaves one member per symbol, holding the last name if a symbol came
          // up twice.
          for (auto& [symbol, name] : symbol_names_from_index(read_index_or_unavailable(), symbols)) out[symbol] = name;
          return out;
        };
        co_return co_await call.app().runtime().blocking().run(std::move(names));
      },
      arg<std::vector<std::string>>("symbols"));
}

JsonValue symbol_index_dev_op(App& app, const JsonValue& line) {
  const std::string op = text_of(line, "op");
  if (op == "sync") {
    // Only a JSON true forces the sync; an absent key, 1 or "true" counts as false.
    const auto force = line.find("force");
    const bool forced = force != line.end() && force->is_boolean() && force->get<bool>();
    // use_future turns the coroutine into a std::future, and get() below blocks until it ends and
    // rethrows its exception. The calling thread must therefore not be one the sync needs in order
    // to finish.
    auto done = boost::asio::co_spawn(app.runtime().task_executor(), sync_symbol_index_once_opts(app, forced),
                                      boost::asio::use_future);
    try {
      return JsonValue{{"outcome", std::string(outcome_name(done.get()))}};
    } catch (const std::exception& e) {
      return JsonValue{{"error", e.what()}};
    }
  }
  if (op == "next_refresh") {
    return JsonValue{{"at", utc_text(next_symbol_index_refresh_at(parse_utc_text(text_of(line, "now"))))}};
  }
  if (op == "next_local") {
    // locate_zone reports an unknown zone name as std::runtime_error, which becomes this
    // operation's error text.
    try {
      return JsonValue{{"at", utc_text(next_local_occurrence(parse_utc_text(text_of(line, "after")),
                                                             text_of(line, "zone")))}};
    } catch (const std::runtime_error& e) {
      throw AppError(e.what());
    }
  }
  if (op == "tag") {
    const auto tag = local_symbol_index_tag(symbol_index_file());
    return JsonValue{{"tag", tag ? JsonValue(*tag) : JsonValue(nullptr)}};
  }
  if (op == "record") {
    const std::string kind = text_of(line, "kind");
    const auto value = line.find("value");
    if (value == line.end()) throw AppError("`value` is required");
    try {
      if (kind == "ib") {
        // Reading and writing back shows the record's full form: for "futu",
        // {"market":"M","code":"1"} returns with an empty name and list_time, id 0 and delisting
        // false.
        return JsonValue{{"value", codec::to_json_value(codec::read_json_value<IbContractInfo>(JsonValue(*value)))}};
      }
      if (kind == "futu") {
        return JsonValue{
            {"value", codec::to_json_value(codec::read_json_value<FutuSecurityInfo>(JsonValue(*value)))}};
      }
    } catch (const codec::CodecError& e) {
      throw AppError(e.message());
    }
    throw AppError("`kind` must be \"ib\" or \"futu\"");
  }
  throw AppError("unknown op `" + op + "`");
}

}  // namespace quenlor::app::financial
