/*
 * Adapts four IPC commands to the chart services, passing decoded arguments on and returning the
 * helper's result. Saving an image and checking datasets both use the app's run caches; exploring
 * and indicator info work with the application state. save_image_row alone checks an argument
 * itself.
 */
#include "app/commands/strategy/strategy_rows.h"

#include "app/charts/datasets_available.h"
#include "app/charts/explore_command.h"
#include "app/charts/indicator_info.h"
#include "app/charts/run_caches.h"
#include "app/commands/binder.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app {
namespace strategy_rows_detail {

using codec::JsonValue;

boost::asio::awaitable<std::string> explore_row(CommandContext& call, std::shared_ptr<AppState> state,
                                                std::string script, JsonValue params,
                                                std::optional<std::string> dashboard_id) {
  // The coroutine keeps its own shared pointer to the state, so the reference passed on stays
  // valid for the whole awaited run.
  co_return co_await run_zir_explore(call.app(), *state, std::move(script), std::move(params), std::move(dashboard_id));
}

boost::asio::awaitable<void> save_image_row(CommandContext& call, std::shared_ptr<AppState>, std::string runtime_id,
                                            std::string image_key, std::string data_url) {
  if (data_url.empty()) throw AppError("data_url is empty");
  // put_image reports a refusal as a returned text. An empty result means the image was kept.
  if (auto refused = app_run_caches(call.app())->put_image(runtime_id, std::move(image_key), std::move(data_url))) {
    throw AppError(std::move(*refused));
  }
  // Without a co_await in the body, this statement makes the function a coroutine, so the errors
  // above reach whoever awaits it.
  co_return;
}

boost::asio::awaitable<std::string> indicator_info_row(CommandContext& call, std::shared_ptr<AppState> state) {
  co_return co_await get_indicator_info(call.app(), *state);
}

boost::asio::awaitable<bool> datasets_available_row(CommandContext& call, std::vector<std::string> dataset_ids,
                                                    std::shared_ptr<AppState>) {
  co_return dashboard_datasets_available(*app_run_caches(call.app()), dataset_ids);
}

}  // namespace strategy_rows_detail

void strategy::install_strategy_rows(CommandRegistry& commands) {
  namespace detail = strategy_rows_detail;
  // Descriptors match each row's parameters by position, including a state parameter the row
  // leaves unnamed.
  bind_async(commands, "run_zir_explore", detail::explore_row, managed<AppState>("appState"),
             arg<std::string>("scriptSource"), arg<codec::JsonValue>("params"),
             arg<std::optional<std::string>>("dashboardId"));
  bind_async(commands, "save_strategy_chart_image", detail::save_image_row, managed<AppState>("state"),
             arg<std::string>("runtimeId"), arg<std::string>("imageKey"), arg<std::string>("dataUrl"));
  bind_async(commands, "get_indicator_info", detail::indicator_info_row, managed<AppState>("state"));
  bind_async(commands, "dashboard_datasets_available", detail::datasets_available_row,
             arg<std::vector<std::string>>("datasetIds"), managed<AppState>("state"));
}

}  // namespace quenlor::app
