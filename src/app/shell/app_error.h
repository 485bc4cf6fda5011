#pragma once
// The errors of the application shell and of the commands built on it.
//
// The shell's libraries throw AppError, whose text is a sentence meant for
// the person at the window ("not authenticated", "Command X not found").
// A command body fails by throwing: AppError (or any std::exception) is
// rejected with its text, CommandError with the JSON value it carries
// (bodies whose error is not a text). The dispatcher turns every exception
// a body lets out into a rejection, so no call is left unanswered.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

// The text of a caught failure: its what(), "unknown error" for one that is
// no std::exception.
inline std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

class AppError : public std::runtime_error {
 public:
  explicit AppError(const std::string& text) : std::runtime_error(text) {}
};

// A rejection whose value is not a text. The value lives behind a pointer,
// so this header needs only the declaration of JsonValue.
class CommandError : public AppError {
 public:
  explicit CommandError(codec::JsonValue value);
  const codec::JsonValue& value() const { return *value_; }

 private:
  std::shared_ptr<const codec::JsonValue> value_;
};

}  // namespace quenlor::app
