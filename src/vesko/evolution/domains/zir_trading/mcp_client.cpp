/*
 * Turns a tool name and its arguments into the tool's parsed result. A call first fetches
 * credentials, if there is a provider, and stores them in the guard that the server was built
 * with; it then wraps the arguments in a numbered JSON-RPC request and hands that to the
 * in-process server or, without one, to the injected handler. The reply is read by
 * read_tool_response, so protocol failures come back as texts.
 */
#include "vesko/evolution/domains/zir_trading/mcp_client.h"

#include "zir/toolserver/argument_helpers.h"

namespace vesko::evolution::domains::zir_trading {

boost::asio::awaitable<quenlor::Result<Credentials, std::string>> FixedZirCredentials::credentials() {
  co_return credentials_;
}

zir::toolserver::ServerConfig server_config(const ZirTradingConfig& config) {
  zir::toolserver::ServerConfig server;
  // Without a configured store the field stays as ServerConfig initialises it, while the cache
  // folder is set on both paths.
  if (config.watchlist_store) {
    server.watchlist_store = zir::toolserver::expand_tilde_path(*config.watchlist_store).string();
  }
  server.cache_dir = zir::toolserver::expand_tilde_path(config.cache_dir).string();
  return server;
}

InProcessZirMcpClient::InProcessZirMcpClient(const ZirTradingConfig& config)
    : next_id_(std::make_shared<std::atomic<std::uint64_t>>(1)), auth_(zir::toolserver::AuthGuard::disabled()) {
  // The server's progress notifications have no reader here: dropped.
  server_ = std::make_shared<const zir::toolserver::Zirserve>(server_config(config), auth_,
                                                              [](const JsonValue&) {});
}

InProcessZirMcpClient InProcessZirMcpClient::with_credentials(const ZirTradingConfig& config,
                                                              std::shared_ptr<ZirMcpCredentials> provider) {
  InProcessZirMcpClient client(config);
  client.credentials_provider_ = std::move(provider);
  return client;
}

InProcessZirMcpClient::InProcessZirMcpClient(RequestHandler handler, std::shared_ptr<zir::toolserver::AuthGuard> auth,
                                             std::shared_ptr<ZirMcpCredentials> provider)
    : handler_(std::move(handler)),
      next_id_(std::make_shared<std::atomic<std::uint64_t>>(1)),
      auth_(std::move(auth)),
      credentials_provider_(std::move(provider)) {}

boost::asio::awaitable<quenlor::Result<JsonValue, std::string>> InProcessZirMcpClient::backtest(
    JsonValue arguments) const {
  co_return co_await call_tool("zir_backtest", std::move(arguments));
}

boost::asio::awaitable<quenlor::Result<JsonValue, std::string>> InProcessZirMcpClient::call_tool(
    std::string name, JsonValue arguments) const {
  // The frame holds its own references: the call outlives nothing it uses,
  // even when the client is dropped while it runs.
  const std::shared_ptr<const zir::toolserver::Zirserve> server = server_;
  // The server wins when there is one, and handler_ is then not copied. Without a server the
  // handler must be callable, since invoking an empty std::function throws.
  const RequestHandler handler = server ? RequestHandler() : handler_;
  const std::shared_ptr<zir::toolserver::AuthGuard> auth = auth_;
  if (const std::shared_ptr<ZirMcpCredentials> provider = credentials_provider_) {
    quenlor::Result<Credentials, std::string> credentials = co_await provider->credentials();
    // Returning here leaves the guard with the credentials of the last successful call.
    if (!credentials) co_return std::move(credentials).error();
    auth->update(std::move(credentials).value());
  }
  // fetch_add returns the value before the increment: with the counter at 1 this request gets id
  // 1, and next_id() then reports 2.
  const std::uint64_t id = next_id_->fetch_add(1);
  JsonValue request = tool_request(id, name, std::move(arguments));
  std::optional<JsonValue> response;
  if (server) {
    response = co_await server->handle_request(std::move(request));
  } else {
    response = co_await handler(std::move(request));
  }
  co_return read_tool_response(response);
}

}  // namespace vesko::evolution::domains::zir_trading
