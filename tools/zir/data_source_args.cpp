/*
 * Checks the source options of a command, then builds the provider they name and the tickers it
 * understands. data_source_usage_error goes first: the provider and ticker builders test for tws
 * and futu alone and hand any other name on as a plain-symbol source.
 */
#include "data_source_args.h"

#include "futu_source.h"
#include "tws_source.h"
#include "zir/history/provider_by_source.h"

namespace zir_tool {

std::optional<std::string> data_source_usage_error(const DataSourceArgs& args) {
  if (args.source != "csv" && args.source != "vesko" && args.source != "yahoo" && args.source != "tws" &&
      args.source != "futu") {
    return "unknown --source '" + args.source + "' (accepted: csv, vesko, yahoo, tws, futu)";
  }
  if (args.endpoint && args.source != "tws" && args.source != "futu") {
    return std::string("--endpoint is used with --source tws or futu only");
  }
  // One HOST:PUB:CMD check serves both bridges, since futu takes the same endpoint form as tws.
  if (args.endpoint && !valid_tws_endpoint_text(*args.endpoint)) return std::string("--endpoint takes HOST:PUB:CMD");
  if (args.source == "csv" && !args.data_dir) return std::string("missing --data DIR");
  if (args.source == "yahoo" && args.data_dir) return std::string("--data is not used with --source yahoo");
  return std::nullopt;
}

DateWindow remote_history(std::chrono::system_clock::time_point now) {
  // A value-initialised UtcDateTime is the epoch. floor rounds down, so 12:00:00.9 ends the window
  // at 12:00:00 and never after now.
  return DateWindow{zir::UtcDateTime{}, std::chrono::floor<std::chrono::seconds>(now)};
}

std::shared_ptr<zir::DataProvider> make_tool_provider(const DataSourceArgs& args) {
  if (args.source == "tws") return make_tws_provider(TwsSourceArgs{args.endpoint, args.data_dir, std::nullopt});
  if (args.source == "futu") return make_futu_provider(FutuSourceArgs{args.endpoint, args.data_dir, {}, {}, {}});
  zir::ProviderSourceOptions options;
  options.provider = args.source;
  // Set whether or not --data is given; data_dir is a separate field, filled from --data alone.
  options.default_cache_dir = zir::default_vesko_cache_dir();
  if (args.data_dir) options.data_dir = *args.data_dir;
  return zir::provider_by_source(std::move(options));
}

zir::Ticker tool_ticker(const DataSourceArgs& args, const std::string& name) {
  if (args.source == "tws") return tws_ticker(name);
  if (args.source == "futu") return futu_ticker(name);
  return zir::Ticker::symbol(name);
}

}  // namespace zir_tool
