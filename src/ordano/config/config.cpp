/*
 * Turns the merged configuration file, the caller's overrides and the requirements into one
 * Config. ConfigBuilder::build finds the home, loads the layers, reads them into a ConfigToml and
 * hands that to load_config_with_requirements, which settles each setting in turn. The order there
 * matters: the working folder comes first, then the project's trust, which may run git, and only
 * then the sandbox and approval defaults that depend on that trust. Failures to find a profile or
 * provider, or to read a named file, end the build with a ConfigError, whereas a failed git lookup
 * only means that no repository was found.
 */
#include "ordano/config/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "common/process/capture.h"
#include "ordano/common/git_environment.h"
#include "ordano/common/trusted_programs.h"
#include "ordano/common/white_space.h"
#include "ordano/config/toml_reader.h"
#include "ordano/records/writable_roots.h"

namespace ordano {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Blank text becomes none, so that callers can fall back to another source with a plain presence
// test.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The home-level instructions: a file that cannot be read counts as absent.
std::optional<std::string> read_instructions(const std::filesystem::path& home, const char* name) {
  try {
    return non_empty_trimmed(read_config_text_file(home / name));
  } catch (const ConfigError&) {
    return std::nullopt;
  }
}

// Uses the error_code overload so that a failure, such as a deleted current folder, surfaces as
// ConfigError and not as a filesystem_error.
std::filesystem::path current_directory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) throw ConfigError::from_errno(ec.value());
  return cwd;
}

}  // namespace

const std::optional<std::string>& ordano_rs_sse_fixture() {
  // Later changes to the environment variable have no effect, because the initialiser runs on the
  // first call only.
  static const std::optional<std::string> fixture = []() -> std::optional<std::string> {
    const char* value = std::getenv("ORDANO_RS_SSE_FIXTURE");
    if (!value || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }();
  return fixture;
}

std::filesystem::path find_ordano_home() {
  const char* env = std::getenv("QUENLOR_HOME");
  // A value that is not UTF-8 is passed over just like an empty one, and the lookup goes on to the
  // home directory. A usable value that cannot be canonicalised throws instead of falling back.
  if (env && *env && quenlor::codec::is_valid_utf8(env)) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(env, ec);
    if (ec) throw ConfigError::from_errno(ec.value());
    return canonical;
  }
  const std::optional<std::filesystem::path> home = quenlor::files::home_directory();
  if (!home) throw ConfigError(ConfigError::Kind::NotFound, "Could not find home directory");
  return *home / ".quenlor";
}

std::optional<std::string> try_read_non_empty_file(const std::optional<AbsolutePathBuf>& path,
                                                   std::string_view context) {
  if (!path) return std::nullopt;
  std::optional<std::string> text;
  try {
    text = read_config_text_file(path->path());
  } catch (const ConfigError& e) {
    // with_message keeps the kind and the system code, so callers can still tell a permission
    // problem from other failures after the text has gained its context.
    throw e.with_message("failed to read " + std::string(context) + " " + path->to_string_lossy() + ": " +
                         e.message());
  }
  // The reader reports some files as none instead of throwing. A path named in the settings must
  // exist, so none is turned into the same error shape as a failed read, with ENOENT as its cause.
  if (!text) {
    const ConfigError missing = ConfigError::from_errno(ENOENT);
    throw missing.with_message("failed to read " + std::string(context) + " " + path->to_string_lossy() + ": " +
                               missing.message());
  }
  std::string t = trimmed(*text);
  // Blank content is an error here, unlike in read_instructions, because the user named this file
  // explicitly.
  if (t.empty()) {
    throw ConfigError(ConfigError::Kind::InvalidData,
                      std::string(context) + " is empty: " + path->to_string_lossy());
  }
  return t;
}

// Asks git for the worktree's top folder and the shared git folder, takes the parent of the latter
// as the main repository's root, and then checks that the worktree belongs to it. Failures on the
// way, from a missing git to unusable output, give none, so the caller sees no project.
std::optional<std::filesystem::path> resolve_root_git_project_for_trust(const std::filesystem::path& path) {
  std::error_code ec;
  // A path that is not an existing folder is replaced by its parent, since git needs a folder to
  // start in.
  std::filesystem::path dir = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
  if (dir.empty()) return std::nullopt;
  const std::optional<std::filesystem::path> git = find_trusted_program("git");
  if (!git) return std::nullopt;
  quenlor::process::SpawnRequest request;
  request.program = *git;
  request.args = {"rev-parse", "--show-toplevel", "--git-common-dir"};
  request.cwd = dir;
  // The folder may be one a sandboxed command made: nothing its
  // repository's configuration names as a program may run here.
  std::map<std::string, std::string> env = git_environment_without_repository_programs(own_environment());
  // A lookup must never take the repository's locks or wait on them.
  env["GIT_OPTIONAL_LOCKS"] = "0";
  request.env = std::move(env);
  quenlor::process::Captured captured;
  try {
    captured = quenlor::process::run_and_capture(std::move(request),
                                                 {.timeout = std::chrono::seconds(5), .max_bytes = 1u << 16});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The output counts only after a normal exit with code 0 within the time limit. It must also be
  // UTF-8, because it is compared with paths and ends up as a key into the projects table.
  if (captured.timed_out || !captured.status || !quenlor::process::exited_normally(*captured.status) ||
      quenlor::process::exit_code_of(*captured.status) != 0 || !quenlor::codec::is_valid_utf8(captured.out)) {
    return std::nullopt;
  }
  const std::string out = trimmed(captured.out);
  // git prints one line for each of the two options, in the order given: first the top folder,
  // then the common git folder. The final newline has already been trimmed, so the break found
  // here is the one between them.
  const std::size_t line_break = out.find('\n');
  if (line_break == std::string::npos) return std::nullopt;
  // Resolves symbolic links so that the path comparisons below see one spelling of a folder. If
  // that fails, the path is kept as given.
  const auto canonical_or_given = [](const std::filesystem::path& p) {
    std::error_code error;
    std::filesystem::path c = std::filesystem::canonical(p, error);
    return error ? p : c;
  };
  const std::filesystem::path toplevel = canonical_or_given(trimmed(out.substr(0, line_break)));
  std::filesystem::path common(trimmed(out.substr(line_break + 1)));
  if (common.empty() || toplevel.empty()) return std::nullopt;
  // git may print the common folder relative to the folder it ran in. From /w/app/src it can print
  // ../.git, which becomes /w/app/src/../.git here and /w/app/.git once canonicalised.
  if (common.is_relative()) common = dir / common;
  common = canonical_or_given(common);
  // parent_path works on the text alone, so it must follow the canonicalisation: the parent of
  // /w/app/.git is /w/app.
  std::filesystem::path root = common.parent_path();
  if (root.empty()) return std::nullopt;
  // The folder must really belong to that repository: its main worktree, or
  // a worktree the repository itself has registered. A folder whose ".git"
  // file merely names another repository's git folder would otherwise take
  // on that repository's trust.
  if (toplevel == root) return root;
  // Handles linked worktrees. If /w/main/.git/worktrees/fix/gitdir holds /w/fix/.git, its parent
  // /w/fix equals the top folder and the result is /w/main. When there is no worktrees folder, the
  // error code overload gives an empty range and the function returns none.
  for (const auto& entry : std::filesystem::directory_iterator(common / "worktrees", ec)) {
    std::optional<std::string> gitdir;
    try {
      gitdir = read_config_text_file(entry.path() / "gitdir");
    } catch (const ConfigError&) {
      // An unreadable registration is skipped, so one damaged entry does not hide the others.
      continue;
    }
    if (!gitdir) continue;
    const std::filesystem::path registered = canonical_or_given(trimmed(*gitdir));
    if (registered.parent_path() == toplevel) return root;
  }
  return std::nullopt;
}

// An entry for the working folder itself wins outright, even if it sets no trust level; the
// repository's root is consulted only when there is no such entry. With no projects configured,
// git is never started.
std::optional<ProjectConfig> get_active_project(const ConfigToml& file, const std::filesystem::path& cwd) {
  if (!file.projects || file.projects->empty()) return std::nullopt;
  const auto lookup = [&](const std::filesystem::path& p) -> std::optional<ProjectConfig> {
    // Keys are compared as text, so a path must be spelled exactly as in the file. Bytes that are
    // not UTF-8 are replaced before the lookup.
    const auto it = file.projects->find(quenlor::codec::lossy_utf8(p.native()));
    if (it == file.projects->end()) return std::nullopt;
    return it->second;
  };
  if (auto entry = lookup(cwd)) return entry;
  if (auto root = resolve_root_git_project_for_trust(cwd)) return lookup(*root);
  return std::nullopt;
}

// Takes the file model by value because parts of it are moved into the result: the provider
// entries and the MCP servers must not be read from it after those steps.
Config load_config_with_requirements(ConfigToml file, ConfigOverrides overrides, std::filesystem::path ordano_home,
                                     ConfigRequirements requirements) {
  Config config;
  config.ordano_home = ordano_home;

  // An override file that is missing, unreadable or blank gives none, and AGENTS.md is then tried.
  // The two are never joined.
  config.user_instructions = read_instructions(ordano_home, "AGENTS.override.md");
  if (!config.user_instructions) config.user_instructions = read_instructions(ordano_home, "AGENTS.md");

  // Stays empty when no profile is chosen, so the later chains fall through it to the file's
  // value.
  ConfigProfile profile;
  const std::optional<std::string> profile_name = overrides.config_profile ? overrides.config_profile : file.profile;
  if (profile_name) {
    const auto it = file.profiles.find(*profile_name);
    // An unknown profile name stops the build, even when it comes from the file, instead of
    // quietly running with other settings.
    if (it == file.profiles.end()) {
      throw ConfigError(ConfigError::Kind::NotFound, "config profile `" + *profile_name + "` not found");
    }
    profile = it->second;
    config.active_profile = profile_name;
  }

  config.features = Features::from_config(file, profile,
                                          FeatureOverrides{overrides.include_apply_patch_tool,
                                                           overrides.tools_web_search_request,
                                                           overrides.tools_web_fetch, overrides.tools_web_search_tool});

  if (!overrides.cwd) {
    quenlor::log::info("cwd not set, using current dir");
    config.cwd = current_directory();
  } else if (overrides.cwd->is_absolute()) {
    // An absolute folder is taken as written, without checking that it exists or resolving links.
    // A relative one is joined to the process's current folder: sub under /w gives /w/sub.
    config.cwd = *overrides.cwd;
  } else {
    quenlor::log::info("cwd is relative, resolving against current dir");
    config.cwd = current_directory() / *overrides.cwd;
  }

  // A sandboxed command may write the working folder: the programs the
  // agent runs itself (git for the project's trust, just below) are never
  // taken from there.
  distrust_folders({config.cwd});

  std::vector<AbsolutePathBuf> extra_roots;
  {
    // Relative extra roots resolve against the configured working folder, not the process's
    // current one, so this has to wait until config.cwd is set.
    const AbsolutePathBuf base = AbsolutePathBuf::from_absolute_path(config.cwd);
    for (const auto& root : overrides.additional_writable_roots) {
      extra_roots.push_back(AbsolutePathBuf::resolve_path_against_base(root, base));
    }
  }

  const std::optional<ProjectConfig> project = get_active_project(file, config.cwd);
  if (project) config.active_project_trust = project->trust_level;

  // Kept as an optional, apart from the final mode, because the flag set further down must know
  // whether somebody chose a mode or it was only derived.
  const std::optional<SandboxMode> mode_set =
      overrides.sandbox_mode ? overrides.sandbox_mode : (profile.sandbox_mode ? profile.sandbox_mode : file.sandbox_mode);
  // Tests only whether a trust level is present, not which one. With nothing else set, an
  // Untrusted entry gives WorkspaceWrite here and UnlessTrusted below, while a folder without an
  // entry gives ReadOnly and OnRequest.
  const SandboxMode mode = mode_set                        ? *mode_set
                           : config.active_project_trust ? SandboxMode::WorkspaceWrite
                                                         : SandboxMode::ReadOnly;
  switch (mode) {
    case SandboxMode::ReadOnly: config.sandbox_policy = SandboxPolicy{SandboxPolicy::ReadOnly{}}; break;
    case SandboxMode::DangerFullAccess: config.sandbox_policy = SandboxPolicy{SandboxPolicy::DangerFullAccess{}}; break;
    case SandboxMode::WorkspaceWrite: {
      SandboxPolicy::WorkspaceWrite ww;
      // The file's table applies even when the mode itself came from an override, a profile or the
      // trust entry. In the two other modes both this table and the extra roots go unused.
      if (file.sandbox_workspace_write) {
        ww.writable_roots = file.sandbox_workspace_write->writable_roots;
        ww.network_access = file.sandbox_workspace_write->network_access;
        ww.exclude_tmpdir_env_var = file.sandbox_workspace_write->exclude_tmpdir_env_var;
        ww.exclude_slash_tmp = file.sandbox_workspace_write->exclude_slash_tmp;
      }
      for (const AbsolutePathBuf& root : extra_roots) {
        // Keeps the file's roots first and adds each extra root only once, even if the caller
        // repeats it.
        if (std::find(ww.writable_roots.begin(), ww.writable_roots.end(), root) == ww.writable_roots.end()) {
          ww.writable_roots.push_back(root);
        }
      }
      config.sandbox_policy = SandboxPolicy{std::move(ww)};
      break;
    }
  }

  const std::optional<AskForApproval> approval_set =
      overrides.approval_policy ? overrides.approval_policy
                                : (profile.approval_policy ? profile.approval_policy : file.approval_policy);
  // An empty optional never equals Untrusted, so a project without a trust level gets OnRequest.
  const AskForApproval approval =
      approval_set ? *approval_set
                   : (config.active_project_trust == TrustLevel::Untrusted ? AskForApproval::UnlessTrusted
                                                                           : AskForApproval::OnRequest);
  // Records explicit choices only: defaults derived from the project's trust leave it false.
  config.did_user_set_custom_approval_policy_or_sandbox_mode = mode_set.has_value() || approval_set.has_value();

  config.model_providers = built_in_model_providers();
  // emplace leaves an id that is already present alone, so a file entry cannot replace a built-in
  // provider of the same name.
  for (auto& [id, info] : file.model_providers) config.model_providers.emplace(id, std::move(info));
  config.model_provider_id = overrides.model_provider   ? *overrides.model_provider
                             : profile.model_provider ? *profile.model_provider
                             : file.model_provider    ? *file.model_provider
                                                      : std::string("zazero");
  // Looked up after the merge, so the chosen id may name a built-in provider or one from the file.
  const auto provider = config.model_providers.find(config.model_provider_id);
  if (provider == config.model_providers.end()) {
    throw ConfigError(ConfigError::Kind::NotFound, "Model provider `" + config.model_provider_id + "` not found");
  }
  config.model_provider = provider->second;

  config.shell_environment_policy = ShellEnvironmentPolicy::from_toml(file.shell_environment_policy);
  config.history = file.history.value_or(History{});

  GhostSnapshotConfig ghost;
  const GhostSnapshotToml ghost_toml = file.ghost_snapshot.value_or(GhostSnapshotToml{});
  // An absent setting takes the default, a positive one is kept, and zero or less gives none. For
  // the files limit, absent gives 10485760, 500 stays 500, and 0 gives none.
  const auto limit = [](const std::optional<std::int64_t>& v, std::int64_t dflt) -> std::optional<std::int64_t> {
    if (!v) return dflt;
    if (*v > 0) return *v;
    return std::nullopt;
  };
  ghost.ignore_large_untracked_files = limit(ghost_toml.ignore_large_untracked_files, kDefaultGhostFilesLimit);
  ghost.ignore_large_untracked_dirs = limit(ghost_toml.ignore_large_untracked_dirs, kDefaultGhostDirsLimit);
  ghost.disable_warnings = ghost_toml.disable_warnings.value_or(false);
  config.ghost_snapshot = ghost;

  config.forced_zizezad_workspace_id = non_empty_trimmed(file.forced_zizezad_workspace_id);
  // The source is chosen by presence before trimming. A blank override therefore does not fall
  // back to the file's compact_prompt, but leaves the choice to the compact prompt file below.
  const std::optional<std::string> compact_text =
      non_empty_trimmed(overrides.compact_prompt ? overrides.compact_prompt : file.compact_prompt);

  // The file is read even when an override supplies the base instructions, so a missing or blank
  // one still fails the build. A path in the profile replaces the file's path, and only the chosen
  // one is read.
  const std::optional<std::string> instructions_file = try_read_non_empty_file(
      profile.experimental_instructions_file ? profile.experimental_instructions_file
                                             : file.experimental_instructions_file,
      "experimental instructions file");
  config.base_instructions = overrides.base_instructions ? overrides.base_instructions : instructions_file;
  config.developer_instructions =
      overrides.developer_instructions ? overrides.developer_instructions : file.developer_instructions;
  // Read even when compact_text is already set, with the same consequence for a bad path.
  const std::optional<std::string> compact_file = try_read_non_empty_file(
      profile.experimental_compact_prompt_file ? profile.experimental_compact_prompt_file
                                               : file.experimental_compact_prompt_file,
      "experimental compact prompt file");
  config.compact_prompt = compact_text ? compact_text : compact_file;

  config.model = overrides.model ? overrides.model : (profile.model ? profile.model : file.model);
  config.review_model = overrides.review_model ? *overrides.review_model
                                               : file.review_model.value_or(std::string(kDefaultReviewModel));
  config.model_context_window = file.model_context_window;
  config.model_auto_compact_token_limit = file.model_auto_compact_token_limit;
  config.notify = file.notify;
  config.mcp_servers = std::move(file.mcp_servers);
  config.project_doc_max_bytes = file.project_doc_max_bytes.value_or(kDefaultProjectDocMaxBytes);
  if (file.project_doc_fallback_filenames) {
    // Blank names are dropped and the order of the rest is kept.
    for (const std::string& name : *file.project_doc_fallback_filenames) {
      std::string t = trimmed(name);
      if (!t.empty()) config.project_doc_fallback_filenames.push_back(std::move(t));
    }
  }
  config.tool_output_token_limit = file.tool_output_token_limit;
  config.file_opener = file.file_opener.value_or(UriBasedFileOpener::VsCode);
  config.extra_executable_path = overrides.extra_executable_path;
  config.hide_agent_reasoning = file.hide_agent_reasoning.value_or(false);
  // The file wins here over the override, unlike every other override.
  config.show_raw_agent_reasoning =
      file.show_raw_agent_reasoning.value_or(overrides.show_raw_agent_reasoning.value_or(false));
  // ConfigOverrides has no field for the reasoning settings, so the profile comes first here. If
  // neither source sets an effort, it stays empty.
  config.model_reasoning_effort =
      profile.model_reasoning_effort ? profile.model_reasoning_effort : file.model_reasoning_effort;
  config.model_reasoning_summary = profile.model_reasoning_summary
                                       ? *profile.model_reasoning_summary
                                       : file.model_reasoning_summary.value_or(ReasoningSummary::Auto);
  config.model_verbosity = profile.model_verbosity ? profile.model_verbosity : file.model_verbosity;
  config.model_supports_reasoning_summaries = file.model_supports_reasoning_summaries;
  config.model_reasoning_summary_format = file.model_reasoning_summary_format;
  config.zizezad_base_url = profile.zizezad_base_url ? *profile.zizezad_base_url
                                                     : file.zizezad_base_url.value_or(std::string(kZizezadBackendBase));
  config.forced_login_method = file.forced_login_method;
  config.cli_auth_credentials_store_mode = file.cli_auth_credentials_store.value_or(AuthCredentialsStoreMode::File);
  config.mcp_oauth_credentials_store_mode = file.mcp_oauth_credentials_store.value_or(OAuthCredentialsStoreMode::Auto);
  // These flags copy the resolved features, so the overrides passed to Features::from_config above
  // take effect here without being consulted again.
  config.include_apply_patch_tool = config.features.enabled(Feature::ApplyPatchFreeform);
  config.tools_web_search_request = config.features.enabled(Feature::WebSearchRequest);
  config.tools_web_fetch = config.features.enabled(Feature::WebFetchTool);
  config.tools_web_search_tool = config.features.enabled(Feature::WebSearchTool);
  config.use_experimental_unified_exec_tool = config.features.enabled(Feature::UnifiedExec);
  config.use_experimental_tarvik_client = config.features.enabled(Feature::TarvikClient);
  const Tui tui = file.tui.value_or(Tui{});
  config.tui_notifications = tui.notifications;
  config.tui_animations = tui.animations;
  config.tui_show_tooltips = tui.show_tooltips;
  config.check_for_update_on_startup = file.check_for_update_on_startup.value_or(true);
  config.disable_paste_burst = file.disable_paste_burst.value_or(false);
  config.windows_wsl_setup_acknowledged = file.windows_wsl_setup_acknowledged.value_or(false);
  config.use_kevro_sessions = overrides.use_kevro_sessions ? *overrides.use_kevro_sessions
                                                           : file.use_kevro_sessions.value_or(false);
  config.notices = file.notice.value_or(Notice{});
  config.otel = OtelConfig::from_toml(file.otel);

  // Works on a copy of the constraint, so the administrator's limits travel on with the value in
  // Config. The check covers derived defaults too: OnRequest can be refused although nobody asked
  // for it.
  Constrained<AskForApproval> policy = requirements.approval_policy;
  if (auto refused = policy.set(approval)) throw ConfigError(ConfigError::Kind::InvalidInput, refused->message());
  config.approval_policy = std::move(policy);
  // Before any command runs under it, as above for the working folder.
  distrust_sandbox_writable_folders(config.sandbox_policy, config.cwd);
  return config;
}

Config ConfigBuilder::build() const {
  std::optional<ConfigLayerStack> stack;
  return build(stack);
}

Config ConfigBuilder::build(std::optional<ConfigLayerStack>& stack) const {
  // A home set on the builder is used as it stands; the environment is consulted only without one.
  const std::filesystem::path home = home_ ? *home_ : find_ordano_home();
  // Filled before the merged file is read, so the caller still has the layers to inspect if a
  // later step throws.
  stack.emplace(load_config_layers_state(home, cli_, loader_));
  ConfigToml file;
  try {
    // Reader failures are rethrown as ConfigError so that callers can handle them with the other
    // configuration errors.
    file = read_config_toml(stack->effective_config());
  } catch (const TomlReadError& e) {
    throw ConfigError(ConfigError::Kind::InvalidData, e.message());
  }
  // The overrides are copied, not moved, so the same builder can build again.
  return load_config_with_requirements(std::move(file), harness_, home, stack->requirements());
}

}  // namespace ordano
