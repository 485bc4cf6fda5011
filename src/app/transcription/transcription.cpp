/*
 * Sends one clip of base64 audio to the model service and hands back its transcript. Both bound
 * commands run the same coroutine, which gets the signed-in user's context, builds a client from
 * it and awaits the prompt. No state is kept between calls, so a chunk is transcribed without
 * knowledge of the chunks before it.
 */
#include "app/transcription/transcription.h"

#include <nlohmann/json.hpp>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "common/ascii_case.h"
#include "llm/core/agent.h"
#include "llm/core/prompt_request.h"
#include "llm/providers/vesko/client.h"
#include "vesko/prompt_template_ref.h"

namespace quenlor::app {

namespace {

using boost::asio::awaitable;
using codec::JsonValue;

// Both commands: one body.
awaitable<JsonValue> transcribe_command(CommandContext call) {
  std::string audio = call.arg<std::string>("audioBase64");
  std::string format = call.arg<std::string>("format");
  const AuthContext context = co_await auth_manager_of(call)->require_context();
  // A client that cannot be made is reported with the same prefix as a failed prompt, so callers
  // see one form of error.
  auto client = llm::vesko::Client::create(context.email, context.access_token);
  if (!client) throw AppError("Transcription failed: " + client.error().display());
  // The client lives in this coroutine's frame, which stays alive until the awaited call is done;
  // transcribe_audio only holds a reference to it.
  co_return JsonValue(co_await transcribe_audio(client.value(), std::move(audio), std::move(format)));
}

}  // namespace

llm::AudioMediaType audio_media_type_from_format(std::string_view format) {
  using llm::AudioMediaType;
  const std::string lower = ascii_lower(format);
  if (lower == "mp3") return AudioMediaType::MP3;
  if (lower == "m4a" || lower == "mp4") return AudioMediaType::M4A;
  if (lower == "aac") return AudioMediaType::AAC;
  if (lower == "ogg") return AudioMediaType::OGG;
  if (lower == "flac") return AudioMediaType::FLAC;
  if (lower == "aiff") return AudioMediaType::AIFF;
  if (lower == "pcm16") return AudioMediaType::PCM16;
  if (lower == "pcm24") return AudioMediaType::PCM24;
  return AudioMediaType::WAV;
}

awaitable<std::string> transcribe_audio(const llm::vesko::Client& client, std::string audio_base64,
                                        std::string format) {
  const std::string preamble = vesko::prompt_template_ref("agent/audio_transcription", nlohmann::ordered_json::object());
  const llm::Agent agent = llm::AgentBuilder(client.completion_model(kTranscriptionModel)).preamble(preamble).build();
  std::vector<llm::UserContent> parts;
  parts.push_back(llm::UserContent::text("Please transcribe the attached audio clip."));
  // The format only selects the media type label; a name that is not recognised still goes out, as
  // WAV.
  parts.push_back(llm::UserContent{llm::Audio{std::move(audio_base64), std::nullopt, audio_media_type_from_format(format)}});
  // The two parts pushed above are what makes the non-empty precondition hold.
  llm::Message message = llm::Message::user(
      llm::OneOrMany<llm::UserContent>::of_non_empty(std::move(parts), "a transcription prompt has two parts"));
  auto answer = co_await llm::PromptRequest(agent, std::move(message)).send();
  if (!answer) throw AppError("Transcription failed: " + answer.error().display());
  co_return std::move(answer).value();
}

void install_transcription_commands(CommandRegistry& commands) {
  commands.bind("transcribe_audio_full", AsyncBody(transcribe_command));
  commands.bind("transcribe_audio_chunk", AsyncBody(transcribe_command));
}

}  // namespace quenlor::app
