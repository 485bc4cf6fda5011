// VeskoAgent::spawn and shutdown: a fresh agent with its own working folder
// and conversation, and its end.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "ordano/common/ordano_err.h"
#include "ordano/model/providers.h"
#include "ordano/model/request_headers.h"
#include "vesko/agents/agent.h"

namespace vesko {
namespace {

constexpr std::chrono::seconds kShutdownLimit{5};
constexpr std::string_view kWorkspaceFailure = "Failed to create agent workspace: ";

// The folder's parents as needed, the folder itself by one mkdir so that
// two agents never share one: false when it already exists.
Result<bool, AgentError> make_leaf(const std::filesystem::path& dir) {
  std::error_code error;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return AgentError::config(std::string(kWorkspaceFailure) + error.message());
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  const int code = errno;
  if (code == EEXIST) {
    if (std::filesystem::is_directory(dir, error)) return false;
    return AgentError::config(std::string(kWorkspaceFailure) + std::strerror(ENOTDIR));
  }
  return AgentError::config(std::string(kWorkspaceFailure) + std::strerror(code));
}

Result<std::filesystem::path, AgentError> make_working_folder(const AgentConfig& config) {
  for (int tries = 0;; ++tries) {
    auto dir = determine_agent_workspace_dir(config);
    if (!dir.ok()) return std::move(dir).error();
    auto made = make_leaf(dir.value());
    if (!made.ok()) return std::move(made).error();
    // A folder the settings name may exist; a generated one must be new.
    if (made.value() || config.working_directory) return std::move(dir).value();
    if (tries > 1000) return AgentError::config(std::string(kWorkspaceFailure) + std::strerror(EEXIST));
  }
}

}  // namespace

AgentRegistration::~AgentRegistration() {
  const auto id = conversation_id.to_string();
  if (auto held = manager.lock()) held->remove_conversation(conversation_id);
  if (delegate) ordano::api::unregister_request_auth_delegate(id);
}

boost::asio::awaitable<Result<VeskoAgent, AgentError>> VeskoAgent::spawn(
    AgentConfig config, std::shared_ptr<ordano::ConversationManager> manager,
    std::chrono::milliseconds first_event_limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto translated = config.try_to_ordano_config();
  if (!translated.ok()) co_return std::move(translated).error();
  ordano::Config core = std::move(translated).value();
  auto folder = make_working_folder(config);
  if (!folder.ok()) co_return std::move(folder).error();
  core.cwd = std::move(folder).value();

  std::optional<ordano::NewConversation> started;
  try {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, first_event_limit);
    auto starting = manager->new_conversation(std::move(core));
    auto waited = timer.async_wait(boost::asio::use_awaitable);
    auto race = std::move(starting) || std::move(waited);
    auto first = co_await std::move(race);
    if (first.index() == 1) co_return AgentError::plain(AgentError::Kind::ResponseTimeout);
    started = std::move(std::get<0>(first));
  } catch (const ordano::OrdanoErr& e) {
    co_return AgentError::core(e);
  }
  auto registration = std::make_shared<AgentRegistration>();
  registration->manager = manager;
  registration->conversation_id = started->conversation_id;
  if (config.extra_headers) {
    // This conversation's only: a process-wide one would lend these
    // credentials to every conversation without its own.
    ordano::api::register_request_auth_delegate(started->conversation_id.to_string(),
                                                std::make_shared<ordano::StaticAuthHeaders>(*config.extra_headers));
    registration->delegate = true;
  }
  VeskoAgent agent = from_parts(started->conversation_id, std::move(started->conversation), std::move(config));
  agent.registration = std::move(registration);
  co_return agent;
}

boost::asio::awaitable<void> VeskoAgent::shutdown() {
  using namespace boost::asio::experimental::awaitable_operators;
  try {
    ordano::Op stop{ordano::Op::Shutdown{}};
    (void)co_await port->submit(std::move(stop));
    auto until_done = [](std::shared_ptr<ConversationPort> events) -> boost::asio::awaitable<void> {
      for (;;) {
        auto event = co_await events->next_event();
        if (std::holds_alternative<ordano::ShutdownComplete>(event.msg.value)) co_return;
      }
    };
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kShutdownLimit);
    auto reading = until_done(port);
    auto waited = timer.async_wait(boost::asio::use_awaitable);
    auto race = std::move(reading) || std::move(waited);
    const auto first = co_await std::move(race);
    if (first.index() == 1) quenlor::log::warn("Agent did not confirm its shutdown within 5s");
  } catch (const ordano::OrdanoErr&) {
    // The conversation is gone already.
  }
  registration.reset();
}

}  // namespace vesko
