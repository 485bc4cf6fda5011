#pragma once
// Speech transcription through the maker's model service, as the signed-in
// user:
//
//   transcribe_audio_full {audioBase64, format}    the transcript
//   transcribe_audio_chunk {audioBase64, format}   the same, for one chunk of
//                                                  a "mic-recorder://vad-chunk" event
//
// Each call makes a Vesko client over require_context's e-mail and token
// and sends one prompt: model "@@quenlor-model:transcription", system
// prompt the template reference "agent/audio_transcription" {}, one user
// message of the text "Please transcribe the attached audio clip." and the
// audio (its base64 unchanged, the media type from the format name). The
// audio is not decoded or checked here: the service decides.
//
// Errors: AppError: require_context's texts ("AUTH_SESSION_EXPIRED", ...;
// nothing sent), "Transcription failed: E" for any error of the prompt.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "llm/core/message.h"

namespace llm::vesko {
class Client;
}

namespace quenlor::app {

class CommandRegistry;

inline constexpr const char* kTranscriptionModel = "@@quenlor-model:transcription";

// Lower-cased: mp3, m4a or mp4, aac, ogg, flac, aiff, pcm16, pcm24; anything
// else (wav, webm, "") WAV.
llm::AudioMediaType audio_media_type_from_format(std::string_view format);

boost::asio::awaitable<std::string> transcribe_audio(const llm::vesko::Client& client, std::string audio_base64,
                                                     std::string format);

void install_transcription_commands(CommandRegistry& commands);

}  // namespace quenlor::app
