#include "ordano/common/trusted_programs.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "common/process/process.h"

namespace ordano {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::filesystem::path> distrusted;  // real paths
  std::map<std::pair<std::string, std::string>, std::filesystem::path> found;
};

// Never destroyed: threads still running when the program exits (a
// snapshot's git on a worker) may look a program up after main returns.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

// Where `path` really leads (links followed as far as it exists).
std::filesystem::path real(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  if (error) return {};
  std::filesystem::path out = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : out;
}

bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// With the lock held.
bool distrusted(const Registry& r, const std::filesystem::path& real_path) {
  if (real_path.empty()) return true;
  return std::any_of(r.distrusted.begin(), r.distrusted.end(),
                     [&](const std::filesystem::path& folder) { return lies_in(real_path, folder); });
}

// The entries of `search` a program may come from, with the lock held.
std::vector<std::filesystem::path> trusted_entries(const Registry& r, const std::string& search) {
  std::vector<std::filesystem::path> entries;
  for (const std::filesystem::path& dir : quenlor::process::path_entries(search)) {
    if (!dir.is_absolute()) continue;  // the current folder, wherever that is
    if (distrusted(r, real(dir))) continue;
    entries.push_back(dir);
  }
  return entries;
}

}  // namespace

ProgramNotFound::ProgramNotFound(std::string_view program)
    : std::runtime_error(std::string(program) + " was not found on PATH outside the folders sandboxed commands may write") {}

void distrust_folders(const std::vector<std::filesystem::path>& folders) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  bool added = false;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const std::filesystem::path real_folder = real(folder);
    if (real_folder.empty() || distrusted(r, real_folder)) continue;
    r.distrusted.push_back(real_folder);
    added = true;
  }
  // What was found may lie in a folder distrusted now.
  if (added) {
    std::erase_if(r.found, [&](const auto& entry) { return distrusted(r, real(entry.second)); });
  }
}

std::optional<std::filesystem::path> find_trusted_program(std::string_view program,
                                                          const std::optional<std::string>& path_value) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);
  const std::string search = quenlor::process::search_path(path_value);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto key = std::make_pair(std::string(program), search);
  // Kept while it is there; one removed since (a program uninstalled) is
  // looked up again.
  if (const auto it = r.found.find(key); it != r.found.end()) {
    if (quenlor::process::is_executable_file(it->second)) return it->second;
    r.found.erase(it);
  }
  for (const auto& dir : trusted_entries(r, search)) {
    const std::filesystem::path candidate = dir / program;
    if (!quenlor::process::is_executable_file(candidate) || distrusted(r, real(candidate))) continue;
    r.found.emplace(key, candidate);
    return candidate;
  }
  return std::nullopt;
}

std::filesystem::path trusted_program(std::string_view program, const std::optional<std::string>& path_value) {
  if (auto found = find_trusted_program(program, path_value)) return std::move(*found);
  throw ProgramNotFound(program);
}

std::string trusted_path_value(const std::optional<std::string>& path_value) {
  const std::string search = quenlor::process::search_path(path_value);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::string out;
  for (const auto& dir : trusted_entries(r, search)) {
    if (!out.empty()) out += ':';
    out += dir.native();
  }
  return out;
}

}  // namespace ordano
