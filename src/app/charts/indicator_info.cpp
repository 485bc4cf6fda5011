/*
 * Builds the list of indicators with their parameters and defaults from the script library. The
 * coroutine copies the script texts while it holds the library's lock, sorts them, and passes them
 * to IndicatorWork, which parses them and writes the JSON on the blocking pool.
 */
#include "app/charts/indicator_info.h"

#include <algorithm>
#include <memory>

#include "app/charts/payload_records.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace indicator_info_detail {

// The parsing and the answer's text, on the blocking pool.
struct IndicatorWork {
  std::vector<IndicatorSources> sources;
  std::string operator()() const { return indicator_info_json_text(indicator_info_of(sources)); }
};

}  // namespace indicator_info_detail

// Works only on the copied texts and so needs no lock. Groups and names keep the order in which
// they arrive; the caller has sorted them.
IndicatorInfo indicator_info_of(const std::vector<IndicatorSources>& sources) {
  IndicatorInfo info;
  for (const IndicatorSources& group : sources) {
    IndicatorGroup listed;
    listed.title = group.sub_group;
    std::replace(listed.title.begin(), listed.title.end(), '_', ' ');
    for (const auto& [name, text] : group.scripts) {
      // Listed before the parse, so a script that throws below still shows in its group.
      listed.data.push_back(name);
      zir::ScriptParams read;
      try {
        read = zir::Scripts::params_of_text(text);
      } catch (const zir::ScriptError&) {
        continue;
      }
      InsertionMap<zir::ParamValue> defaults;
      for (const zir::ParamConfig& param : read.params) {
        // A parameter declared twice keeps the place of its first declaration; one without a
        // default gets no entry.
        if (defaults.find(param.name) != nullptr) continue;
        if (const auto found = read.defaults.find(param.name); found != read.defaults.end()) {
          defaults.insert_or_assign(param.name, found->second);
        }
      }
      // Moved only now, since the loop above still reads the declarations.
      info.params.insert_or_assign(name, std::move(read.params));
      info.param_values.insert_or_assign(name, std::move(defaults));
    }
    info.groups.push_back(std::move(listed));
  }
  return info;
}

boost::asio::awaitable<std::string> get_indicator_info(App& app, AppState& state) {
  indicator_info_detail::IndicatorWork work;
  {
    // The lock lives in this block, so it is released before the wait for the pool.
    auto library = co_await state.zir_scripts.lock();
    if (!*library) throw AppError("ZIR scripts not initialized");
    const zir::Scripts& scripts = **library;
    for (auto& [sub_group, names] : scripts.list_group("indicators")) {
      IndicatorSources group{sub_group, {}};
      std::sort(names.begin(), names.end());
      for (std::string& name : names) {
        // The text is fetched before the name is moved into the pair.
        std::string text = scripts.get("indicators/" + sub_group + "/" + name);
        group.scripts.emplace_back(std::move(name), std::move(text));
      }
      work.sources.push_back(std::move(group));
    }
  }
  std::sort(work.sources.begin(), work.sources.end(),
            [](const IndicatorSources& a, const IndicatorSources& b) { return a.sub_group < b.sub_group; });
  std::string text = co_await app.runtime().blocking().run(std::move(work));
  // The level is checked first to avoid joining a long text for nothing.
  if (log::enabled(log::Level::debug)) log::debug("indicator info: " + text);
  co_return text;
}

}  // namespace quenlor::app
