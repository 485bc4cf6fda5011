#pragma once
// Project instruction documents and the user instructions they join.
//
// Discovery: from the working directory (links resolved) up to the
// repository root (the nearest folder holding ".git", file or folder), each
// folder from the root down gives at most one document: the first of
// "AGENTS.override.md", "AGENTS.md" and the configured fallback names that
// is a regular file or a link. Without a repository only the working
// directory (as configured) is searched.
//
// Reading: at most `project_doc_max_bytes` bytes in all (0: none), in that
// order; a document past the remaining budget is cut with the warning
// "Project doc `P` exceeds remaining budget (N bytes) - truncating.", a
// blank one is skipped free, and the texts are joined with "\n\n". A link
// is read only when its real path lies inside the repository root (the
// working directory without one); else it is skipped with the warning
// "Project doc `P` points outside the project - skipped", since a document
// goes to the model whole. A document that vanished or whose link dangles
// is skipped; one that is not a regular file once resolved is skipped too.
//
// Assembly: the configured user instructions, then (when there are
// documents or skills) "\n\n--- project-doc ---\n\n" and the documents
// followed by "\n\n" and the skills section.
//
// Errors: discovery and reading throw std::system_error (the path and the
// system's text); get_user_instructions logs "error trying to find project
// doc: ..." and keeps the user's own instructions alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/config/config.h"

namespace ordano {

inline constexpr std::string_view kProjectDocSeparator = "\n\n--- project-doc ---\n\n";

std::vector<std::filesystem::path> discover_project_doc_paths(const Config& config);

std::optional<std::string> read_project_docs(const Config& config);

std::optional<std::string> merge_project_docs_with_skills(std::optional<std::string> project_docs,
                                                          std::optional<std::string> skills_section);

// `skills_section`: the rendered skills section of the working directory's
// skills, none when skills are off or there are none.
std::optional<std::string> get_user_instructions(const Config& config, std::optional<std::string> skills_section);

}  // namespace ordano
