/*
 * Takes a call from its command name to a single answer. dispatch finds the binding, and run moves
 * the call's contents into a context, then runs the body in place or hands it to the runtime with
 * a tracked reply. What the body returns or throws goes back through Reply, whose shared flag lets
 * the first answer win. The tracked replies sit in pending_ under mutex_; settle waits for that
 * map to empty and rejects what remains.
 */
#include "app/shell/dispatcher.h"

#include <exception>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"

namespace quenlor::app {

CommandError::CommandError(codec::JsonValue value)
    : AppError(value.is_string() ? value.get<std::string>() : value.dump()),
      value_(std::make_shared<const codec::JsonValue>(std::move(value))) {}

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

bool Reply::answer(bool ok, const codec::JsonValue& value) const {
  // The exchange tests and sets the flag in one step, so two threads cannot both deliver. A
  // default-made Reply has no state and drops its answer.
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->deliver) state_->deliver(ok, value);
  return true;
}

bool Reply::resolve(const codec::JsonValue& value) const { return answer(true, value); }
bool Reply::reject(const codec::JsonValue& error) const { return answer(false, error); }
bool Reply::reject_text(std::string_view text) const { return answer(false, codec::JsonValue(std::string(text))); }
bool Reply::answered() const { return !state_ || state_->done.load(); }

codec::JsonValue rejection_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CommandError& e) {
    return e.value();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("the command failed");
  }
}

namespace dispatcher_detail {

// The parameters are taken by value because the coroutine outlives the call that spawned it;
// references would dangle.
boost::asio::awaitable<void> run_async(AsyncBody body, CommandContext context, Reply reply) {
  std::exception_ptr failure;
  try {
    codec::JsonValue value = co_await body(context);
    reply.resolve(value);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reply.reject(rejection_of(failure));
}

void run_sync(const SyncBody& body, CommandContext& context, const Reply& reply) {
  try {
    reply.resolve(body(context));
  } catch (...) {
    reply.reject(rejection_of(std::current_exception()));
  }
}

}  // namespace dispatcher_detail

// Must run before the body is started: otherwise the reply could erase its id before it is stored
// here, and the entry would stay in pending_. The stored reply captures this, so the dispatcher
// has to outlive it.
Reply Dispatcher::track(const Reply& reply) {
  std::uint64_t id = 0;
  {
    std::lock_guard held(mutex_);
    id = next_id_++;
  }
  // The tracked reply answers the caller's and leaves the pending list.
  Reply tracked([this, id, reply](bool ok, const codec::JsonValue& value) {
    // Answers first and erases afterwards, so an empty pending_ means the callers have been
    // answered. The lock is not held here, since the caller's deliver may come back into the
    // dispatcher.
    reply.answer(ok, value);
    {
      std::lock_guard held(mutex_);
      pending_.erase(id);
    }
    settled_.notify_all();
  });
  std::lock_guard held(mutex_);
  pending_.emplace(id, tracked);
  return tracked;
}

void Dispatcher::run(const Binding& binding, Call& call) {
  auto args = call.args ? std::move(call.args) : std::make_shared<const codec::JsonValue>(codec::JsonValue::object());
  // From here on call.command and call.window are moved out; only call.reply may still be used.
  CommandContext context(app_, std::move(call.command), std::move(args), std::move(call.window), call.from_app,
                         call.bytes_payload);
  context.set_args_source(std::move(call.args_source));
  if (binding.runs_on == RunsOn::main) {
    dispatcher_detail::run_sync(std::get<SyncBody>(binding.body), context, call.reply);
    return;
  }
  const Reply reply = track(call.reply);
  if (const auto* body = std::get_if<AsyncBody>(&binding.body)) {
    boost::asio::co_spawn(app_.runtime().task_executor(), dispatcher_detail::run_async(*body, std::move(context), reply),
                          boost::asio::detached);
    return;
  }
  // The task owns copies of the body and the reply and takes over the context, because run returns
  // before it executes.
  boost::asio::post(app_.runtime().executor(),
                    [body = std::get<SyncBody>(binding.body), context = std::move(context), reply]() mutable {
                      dispatcher_detail::run_sync(body, context, reply);
                    });
}

bool Dispatcher::dispatch(Call& call) {
  const CommandRegistry& commands = app_.commands();
  if (const Binding* binding = commands.find(call.command)) {
    run(*binding, call);
    return true;
  }
  const auto split = split_plugin_command(call.command);
  if (!split) return false;
  const Plugin* plugin = commands.plugin(split->first);
  const Binding* binding = plugin == nullptr ? nullptr : plugin->find(split->second);
  if (binding == nullptr) return false;
  if (!binding->view_granted && !call.from_app) {
    // The refusal is an answer, so true is returned and dispatch_or_reject does not treat the name
    // as unknown.
    call.reply.reject_text(not_allowed_text(call.command));
    return true;
  }
  run(*binding, call);
  return true;
}

void Dispatcher::dispatch_or_reject(Call call) {
  // The name is still intact for the text, because only run moves it out and dispatch returns
  // false without having called run.
  if (!dispatch(call)) call.reply.reject_text(command_not_found_text(call.command));
}

std::size_t Dispatcher::in_flight() const {
  std::lock_guard held(mutex_);
  return pending_.size();
}

std::size_t Dispatcher::settle(std::chrono::milliseconds grace, std::string_view text) {
  std::map<std::uint64_t, Reply> left;
  {
    std::unique_lock held(mutex_);
    settled_.wait_for(held, grace, [this] { return pending_.empty(); });
    // Copied under the lock and rejected after it is released: each rejection runs the tracked
    // reply, which locks mutex_ to erase itself and would deadlock.
    left = pending_;
  }
  std::size_t rejected = 0;
  for (const auto& [id, reply] : left) {
    // A call that answers between the copy and this line is not counted: with three left and one
    // finishing just then, the result is 2.
    if (reply.reject_text(text)) ++rejected;
  }
  return rejected;
}

}  // namespace quenlor::app
