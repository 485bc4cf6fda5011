/*
 * Loads and stores a session's dialogue record, folds a question and its answer into the guidance
 * text, and runs the experience summary command. The record's path is derived from the
 * finalization path, so reader and writer must be given the same one. The record functions return
 * failures as values, while the command throws AppError.
 */
#include "app/evolution/dialogue.h"

#include <cerrno>
#include <system_error>

#include "app/evolution/finalization.h"
#include "app/evolution/sessions.h"
#include "app/shell/app_error.h"
#include "common/file_io.h"

namespace quenlor::app::evolution {
namespace {

namespace fs = std::filesystem;

// Four short texts: anything larger is not a dialogue record.
constexpr std::uint64_t kDialogueRecordLimit = 4 * 1024 * 1024;

}  // namespace

quenlor::Result<DialogueRecord, std::string> read_dialogue(const fs::path& finalization) {
  const fs::path path = dialogue_path(finalization);
  std::string text;
  try {
    text = files::read_regular_file(path, kDialogueRecordLimit);
  } catch (const files::FileError& e) {
    // No file means no dialogue yet, so the default record is returned as a success. Code 0 marks
    // a failure without a system error number, where the exception's own text is used.
    if (e.code() == ENOENT) return DialogueRecord{};
    return e.code() != 0 ? files::error_text(e.code()) : std::string(e.what());
  }
  try {
    return codec::read_json_text<DialogueRecord>(text);
  } catch (const codec::CodecError& e) {
    return e.message();
  }
}

std::optional<std::string> write_dialogue(const fs::path& finalization, const DialogueRecord& record) {
  const fs::path path = dialogue_path(finalization);
  std::error_code error;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), error);
    if (error) return error.message();
  }
  // For "a.json" the temporary is "a.json.tmp" in the same directory. A leftover one is removed
  // first; an error there is ignored, while a failed replacement is returned.
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  fs::remove(temporary, error);
  try {
    files::replace_file_through(temporary, path, codec::to_json_text(record), 0644);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Without an original the text begins with a line feed. Passing a result back in as the original
// appends the next exchange below the earlier ones.
std::string answered_guidance(const std::optional<std::string>& original, std::string_view question,
                              std::string_view answer) {
  std::string out = original.value_or("");
  out += "\nMutator question: ";
  out += question;
  out += "\nUser answer: ";
  out += answer;
  return out;
}

boost::asio::awaitable<JsonValue> vazozizuvir_analyze_experience(VazozIzuvirAnalyzeExperienceParams params) {
  std::string failure;
  VazozIzuvirAnalyzeExperienceResult result;
  {
    // The registry stays held across the await because session is borrowed from it; leaving the
    // block, by a throw too, releases it.
    auto held = co_await read_sessions();
    VazozIzuvirSession* session = held.find(params.session_id);
    if (session == nullptr) throw AppError(std::string(kSessionNotFoundText) + params.session_id);
    auto summary = co_await session->controller.generate_experience_summary();
    if (!summary) throw AppError("Failed to generate experience summary: " + summary.error().display());
    try {
      result.summary = codec::to_json_value(summary.value());
    } catch (const std::exception& e) {
      throw AppError(std::string("Failed to serialize summary: ") + e.what());
    }
  }
  result.session_id = params.session_id;
  co_return codec::to_json_value(result);
}

}  // namespace quenlor::app::evolution
