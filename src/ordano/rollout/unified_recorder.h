#pragma once
// The session recorder the agent core sees: a JSON-lines file per session
// (recorder.h, the default) or the session database under the agent home
// (kevro_recorder.h), chosen for the whole process by `use_kevro_sessions`.
// A session is resumed only from the kind of store that is configured.
//
//   auto recorder = UnifiedRolloutRecorder::create(config, RolloutCreateParams{id, instructions, source}, pool);
//   co_await recorder.record_items(items);   // only the kinds recordings keep (policy.h)
//   co_await recorder.flush();
//   co_await recorder.shutdown();
//
// The session database's start-up runs on `pool` (kevro_recorder.h); the
// file's writer has a thread of its own. Copies share the back end and its
// writer. get_rollout_path is the session
// file, or the database folder ("sessions.db") for every session of the
// process.
//
// Errors: RolloutIoError (rollout_error.h). A request that does not fit the
// configured store fails before anything is touched:
//   "Cannot resume JSONL session when Kevro is configured"
//   "Cannot resume Kevro session when JSONL is configured"
// map_session_init_error turns a start-up failure into the message a user
// can act on (a Fatal OrdanoErr).

#include <exception>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/common/ordano_err.h"
#include "ordano/config/config.h"
#include "ordano/records/rollout.h"
#include "ordano/rollout/recorder.h"

namespace quenlor::async {
class BlockingPool;
}

namespace ordano {

class KevroRolloutRecorder;

struct RolloutResumePath {
  std::filesystem::path path;
};
struct RolloutResumeSession {
  ConversationId session_id;
};
using UnifiedRolloutRecorderParams = std::variant<RolloutCreateParams, RolloutResumePath, RolloutResumeSession>;

// What a resume loads: a session file, or a session of the database.
using ResumeTarget = std::variant<std::filesystem::path, ConversationId>;

class UnifiedRolloutRecorder {
 public:
  static UnifiedRolloutRecorder create(const Config& config, const UnifiedRolloutRecorderParams& params,
                                       quenlor::async::BlockingPool& pool);

  boost::asio::awaitable<void> record_items(std::vector<RolloutItem> items) const;
  boost::asio::awaitable<void> flush() const;
  boost::asio::awaitable<void> shutdown() const;
  std::filesystem::path get_rollout_path() const;
  bool uses_session_database() const noexcept;

  // The recorded history of a session to resume, from the configured store.
  static InitialHistory::FromRecording get_rollout_history(const Config& config, const ResumeTarget& target);

 private:
  struct Backend;
  explicit UnifiedRolloutRecorder(std::shared_ptr<const Backend> backend) : backend_(std::move(backend)) {}
  std::shared_ptr<const Backend> backend_;
};

// The first cause in `error`'s chain (outermost first, through
// std::nested_exception) that is an input/output failure of a known kind
// gives the message ("... (underlying error: <its text>)"): not found,
// permission denied, already exists, not a directory or a directory, invalid
// input or data. Otherwise "Failed to initialize session: " and the texts of
// the chain joined by ": ". Always OrdanoErr Fatal.
OrdanoErr map_session_init_error(const std::exception& error, const std::filesystem::path& ordano_home);

}  // namespace ordano
