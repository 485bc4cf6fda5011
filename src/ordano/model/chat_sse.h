#pragma once
// The Chat Completions form of a model reply, an event stream of chunks or
// one JSON body, turned into the same ResponseEvents the Responses form
// gives: the assistant message and the reasoning opened, grown by deltas
// and sent whole, tool calls assembled from their pieces, then Completed.
// Responses-style events ("response.created", ...) on the stream are mapped
// too.
//
//   spawn_chat_stream  the reader on a thread of its own feeding a queue of
//                      1600; it stops at once when its consumer left
//   aggregate_stream   the consumer-side fold: no deltas, one whole message
//                      and one whole reasoning item just before Completed
//
// Errors (as ApiError items): "idle timeout waiting for SSE", the finish
// reason "length" as ContextWindowExceeded, a chunk's "error" message,
// "ChatCompletions JSON body exceeds 32 MiB", "ChatCompletions JSON
// response contained no assistant content", and the other texts of the
// JSON body reader.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ordano/model/response_stream.h"
#include "ordano/model/responses_sse.h"

namespace ordano::api {

// A JSON body larger than this is refused rather than gathered.
inline constexpr std::size_t kMaxChatJsonBodyBytes = std::size_t{32} << 20;

bool is_event_stream_response(const HeaderList& headers);

// The reader loop over an event stream, or over a whole JSON body.
void process_chat_sse(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout,
                      SseTelemetry* telemetry);
void process_chat_json(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout);

ResponseStream spawn_chat_stream(StreamResponse response, std::chrono::milliseconds idle_timeout,
                                 std::shared_ptr<SseTelemetry> telemetry);

ResponseStream aggregate_stream(ResponseStream source);

}  // namespace ordano::api
