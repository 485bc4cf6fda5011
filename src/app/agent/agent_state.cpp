// Collecting the state taken before each user message: the view's answer,
// the broker services, the live book.
#include <memory>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/agent/app_state_snapshot.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/async/one_shot.h"
#include "common/log/log.h"
#include "common/uuid.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {
namespace {

namespace asio = boost::asio;

// The sender of one collection, taken by the first reply.
struct ReplySlot {
  std::mutex mutex;
  std::optional<async::OneShot<FrontendStateResponse>::Sender> sender;
};

void answer_reply(const std::shared_ptr<ReplySlot>& slot, const std::string& payload) {
  std::lock_guard held(slot->mutex);
  if (!slot->sender) return;  // an earlier reply won
  auto sender = std::move(*slot->sender);
  slot->sender.reset();
  try {
    (void)sender.send(read_frontend_state(payload));
  } catch (const codec::CodecError& e) {
    // The dropped sender closes the channel: the waiting side goes on at once.
    log::warn("Failed to parse frontend state response: " + e.message());
  }
}

// Removes the listener when the collection ends, however it ends.
struct ListenerHold {
  App& app;
  std::uint64_t id;
  ~ListenerHold() { app.unlisten(id); }
};

template <class T>
asio::awaitable<std::optional<T>> slot_value(AsyncLocked<std::optional<T>>& slot) {
  auto held = co_await slot.lock();
  co_return *held;
}

asio::awaitable<bool> child_running(AsyncLocked<std::optional<process::Child>>& slot) {
  auto held = co_await slot.lock();
  co_return held->has_value();
}

bool ports_usable(bool running, std::optional<std::uint16_t> pub, std::optional<std::uint16_t> cmd) {
  return running && pub && cmd && *pub != 0 && *cmd != 0 && *pub != *cmd;
}

}  // namespace

asio::awaitable<FrontendStateResponse> collect_frontend_state(App& app) {
  auto [sender, receiver] = async::make_one_shot<FrontendStateResponse>();
  auto slot = std::make_shared<ReplySlot>();
  slot->sender.emplace(std::move(sender));
  const std::string reply_event = std::string(kAppStateReplyPrefix) + new_uuid_v4();

  // Listening before the request goes out, so that no quick answer is missed.
  const auto executor = app.runtime().executor();
  ListenerHold listening{app, app.listen(reply_event, [slot, executor](std::string_view payload) {
                           asio::post(executor, [slot, text = std::string(payload)] { answer_reply(slot, text); });
                         })};
  if (auto refused = app.emit(kCollectAppStateEvent, codec::JsonValue(reply_event))) {
    throw AppError("Failed to emit state collection request: " + *refused);
  }

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, kFrontendStateTimeout);
  // Made apart: g++ 12 destroys a temporary inside an awaited expression twice.
  auto answered = receiver.recv();
  auto waited = timer.async_wait(asio::use_awaitable);
  auto race = std::move(answered) || std::move(waited);
  // The operators widen the receiver's variant: the response, the dropped
  // sender, the time-out.
  auto first = co_await std::move(race);
  if (auto* response = std::get_if<FrontendStateResponse>(&first)) co_return std::move(*response);
  if (std::holds_alternative<async::OneShotDropped>(first)) {
    log::warn("Frontend state channel closed unexpectedly");
    co_return FrontendStateResponse{};
  }
  log::warn("Frontend state collection timed out");
  co_return FrontendStateResponse{};
}

asio::awaitable<ServiceState> collect_service_state(App& app, AppState& state) {
  ServiceState out;
  bool tws_connected = false;
  if (co_await child_running(state.tws_child)) {
    std::shared_ptr<zir::TWSDataProvider> provider;
    {
      auto held = co_await state.tws_provider.lock();
      provider = *held;
    }
    // The test waits on the bridge (up to about 4 s): never on a runtime thread.
    // Named first: g++ 12 destroys a closure that owns a copy twice when it is
    // built inside a co_await expression.
    if (provider) {
      auto ask = [provider] { return provider->is_connected(); };
      tws_connected = co_await app.runtime().blocking().run(std::move(ask));
    }
  }
  const auto tws_host = co_await slot_value(state.tws_host);
  const auto tws_port = co_await slot_value(state.tws_port);
  const auto tws_pub = co_await slot_value(state.tws_pub_port);
  const auto tws_cmd = co_await slot_value(state.tws_cmd_port);
  const bool tws_bridge = tws_connected && ports_usable(true, tws_pub, tws_cmd);
  const bool futu_running = co_await child_running(state.futu_child);
  const auto futu_pub = co_await slot_value(state.futu_pub_port);
  const auto futu_cmd = co_await slot_value(state.futu_cmd_port);
  const bool futu_bridge = ports_usable(futu_running, futu_pub, futu_cmd);

  out.tws.status = tws_connected ? "connected" : "disconnected";
  out.tws.host = tws_host;
  out.tws.api_port = tws_port;
  if (tws_bridge) {
    out.tws.bridge_host = "127.0.0.1";
    out.tws.pub_port = tws_pub;
    out.tws.cmd_port = tws_cmd;
  }
  out.futu_status = futu_bridge ? "connected" : "disconnected";
  out.futu_host = co_await slot_value(state.futu_host);
  out.futu_port = co_await slot_value(state.futu_opend_port);
  co_return out;
}

asio::awaitable<LiveTradingState> collect_live_trading_state() {
  std::vector<LiveSessionBrief> briefs = co_await live_book_brief();
  co_return live_trading_state(std::move(briefs));
}

asio::awaitable<AppStateSnapshot> collect_app_state(App& app, AppState& state) {
  AppStateSnapshot out;
  out.frontend = co_await collect_frontend_state(app);
  out.services = co_await collect_service_state(app, state);
  out.live_trading = co_await collect_live_trading_state();
  co_return out;
}

}  // namespace quenlor::app
