// The application's run caches, apart from the caches themselves so that
// programs without the application (the fuzz targets) use those alone.
#include "app/charts/run_caches.h"
#include "app/shell/app.h"

namespace quenlor::app {

std::shared_ptr<RunCaches> app_run_caches(App& app) {
    if (auto caches = app.try_state<RunCaches>()) return caches;
    app.manage(std::make_shared<RunCaches>());
    return app.try_state<RunCaches>();
}

}  // namespace quenlor::app
