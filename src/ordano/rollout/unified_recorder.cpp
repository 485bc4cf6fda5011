#include "ordano/rollout/unified_recorder.h"

#include <string>

#include "ordano/rollout/kevro_recorder.h"
#include "ordano/rollout/rollout_error.h"

namespace ordano {

namespace {

constexpr const char* kJsonlWhenKevro = "Cannot resume JSONL session when Kevro is configured";
constexpr const char* kKevroWhenJsonl = "Cannot resume Kevro session when JSONL is configured";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

struct UnifiedRolloutRecorder::Backend {
  std::variant<RolloutRecorder, KevroRolloutRecorder> recorder;
};

UnifiedRolloutRecorder UnifiedRolloutRecorder::create(const Config& config, const UnifiedRolloutRecorderParams& params,
                                                      quenlor::async::BlockingPool& pool) {
  auto backend = std::visit(
      Overloaded{
          [&](const RolloutCreateParams& create) {
            return config.use_kevro_sessions ? Backend{KevroRolloutRecorder::create(config, create, pool)}
                                             : Backend{RolloutRecorder::create(config, create)};
          },
          [&](const RolloutResumePath& resume) {
            if (config.use_kevro_sessions) throw RolloutIoError::other(kJsonlWhenKevro);
            return Backend{RolloutRecorder::resume(config, resume.path)};
          },
          [&](const RolloutResumeSession& resume) {
            if (!config.use_kevro_sessions) throw RolloutIoError::other(kKevroWhenJsonl);
            return Backend{KevroRolloutRecorder::resume(config, resume.session_id, pool)};
          },
      },
      params);
  return UnifiedRolloutRecorder(std::make_shared<const Backend>(std::move(backend)));
}

boost::asio::awaitable<void> UnifiedRolloutRecorder::record_items(std::vector<RolloutItem> items) const {
  const auto backend = backend_;
  if (const auto* jsonl = std::get_if<RolloutRecorder>(&backend->recorder)) {
    auto recording = jsonl->record_items(std::move(items));
    co_await std::move(recording);
  } else {
    auto recording = std::get<KevroRolloutRecorder>(backend->recorder).record_items(std::move(items));
    co_await std::move(recording);
  }
}

boost::asio::awaitable<void> UnifiedRolloutRecorder::flush() const {
  const auto backend = backend_;
  if (const auto* jsonl = std::get_if<RolloutRecorder>(&backend->recorder)) {
    auto flushing = jsonl->flush();
    co_await std::move(flushing);
  } else {
    auto flushing = std::get<KevroRolloutRecorder>(backend->recorder).flush();
    co_await std::move(flushing);
  }
}

boost::asio::awaitable<void> UnifiedRolloutRecorder::shutdown() const {
  const auto backend = backend_;
  if (const auto* jsonl = std::get_if<RolloutRecorder>(&backend->recorder)) {
    auto stopping = jsonl->shutdown();
    co_await std::move(stopping);
  } else {
    auto stopping = std::get<KevroRolloutRecorder>(backend->recorder).shutdown();
    co_await std::move(stopping);
  }
}

std::filesystem::path UnifiedRolloutRecorder::get_rollout_path() const {
  return std::visit([](const auto& recorder) { return recorder.get_rollout_path(); }, backend_->recorder);
}

bool UnifiedRolloutRecorder::uses_session_database() const noexcept {
  return std::holds_alternative<KevroRolloutRecorder>(backend_->recorder);
}

InitialHistory::FromRecording UnifiedRolloutRecorder::get_rollout_history(const Config& config,
                                                                          const ResumeTarget& target) {
  if (const auto* path = std::get_if<std::filesystem::path>(&target)) {
    if (config.use_kevro_sessions) throw RolloutIoError::other(kJsonlWhenKevro);
    return RolloutRecorder::get_rollout_history(*path);
  }
  if (!config.use_kevro_sessions) throw RolloutIoError::other(kKevroWhenJsonl);
  return KevroRolloutRecorder::get_rollout_history(config, std::get<ConversationId>(target));
}

namespace {

// The error's text and those of its causes, outermost first.
void collect_chain(const std::exception& error, std::vector<std::string>& texts, std::optional<IoKind>& kind,
                   std::string& kind_text) {
  IoKind here{};
  if (!kind && io_kind_of(error, here)) {
    switch (here) {
      case IoKind::NotFound:
      case IoKind::PermissionDenied:
      case IoKind::AlreadyExists:
      case IoKind::NotADirectory:
      case IoKind::IsADirectory:
      case IoKind::InvalidInput:
      case IoKind::InvalidData:
        kind = here;
        kind_text = error.what();
        break;
      default:
        break;
    }
  }
  texts.emplace_back(error.what());
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    collect_chain(cause, texts, kind, kind_text);
  } catch (...) {
  }
}

}  // namespace

OrdanoErr map_session_init_error(const std::exception& error, const std::filesystem::path& ordano_home) {
  std::vector<std::string> texts;
  std::optional<IoKind> kind;
  std::string kind_text;
  collect_chain(error, texts, kind, kind_text);
  const std::string sessions = display_path(ordano_home / "sessions");
  const std::string home = display_path(ordano_home);
  if (kind) {
    std::string message;
    switch (*kind) {
      case IoKind::NotFound:
        message = "Session storage missing at " + sessions +
                  ". Create the directory or choose a different Ordano home.";
        break;
      case IoKind::PermissionDenied:
        message = "Ordano cannot access session files at " + sessions +
                  " (permission denied). If sessions were created using sudo, fix ownership: sudo chown -R $(whoami) " +
                  home;
        break;
      case IoKind::AlreadyExists:
        message = "Session storage path " + sessions +
                  " is blocked by an existing file. Remove or rename it so Ordano can create sessions.";
        break;
      case IoKind::NotADirectory:
      case IoKind::IsADirectory:
        message = "Session storage path " + sessions +
                  " has an unexpected type. Ensure it is a directory Ordano can use for session files.";
        break;
      default:
        message = "Session data under " + sessions +
                  " looks corrupt or unreadable. Clearing the sessions directory may help (this will remove saved "
                  "conversations).";
        break;
    }
    return OrdanoErr::fatal(message + " (underlying error: " + kind_text + ")");
  }
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined += ": ";
    joined += text;
  }
  return OrdanoErr::fatal("Failed to initialize session: " + joined);
}

}  // namespace ordano
