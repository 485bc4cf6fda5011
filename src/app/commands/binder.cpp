#include "app/commands/binder.h"

namespace quenlor::app {

void check_writable(const codec::JsonValue& value) {
  try {
    (void)value.dump();  // strict: refuses text that is not UTF-8, which the window could not read
  } catch (const nlohmann::json::exception& e) {
    throw AppError(std::string("JSON error: ") + e.what());
  }
}

}  // namespace quenlor::app
