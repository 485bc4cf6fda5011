/*
 * Resolves the requested path against the turn's directory, checks on the file pool that it names
 * a regular file, then offers it to the running task as user input. The order carries the meaning:
 * the event goes out only after the input has been accepted, so it reports an image that was
 * really attached. Each failure on the way returns its own message.
 */
#include "ordano/tools/handlers/view_image_handler.h"

#include <cerrno>

#include <sys/stat.h>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "ordano/records/event_msg.h"
#include "ordano/tools/handlers/file_tool_pool.h"
#include "ordano/tools/handlers/shell_handlers.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

namespace view_image_work {
// The metadata read, named: a lambda in a coroutine frame has no linkage.
// The errno value of a failure, else whether it is a regular file (1) or
// not (0), following links.
struct Stat {
  // An owned copy, because the work runs on a pool thread.
  std::filesystem::path path;
  std::pair<int, bool> operator()() const {
    // A name holds no NUL byte: the system would see only the path before it.
    if (path.native().find('\0') != std::string::npos) return {EINVAL, false};
    // The word struct is needed: the POSIX function stat has the same name and would hide the
    // type.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {errno, false};
    return {0, S_ISREG(st.st_mode)};
  }
};
}  // namespace view_image_work

boost::asio::awaitable<ToolHandlerResult> ViewImageHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("view_image handler received unsupported payload");
  ViewImageArgs args;
  try {
    args = quenlor::codec::read_json_text<ViewImageArgs>(function->arguments);
  } catch (const std::exception& error) {
    co_return FunctionCallError::message("failed to parse function arguments: " + argument_error_debug(error));
  }
  const std::filesystem::path path = invocation.turn->cwd / args.path;
  // Only for messages. A file name need not be valid UTF-8, so the check and the attachment use
  // the unaltered path.
  const std::string shown = quenlor::codec::lossy_utf8(path.native());

  std::pair<int, bool> found{0, false};
  try {
    view_image_work::Stat work{path};
    auto reading = file_tool_pool().run(std::move(work));
    found = co_await std::move(reading);
  } catch (const std::exception&) {
    co_return FunctionCallError::message("unable to locate image at `" + shown + "`: background task failed");
  }
  // Tested before the file flag, which is false on errors too; the other way round a missing file
  // would be reported as "not a file".
  if (found.first != 0) {
    co_return FunctionCallError::message("unable to locate image at `" + shown +
                                         "`: " + quenlor::files::error_text(found.first));
  }
  if (!found.second) co_return FunctionCallError::message("image path `" + shown + "` is not a file");

  std::vector<UserInput> input;
  input.push_back(UserInput{UserInput::LocalImage{path}});
  auto attaching = invocation.session->inject_input(std::move(input));
  auto handed_back = co_await std::move(attaching);
  // A value here is the input coming back untaken.
  if (handed_back) co_return FunctionCallError::message("unable to attach image (no active task)");
  invocation.session->send_event(*invocation.turn, EventMsg{ViewImageToolCallEvent{invocation.call_id, path}});
  co_return ToolOutput::text("attached local image path", true);
}

}  // namespace ordano
