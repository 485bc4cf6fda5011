/*
 * Turns decoded tool arguments and the call's context into what a script run needs: provider
 * options, a worker count, a calendar day, an interpreter and the watchlist resolver. The
 * functions do not depend on each other, and a tool takes those it needs. The context's config and
 * resolver may be null: a missing config leaves defaults in place, while a missing resolver is an
 * error.
 */
#include "zir/toolserver/tools/run_arguments.h"

#include "zir/functions/library/function_library.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace run_arguments_detail {

// An empty text counts as absent, so it cannot override a default with an empty path.
std::optional<std::filesystem::path> folder(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return expand_tilde_path(*text);
}

}  // namespace run_arguments_detail

ProviderOpts provider_options(std::string provider, const ProviderArguments& arguments, const ToolContext& context) {
  ProviderOpts opts;
  opts.provider = std::move(provider);
  if (context.config != nullptr) opts.default_cache_dir = context.config->cache_dir;
  opts.data_dir = run_arguments_detail::folder(arguments.data_dir);
  opts.tws_cache_dir = run_arguments_detail::folder(arguments.tws_cache_dir);
  if (arguments.tws_host && !text_rules::trim(*arguments.tws_host).empty()) {
    opts.tws_host = std::string(text_rules::trim(*arguments.tws_host));
  }
  opts.tws_pub_port = arguments.tws_pub_port;
  opts.tws_cmd_port = arguments.tws_cmd_port;
  opts.credentials = context.credentials;
  return opts;
}

std::size_t worker_limit(std::optional<std::uint64_t> max_workers) {
  const std::uint64_t limit = max_workers.value_or(kDefaultMaxWorkers);
  if (limit == 0) throw ToolError("max_workers must be at least 1");
  return static_cast<std::size_t>(limit);
}

CalendarDate calendar_day(UtcDateTime time) {
  // Flooring goes to the earlier day even before 1970: one second before the epoch belongs to the
  // previous day, where truncation toward zero would give the epoch day.
  return CalendarDate(std::chrono::floor<std::chrono::days>(time));
}

std::unique_ptr<ZirInterpreter> new_interpreter(std::shared_ptr<DataProvider> provider, const ToolContext& context) {
  install_function_library();
  ZirContext run_context(std::move(provider));
  run_context.data().set_progress_callback(context.progress);
  // The limits are read, changed in one field and written back, so the other limits keep the
  // context's values.
  EvaluationLimits limits = run_context.limits();
  limits.max_optimize_combinations =
      context.config != nullptr ? context.config->max_optimize_combinations : kDefaultMaxOptimizeCombinations;
  run_context.set_limits(limits);
  return std::make_unique<ZirInterpreter>(std::move(run_context));
}

// The reference points at the context's own resolver and must not be kept beyond its lifetime.
WatchlistResolver& resolver_of(const ToolContext& context) {
  if (context.resolver == nullptr) throw ToolError("No watchlist resolver is available to this tool call");
  return *context.resolver;
}

}  // namespace zir::toolserver
