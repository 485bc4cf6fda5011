#pragma once
// What the tools that run scripts over market data (scan, explore, analyse,
// optimise, backtest, minimum capital) share between reading their arguments and starting their run:
// the provider options built from the common argument fields, the worker
// limit, the as-of day of a universe, and the interpreter of a run.
//
// Errors: ToolError.
//   worker_limit: "max_workers must be at least 1" (0 would leave no worker
//   to run anything).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zir/interpreter/interpreter.h"
#include "zir/market/data_provider.h"
#include "zir/market/utc_time.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

inline constexpr std::string_view kDefaultTimeframe = "daily";
inline constexpr std::string_view kDefaultProvider = "vesko";
inline constexpr std::uint64_t kDefaultMaxWorkers = 4;

// The provider arguments every such tool takes.
struct ProviderArguments {
  std::optional<std::string> data_dir;
  std::optional<std::string> tws_host;
  std::optional<std::uint16_t> tws_pub_port;
  std::optional<std::uint16_t> tws_cmd_port;
  std::optional<std::string> tws_cache_dir;
};

// The provider arguments of a tool's arguments record (the fields of the
// same names).
template <class Args>
ProviderArguments provider_arguments_of(const Args& args) {
  return ProviderArguments{args.data_dir, args.tws_host, args.tws_pub_port, args.tws_cmd_port, args.tws_cache_dir};
}

// The options of create_data_provider: the two folders when given and not
// empty, with a leading "~" expanded; the host trimmed (absent when blank);
// the ports as given; the server's cache folder and the caller's
// credentials from the call's context.
ProviderOpts provider_options(std::string provider, const ProviderArguments& arguments, const ToolContext& context);

// `max_workers`, or 4 when absent; 0 is refused.
std::size_t worker_limit(std::optional<std::uint64_t> max_workers);

// The UTC calendar day of an instant.
CalendarDate calendar_day(UtcDateTime time);

// A fresh interpreter reading through `provider`, with the built-in
// functions installed, the call's progress callback (if any) on its context
// and the server's evaluation limits.
std::unique_ptr<ZirInterpreter> new_interpreter(std::shared_ptr<DataProvider> provider, const ToolContext& context);

// The server's resolver; a ToolError when the call has none.
WatchlistResolver& resolver_of(const ToolContext& context);

}  // namespace zir::toolserver
