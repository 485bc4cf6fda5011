#pragma once
// InProcessZirMcpClient: runs formula tools on a tool server object of its
// own, inside this process: no child process, no network of its own. The
// JSON-RPC requests and responses have the shapes that travel over
// zirserve's standard input and output (tool_call.h), handed over as JSON
// values. Before each call the credentials provider, when there is one, is
// asked for the signed-in user, who is stored in the server's guard so that
// tools reach the maker's data service as that user; the guard's sign-in
// check is off for these calls.
//
// Errors are values: a call gives the tool's result or a text, the
// provider's own or one of tool_call.h's. A failed call leaves the client
// usable.
//
// Threads: a client may serve several evaluations at once. Ids come from
// one atomic counter (the first call uses 1), so no two calls share one;
// the server, the guard and the provider are shared, never copied, and
// copies of the client share them too. Credentials stored by two calls at
// once: the later store wins. The provider must allow concurrent calls.
//
// Programs install the function library and the backtester factory at
// start-up (zir::install_function_library, zir::install_backtester_factory),
// as zirserve does, before the first tool runs a script.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "vesko/evolution/domains/zir_trading/tool_call.h"
#include "zir/toolserver/auth_guard.h"
#include "zir/toolserver/server.h"

namespace vesko::evolution::domains::zir_trading {

using zir::toolserver::Credentials;

// Where fresh credentials come from before each tool call: the signed-in
// user, or the text of why there is none (shown to the model unchanged).
class ZirMcpCredentials {
 public:
  virtual ~ZirMcpCredentials() = default;
  virtual boost::asio::awaitable<quenlor::Result<Credentials, std::string>> credentials() = 0;
};

// The same credentials every time (vesko's --email and --token-env).
class FixedZirCredentials final : public ZirMcpCredentials {
 public:
  explicit FixedZirCredentials(Credentials credentials) : credentials_(std::move(credentials)) {}
  boost::asio::awaitable<quenlor::Result<Credentials, std::string>> credentials() override;

 private:
  const Credentials credentials_;
};

// What a request is handed to: the server's handle_request, or a stand-in.
using RequestHandler = std::function<boost::asio::awaitable<std::optional<JsonValue>>(JsonValue request)>;

class InProcessZirMcpClient {
 public:
  // A client on a server of its own: the watchlist store and the data cache
  // of `config` with "~" expanded, a guard without the sign-in check and no
  // credentials provider (the guard keeps what it holds).
  explicit InProcessZirMcpClient(const ZirTradingConfig& config);
  // The same, asking `provider` for credentials before every call.
  static InProcessZirMcpClient with_credentials(const ZirTradingConfig& config,
                                                std::shared_ptr<ZirMcpCredentials> provider);
  // A client whose requests go to `handler` (tests, benchmarks); `auth`
  // receives the credentials.
  InProcessZirMcpClient(RequestHandler handler, std::shared_ptr<zir::toolserver::AuthGuard> auth,
                        std::shared_ptr<ZirMcpCredentials> provider);

  // zir_backtest with `arguments`.
  boost::asio::awaitable<quenlor::Result<JsonValue, std::string>> backtest(JsonValue arguments) const;
  // Any tool: credentials, then a request with the next id, then the reading
  // of the response. A provider's failure ends the call before an id is
  // taken.
  boost::asio::awaitable<quenlor::Result<JsonValue, std::string>> call_tool(std::string name,
                                                                           JsonValue arguments) const;

  const std::shared_ptr<zir::toolserver::AuthGuard>& auth() const { return auth_; }
  // The id the next request will carry.
  std::uint64_t next_id() const { return next_id_->load(); }

 private:
  std::shared_ptr<const zir::toolserver::Zirserve> server_;  // null with a stand-in handler
  RequestHandler handler_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id_;
  std::shared_ptr<zir::toolserver::AuthGuard> auth_;
  std::shared_ptr<ZirMcpCredentials> credentials_provider_;
};

// The tool server's settings for `config`: its two folders, "~" expanded.
zir::toolserver::ServerConfig server_config(const ZirTradingConfig& config);

}  // namespace vesko::evolution::domains::zir_trading
