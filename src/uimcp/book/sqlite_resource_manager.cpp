#include "uimcp/book/sqlite_resource_manager.h"

namespace quenlor::uimcp {

void SqliteResourceManager::set_scope(const std::optional<std::string>& workspace,
                                      const std::optional<std::string>& project) {
  if (workspace && project && !workspace->empty() && !project->empty()) {
    scope_ = BookScope{*workspace, *project};
  } else {
    scope_.reset();
  }
}

bool SqliteResourceManager::in_scope(const std::optional<BookScope>& scope, const std::optional<std::string>& workspace,
                                     const std::optional<std::string>& project) {
  if (!scope) return true;
  return workspace && project && *workspace == scope->workspace && *project == scope->project;
}

std::vector<RegisterResourceRequest> SqliteResourceManager::generate_dynamic_resources_in(const std::string&,
                                                                                          const std::string&) {
  return {};
}

std::vector<RegisterResourceRequest> SqliteResourceManager::generate_dynamic_resources() {
  if (!scope_) return generate_dynamic_resources_in({}, {});
  return generate_dynamic_resources_in(scope_->workspace, scope_->project);
}

ResolvedContent SqliteResourceManager::resolve_resource_content_in(std::string_view, const std::optional<BookScope>&) {
  return NotFound{};
}

ResolvedContent SqliteResourceManager::resolve_resource_content(std::string_view uri) {
  return resolve_resource_content_in(uri, scope_);
}

}  // namespace quenlor::uimcp
