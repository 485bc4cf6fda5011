// ordano tool specs [--feature F]... [--no-feature F]... [--model SLUG]:
// the tools a turn of the agent home's configuration (QUENLOR_HOME) offers
// the model, as the "tools" array of a Responses request carries them. The
// model is --model, else the configured one; --feature and --no-feature
// switch feature flags over the configuration's, in the order given.
//
// Exit codes: 0 done, 1 the configuration failed (its text on standard
// error), 2 usage.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "error_line.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/tools/tool_router.h"

namespace ordano_tool {

namespace {

int offer_usage() {
  std::fputs("usage: ordano tool specs [--feature F]... [--no-feature F]... [--model SLUG]\n", stderr);
  return 2;
}

}  // namespace

int run_tool_offer_command(const std::vector<std::string>& args) {
  std::vector<std::pair<ordano::Feature, bool>> switches;
  std::optional<std::string> model;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return offer_usage();
    const std::string& value = args[++i];
    if (flag == "--model") {
      model = value;
    } else if (flag == "--feature" || flag == "--no-feature") {
      const auto feature = ordano::feature_for_key(value);
      if (!feature) {
        print_error_line("tool", "unknown feature: " + value);
        return 2;
      }
      switches.emplace_back(*feature, flag == "--feature");
    } else {
      return offer_usage();
    }
  }
  try {
    ordano::Config config = ordano::ConfigBuilder().build();
    for (const auto& [feature, on] : switches) {
      if (on) {
        config.features.enable(feature);
      } else {
        config.features.disable(feature);
      }
    }
    ordano::ModelsManager manager(
        ordano::AuthManager::shared(config.ordano_home, true, ordano::AuthCredentialsStoreMode::Auto));
    const std::string slug = model ? *model : manager.get_model(config.model, config);
    const ordano::ModelFamily family = manager.construct_model_family(slug, config);
    const ordano::ToolsConfig tools({family, config.features});
    const auto router = ordano::ToolRouter::from_config(tools, nullptr, ordano::ToolHandlers{});
    const std::string text = ordano::tools_json_text_for_responses_api(router->offered_specs());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("tool", e.message());
  } catch (const ordano::OrdanoErr& e) {
    print_error_line("tool", e.display());
  }
  return 1;
}

}  // namespace ordano_tool
