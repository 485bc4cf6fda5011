#include "ordano/session/ordano.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log/log.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/context/project_doc.h"
#include "ordano/execpolicy/rules_reader.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/skills/skills_manager.h"
#include "ordano/skills/skills_section.h"

namespace ordano {

namespace asio = boost::asio;

OrdanoSpawnOk Ordano::spawn(Config config, std::shared_ptr<AuthManager> auth_manager,
                            std::shared_ptr<ModelsManager> models_manager, InitialHistory history,
                            SessionSource source, SpawnOptions options) {
  auto [tx_sub, rx_sub] = quenlor::async::make_channel<Submission>(64);
  auto [tx_event, rx_event] = make_unbounded_queue<Event>();
  auto [tx_notification, rx_notification] = quenlor::async::make_channel<McpNotificationSubmission>(kMcpNotificationQueueCapacity);

  std::shared_ptr<SkillsManager> skills =
      options.skills ? options.skills : std::make_shared<SkillsManager>(config.ordano_home);
  std::optional<std::string> user_instructions = session_user_instructions(config, *skills);
  auto policy = load_exec_policy(config.features.enabled(Feature::ExecPolicy), config.ordano_home);
  if (const auto* failure = std::get_if<std::string>(&policy)) {
    throw OrdanoErr::fatal("failed to load execpolicy: " + *failure);
  }
  if (config.features.enabled(Feature::RemoteModels)) {
    try {
      models_manager->refresh_available_models(config);
    } catch (const std::exception& e) {
      quenlor::log::error(std::string("failed to refresh available models: ") + e.what());
    }
  }
  const std::string model = models_manager->get_model(config.model, config);
  auto shared = std::make_shared<const Config>(std::move(config));

  SessionConfiguration configuration;
  configuration.provider = shared->model_provider;
  configuration.model = model;
  configuration.model_reasoning_effort = shared->model_reasoning_effort;
  configuration.model_reasoning_summary = shared->model_reasoning_summary;
  configuration.developer_instructions = shared->developer_instructions;
  configuration.user_instructions = std::move(user_instructions);
  configuration.base_instructions = shared->base_instructions;
  configuration.compact_prompt = shared->compact_prompt;
  configuration.approval_policy = shared->approval_policy;
  configuration.sandbox_policy = shared->sandbox_policy;
  configuration.cwd = shared->cwd;
  configuration.original_config = shared;
  configuration.session_source = source;

  Session::Parts parts{std::move(configuration),
                       shared,
                       std::move(auth_manager),
                       std::move(models_manager),
                       std::move(tx_event),
                       options.runtime,
                       std::get<Policy>(std::move(policy)),
                       options.record,
                       std::move(options.handlers),
                       std::move(skills)};
  std::shared_ptr<Session> session;
  try {
    session = Session::create(std::move(parts), std::move(history), std::move(source));
  } catch (const OrdanoErr& e) {
    quenlor::log::error("Failed to create session: " + e.display());
    throw;
  } catch (const std::exception& e) {
    quenlor::log::error(std::string("Failed to create session: ") + e.what());
    throw map_session_init_error(e, shared->ordano_home);
  }
  const ConversationId id = session->conversation_id();
  asio::co_spawn(options.runtime.executor, submission_loop(session, std::move(rx_sub)), asio::detached);
  asio::co_spawn(options.runtime.executor, mcp_notification_loop(session, std::move(rx_notification)), asio::detached);
  return {std::make_shared<Ordano>(std::move(tx_sub), std::move(rx_event), std::move(tx_notification)), id};
}

asio::awaitable<void> Ordano::send_mcp_notification(std::string server, std::string method,
                                                    std::optional<quenlor::codec::JsonData> params) {
  if (!tx_notification_) {
    throw OrdanoErr::unsupported_operation("direct MCP notifications are unavailable for this conversation");
  }
  auto [reply_tx, reply_rx] = quenlor::async::make_channel<std::optional<std::string>>(1);
  McpNotificationSubmission submission{std::move(server), std::move(method), std::move(params), std::move(reply_tx)};
  auto sending = tx_notification_.send(std::move(submission));
  if (!co_await std::move(sending)) throw OrdanoErr(OrdanoErr::Kind::InternalAgentDied);
  auto receiving = reply_rx.recv();
  std::optional<std::optional<std::string>> answer = co_await std::move(receiving);
  if (!answer) throw OrdanoErr(OrdanoErr::Kind::InternalAgentDied);
  if (*answer) throw OrdanoErr::unsupported_operation(std::move(**answer));
}

asio::awaitable<void> OrdanoConversation::send_mcp_notification(std::string server, std::string method,
                                                                std::optional<quenlor::codec::JsonData> params) const {
  if (!ordano) throw OrdanoErr::unsupported_operation("direct MCP notifications are unavailable for this conversation");
  auto sending = ordano->send_mcp_notification(std::move(server), std::move(method), std::move(params));
  co_await std::move(sending);
}

asio::awaitable<void> Ordano::submit_with_id(Submission submission) {
  auto sending = tx_sub_.send(std::move(submission));
  if (!co_await std::move(sending)) throw OrdanoErr(OrdanoErr::Kind::InternalAgentDied);
}

asio::awaitable<std::string> Ordano::submit(Op op) {
  std::string id = std::to_string(next_id_.fetch_add(1));
  auto sending = submit_with_id(Submission{id, std::move(op)});
  co_await std::move(sending);
  co_return id;
}

asio::awaitable<Event> Ordano::next_event() {
  std::optional<Event> event;
  if (bounded_events_) {
    auto receiving = rx_bounded_event_.recv();
    event = co_await std::move(receiving);
  } else {
    auto receiving = rx_event_.recv();
    event = co_await std::move(receiving);
  }
  if (!event) throw OrdanoErr(OrdanoErr::Kind::InternalAgentDied);
  co_return std::move(*event);
}

asio::awaitable<void> submission_loop(std::shared_ptr<Session> session,
                                      quenlor::async::Channel<Submission>::Receiver submissions) {
  for (;;) {
    auto receiving = submissions.recv();
    std::optional<Submission> next = co_await std::move(receiving);
    if (!next) break;
    bool stop = false;
    try {
      auto handling = session->handle_submission(std::move(*next));
      stop = co_await std::move(handling);
    } catch (const std::exception& e) {
      quenlor::log::error(std::string("submission failed: ") + e.what());
    }
    if (stop) break;
  }
  quenlor::log::debug("Agent loop exited");
}

ConversationManager::ConversationManager(std::shared_ptr<AuthManager> auth_manager, SessionSource source,
                                         SpawnOptions options)
    : auth_manager_(std::move(auth_manager)),
      models_manager_(std::make_shared<ModelsManager>(auth_manager_)),
      source_(std::move(source)),
      options_(std::move(options)) {
  // One skills manager for every conversation of the registry, so a
  // working directory's skills are loaded once.
  if (!options_.skills && auth_manager_) options_.skills = std::make_shared<SkillsManager>(auth_manager_->ordano_home());
}

asio::awaitable<NewConversation> ConversationManager::new_conversation(Config config) {
  auto spawned =
      Ordano::spawn(std::move(config), auth_manager_, models_manager_, InitialHistory{}, source_, options_);
  auto finalizing = finalize_spawn(spawned.ordano, spawned.conversation_id);
  co_return co_await std::move(finalizing);
}

asio::awaitable<NewConversation> ConversationManager::resume_conversation(Config config, InitialHistory history) {
  auto spawned = Ordano::spawn(std::move(config), auth_manager_, models_manager_, std::move(history), source_, options_);
  auto finalizing = finalize_spawn(spawned.ordano, spawned.conversation_id);
  co_return co_await std::move(finalizing);
}

asio::awaitable<NewConversation> ConversationManager::finalize_spawn(std::shared_ptr<Ordano> ordano, ConversationId id) {
  auto receiving = ordano->next_event();
  Event first = co_await std::move(receiving);
  auto* configured = std::get_if<SessionConfiguredEvent>(&first.msg.value);
  if (!first.id.empty() || !configured) throw OrdanoErr(OrdanoErr::Kind::SessionConfiguredNotFirstEvent);
  auto conversation = std::make_shared<OrdanoConversation>(OrdanoConversation{configured->rollout_path, ordano});
  {
    std::lock_guard held(mutex_);
    conversations_[id.to_string()] = conversation;
  }
  co_return NewConversation{id, conversation, std::move(*configured)};
}

std::shared_ptr<OrdanoConversation> ConversationManager::get_conversation(const ConversationId& id) const {
  std::lock_guard held(mutex_);
  auto it = conversations_.find(id.to_string());
  if (it == conversations_.end()) throw OrdanoErr::conversation_not_found(id.to_string());
  return it->second;
}

std::shared_ptr<OrdanoConversation> ConversationManager::remove_conversation(const ConversationId& id) {
  std::lock_guard held(mutex_);
  auto it = conversations_.find(id.to_string());
  if (it == conversations_.end()) return nullptr;
  auto removed = std::move(it->second);
  conversations_.erase(it);
  return removed;
}

}  // namespace ordano
