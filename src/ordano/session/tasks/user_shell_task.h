#pragma once
// A shell command the user runs directly, outside the model: through the
// user's own login shell in the session's folder, without sandbox or
// approval (the user typed it), for at most an hour. Its output streams as
// command events with source "user_shell", and the command with its result
// is recorded as a user message the model sees in later turns:
//
//   <user_shell_command>
//   <command>
//   echo hi
//   </command>
//   <result>
//   Exit code: 0
//   Duration: 0.0123 seconds
//   Output:
//   hi
//   </result>
//   </user_shell_command>
//
// An interrupt ends the run as exit code -1 with "command aborted by user".

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "ordano/common/exec_output.h"
#include "ordano/common/truncate_text.h"
#include "ordano/records/response_item.h"

namespace ordano {

class Session;
struct TurnContext;

ResponseItem user_shell_command_record_item(std::string_view command, const ExecToolCallOutput& output,
                                            TruncationPolicy policy);

boost::asio::awaitable<std::optional<std::string>> run_user_shell_command(
    std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn, std::string command,
    quenlor::async::CancellationToken cancellation);

}  // namespace ordano
