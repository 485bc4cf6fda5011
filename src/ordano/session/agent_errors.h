#pragma once
// What the session makes of an OrdanoErr for its client:
//
//   to_error_event          the "error" event: the display text (after
//                           "PREFIX: " when given) and its class
//   error_http_status       the status a failure came with: UnexpectedStatus
//                           and RetryLimit their own, ConnectionFailed and
//                           ResponseStreamFailed their transport's, when the
//                           transport had one; every other kind none
//   get_error_message_ui    the shorter text a user interface shows: a
//                           denied command's output (aggregated, else its
//                           trimmed stderr and stdout, else "command failed
//                           inside sandbox with exit code N"), a sandbox
//                           time-out "error: command timed out after N ms",
//                           otherwise the display text; cut to 2048 bytes
//                           around the removed-characters marker
//   (a server's error body is read by try_parse_error_message, beside the
//   credential code that first needed it: ordano/auth/auth_manager.h)
//   backoff                 the wait before retry N: 200 ms x 2^(N-1) with
//                           a jitter of 0.9 to 1.1 (N = 0 counts as 1)
//
// None of these fails.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ordano/common/ordano_err.h"
#include "ordano/records/conversation_events.h"

namespace ordano {

OrdanoErrorInfo error_info_of(const OrdanoErr& error);
ErrorEvent to_error_event(const OrdanoErr& error, const std::optional<std::string>& prefix = std::nullopt);
std::optional<std::uint16_t> error_http_status(const OrdanoErr& error);
std::string get_error_message_ui(const OrdanoErr& error);
std::chrono::milliseconds backoff(std::uint64_t attempt);

}  // namespace ordano
