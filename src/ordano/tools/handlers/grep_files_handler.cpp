/*
 * Turns a search request into one run of `rg` and its output into a list of paths. The handler
 * checks the arguments and fills an RgSearch, then sends two blocking jobs to the file tool pool:
 * a stat of the search path, and after it the search. Each job owns its data, so the worker does
 * not refer to the coroutine's locals. A failed search comes back as the string side of a variant
 * and becomes the answer.
 */
#include "ordano/tools/handlers/grep_files_handler.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/process/capture.h"
#include "ordano/common/trusted_programs.h"
#include "ordano/common/unicode_text.h"
#include "ordano/tools/handlers/file_tool_pool.h"
#include "ordano/tools/handlers/shell_handlers.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

// With "a\n\nb\n" and limit 2 the empty piece is skipped without using up the limit, so both "a"
// and "b" return.
std::vector<std::string> parse_results(std::string_view stdout_bytes, std::uint64_t limit) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  // `at` may equal the size after a final newline: the piece is then empty and dropped, and end +
  // 1 passes the size and ends the loop.
  while (at <= stdout_bytes.size() && paths.size() < limit) {
    std::size_t end = stdout_bytes.find('\n', at);
    if (end == std::string_view::npos) end = stdout_bytes.size();
    const std::string_view piece = stdout_bytes.substr(at, end - at);
    if (!piece.empty() && quenlor::codec::is_valid_utf8(piece)) paths.emplace_back(piece);
    at = end + 1;
  }
  return paths;
}

std::variant<std::vector<std::string>, std::string> run_rg_search(const RgSearch& search) {
  quenlor::process::SpawnRequest request;
  // Run outside the sandbox: never an rg a command could have put in a
  // folder it may write.
  const auto path = search.env.find("PATH");
  // Keeps a missing PATH distinct from one that is set but empty.
  const std::optional<std::string> path_value =
      path != search.env.end() ? std::optional<std::string>(path->second) : std::nullopt;
  const auto rg = ordano::find_trusted_program("rg", path_value);
  if (!rg) {
    return "failed to launch rg: " + std::string(ordano::ProgramNotFound("rg").what()) +
           ". Ensure ripgrep is installed and on PATH.";
  }
  request.program = *rg;
  // The pattern is the value of --regexp, so one that begins with "-" is not read as an option.
  request.args = {"--files-with-matches", "--sortr=modified", "--regexp", search.pattern, "--no-messages"};
  if (search.include) {
    request.args.push_back("--glob");
    request.args.push_back(*search.include);
  }
  // Ends the options, so a search path that begins with "-" is still taken as a path.
  request.args.push_back("--");
  request.args.push_back(search.search_path.native());
  request.cwd = search.cwd;
  // The copy must come before PATH is replaced, or it would bring the turn's own value back.
  request.env = search.env;
  (*request.env)["PATH"] = ordano::trusted_path_value(path_value);
  request.stdin_stream = quenlor::process::Stdio::null();
  quenlor::process::Captured run;
  try {
    // At the time-out the whole process group is killed (what `rg` started
    // goes with it) and the child handed to the reaper.
    run = quenlor::process::run_and_capture(std::move(request), {.timeout = search.timeout});
  } catch (const std::system_error& error) {
    return "failed to launch rg: " + error.code().message() + ". Ensure ripgrep is installed and on PATH.";
  }
  // Tested before the status, so paths printed before the kill are not passed off as a complete
  // result. The division drops fractions: 1500 ms reads as 1.
  if (run.timed_out) {
    return "rg timed out after " + std::to_string(search.timeout.count() / 1000) + " seconds";
  }
  // ripgrep exits with 0 for a match and 1 for none. Its error code 2 and an end by signal fall
  // through to the failure text, even if some paths were printed.
  if (run.status && quenlor::process::exited_normally(*run.status)) {
    const int code = quenlor::process::exit_code_of(*run.status);
    if (code == 0) return parse_results(run.out, search.limit);
    if (code == 1) return std::vector<std::string>{};
  }
  return "rg failed: " + quenlor::codec::lossy_utf8(run.err);
}

namespace grep_files_work {
// The blocking steps, named: a lambda in a coroutine frame has no linkage.
struct Access {
  std::filesystem::path path;
  int operator()() const {
    // A name holds no NUL byte: the system would see only the path before it.
    if (path.native().find('\0') != std::string::npos) return EINVAL;
    // stat follows symbolic links, so a dangling link counts as missing. errno belongs to the
    // thread, so it is returned as a value from the worker.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
  }
};
struct Search {
  RgSearch search;
  std::variant<std::vector<std::string>, std::string> operator()() const { return run_rg_search(search); }
};
}  // namespace grep_files_work

boost::asio::awaitable<ToolHandlerResult> GrepFilesHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("grep_files handler received unsupported payload");
  GrepFilesArgs args;
  try {
    args = quenlor::codec::read_json_text<GrepFilesArgs>(function->arguments);
  } catch (const std::exception& error) {
    co_return FunctionCallError::message("failed to parse function arguments: " + argument_error_debug(error));
  }
  // Blanks at the ends are not searched for: " foo " looks for "foo", and a pattern of blanks
  // alone counts as empty.
  const std::string pattern(trim_unicode_white_space(args.pattern));
  if (pattern.empty()) co_return FunctionCallError::message("pattern must not be empty");
  // An argument of `rg` would end at the byte: it would search for another pattern.
  if (pattern.find('\0') != std::string::npos) {
    co_return FunctionCallError::message("pattern must not contain NUL bytes");
  }
  if (args.limit == 0) co_return FunctionCallError::message("limit must be greater than zero");
  const ToolTurn& turn = *invocation.turn;
  RgSearch search;
  search.pattern = pattern;
  // A larger limit is lowered without an error: 5000 becomes 2000.
  search.limit = std::min(args.limit, kMaxGrepLimit);
  // Joining with an absolute path replaces the left side: under "/work", "src" gives "/work/src"
  // but "/src" stays "/src".
  search.search_path = args.path ? turn.cwd / *args.path : turn.cwd;
  search.cwd = turn.cwd;
  search.timeout = timeout_;

  int access_error = 0;
  try {
    grep_files_work::Access access{search.search_path};
    auto checking = file_tool_pool().run(std::move(access));
    access_error = co_await std::move(checking);
  } catch (const std::exception&) {
    co_return FunctionCallError::message("unable to access `" + quenlor::codec::lossy_utf8(search.search_path.native()) +
                                         "`: background task failed");
  }
  if (access_error != 0) {
    co_return FunctionCallError::message("unable to access `" + quenlor::codec::lossy_utf8(search.search_path.native()) +
                                         "`: " + quenlor::files::error_text(access_error));
  }
  if (args.include) {
    const std::string_view glob = trim_unicode_white_space(*args.include);
    if (glob.find('\0') != std::string_view::npos) {
      co_return FunctionCallError::message("include must not contain NUL bytes");
    }
    // A blank glob leaves include unset, so `rg` gets no --glob at all.
    if (!glob.empty()) search.include = std::string(glob);
  }
  search.env = create_env(turn.shell_environment_policy, turn.credential_variables);

  // The last use of `search`: its strings and environment move into the job.
  grep_files_work::Search work{std::move(search)};
  auto running = file_tool_pool().run(std::move(work));
  auto found = co_await std::move(running);
  if (auto* failure = std::get_if<std::string>(&found)) co_return FunctionCallError::message(std::move(*failure));
  const auto& paths = std::get<std::vector<std::string>>(found);
  if (paths.empty()) co_return ToolOutput::text("No matches found.", false);
  std::string content;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) content += '\n';
    content += paths[i];
  }
  co_return ToolOutput::text(std::move(content), true);
}

}  // namespace ordano
