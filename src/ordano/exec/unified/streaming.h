#pragma once
// Live output and the end of a terminal command.
//
// The streaming task turns each output chunk of a session into
// "exec_command_output_delta" events, cut where the bytes allow at UTF-8
// boundaries (split_valid_utf8_prefix), each delta copied into the command's
// transcript before it is sent. It reads from the session's first byte on
// (UnifiedExecSession::stream_receiver), so output printed before it starts
// is streamed too. It ends when the output closes, or 100 ms after the
// session's exit token was set, and then sets the session's drained signal;
// a first call that saw its command end waits for that signal (at most 2 s)
// before it sends the end event, so every delta comes before the end.
//
// The exit watcher waits for the exit token and the drained signal, then
// reports one "exec_command_end" with the transcript as the whole output
// (source "unified_exec_startup"), the exit code (waited for up to 2 s after
// a termination; -1 when still unknown) and the
// time since the command started.
//
// Both tasks are detached and run on the session's executor.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ordano/exec/unified/context.h"
#include "ordano/exec/unified/output_buffer.h"
#include "ordano/exec/unified/session.h"

namespace ordano {

inline constexpr std::chrono::milliseconds kStreamingGrace{100};
inline constexpr std::uint64_t kEndEventOutputTokens = 10'000;
inline constexpr std::chrono::milliseconds kExitCodeWait{2'000};

struct SharedTranscript {
  mutable std::mutex mutex;  // held only for an append or a copy
  CommandTranscript transcript;
};

void start_streaming_output(const std::shared_ptr<UnifiedExecSession>& session, const UnifiedExecContext& context,
                            std::shared_ptr<SharedTranscript> transcript);

void spawn_exit_watcher(std::shared_ptr<UnifiedExecSession> session, UnifiedExecContext context,
                        std::vector<std::string> command, std::filesystem::path cwd, std::string process_id,
                        std::shared_ptr<SharedTranscript> transcript, std::chrono::steady_clock::time_point started);

// Sends the deltas of one received chunk (appended to `pending`).
void process_chunk(std::string& pending, SharedTranscript& transcript, const UnifiedExecContext& context,
                   std::string chunk);

// The transcript as text (invalid bytes replaced), or `fallback` when it
// holds nothing.
std::string resolve_aggregated_output(const SharedTranscript& transcript, const std::string& fallback);

// The end event of a terminal command, as the tool emitter sends it.
ExecCommandEndEvent unified_exec_end_event(const UnifiedExecContext& context, const std::vector<std::string>& command,
                                           const std::filesystem::path& cwd,
                                           const std::optional<std::string>& process_id, std::string aggregated,
                                           std::int32_t exit_code, std::chrono::nanoseconds duration);

void emit_exec_end_for_unified_exec(const UnifiedExecContext& context, const std::vector<std::string>& command,
                                    const std::filesystem::path& cwd, const std::optional<std::string>& process_id,
                                    const SharedTranscript& transcript, const std::string& fallback,
                                    std::int32_t exit_code, std::chrono::nanoseconds duration);

}  // namespace ordano
