/*
 * Turns the outcome of a command run into text. The free display() picks the failure an ExecResult
 * holds and puts a prefix before what SandboxErr::display() gives, while an ExecIoError shows the
 * message from_errno() or its maker stored in it.
 */
#include "ordano/common/exec_output.h"

#include <system_error>

namespace ordano {

std::string_view sandbox_kind_name(SandboxKind kind) noexcept {
  switch (kind) {
    case SandboxKind::None:
      return "None";
    case SandboxKind::Seatbelt:
      return "Seatbelt";
    case SandboxKind::LinuxSandbox:
      return "LinuxSandbox";
  }
  return "None";
}

std::string SandboxErr::display() const {
  switch (kind) {
    case Kind::Denied:
      return "sandbox denied exec error, exit code: " + std::to_string(output.exit_code) +
             ", stdout: " + output.stdout_output.text + ", stderr: " + output.stderr_output.text;
    case Kind::Timeout:
      return "command timed out";
    case Kind::Signal:
      return "command was killed by a signal";
    case Kind::LandlockRestrict:
      return "Landlock was not able to fully enforce all sandbox rules";
  }
  return {};
}

ExecIoError ExecIoError::from_errno(int code, std::string_view context) {
  std::string text = std::system_category().message(code);
  std::string message(context);
  // The separator goes in only after a non-empty context: "open" with code 2 gives "open: No such
  // file or directory (os error 2)", and no context gives the same without "open: ".
  if (!message.empty()) message += ": ";
  message += text + " (os error " + std::to_string(code) + ")";
  return {std::move(text), std::move(message), code};
}

std::string display(const ExecResult& result) {
  if (const auto* err = std::get_if<SandboxErr>(&result)) return "sandbox error: " + err->display();
  if (const auto* io = std::get_if<ExecIoError>(&result)) return io->message;
  // A run that gave output is no failure, so its text is empty.
  return {};
}

}  // namespace ordano
