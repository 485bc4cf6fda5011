/*
 * Asks the application service for the signed-in user's feed and turns its article pages into
 * cards. The bound command awaits get_personalized_learning_feed, which gets the sign-in context,
 * builds one HTTP client and reads the feed, then awaits fetch_article_preview for one item at a
 * time. Each preview comes back as a card or a reason in text, so a refused or broken page becomes
 * a warning, while a failure of the feed itself is thrown as an AppError. Parsing of the pages
 * runs on the blocking pool through read_article_card.
 */
#include "app/workspace/learn.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/account/account_commands.h"
#include "app/account/account_settings.h"
#include "app/account/auth_manager.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "common/async/blocking_pool.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/http/address_kind.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/http/web_url.h"

namespace quenlor::app {
namespace learn_detail {

constexpr std::size_t kFeedArticles = 6;
constexpr std::chrono::milliseconds kArticleTimeout{10'000};
constexpr std::size_t kMaxArticleBytes = std::size_t{4} << 20;
constexpr const char* kUserAgent = "Quenlor/1.0 (+https://quenlor.com)";

}  // namespace learn_detail

using namespace learn_detail;

boost::asio::awaitable<std::variant<LearnFeedItem, std::string>> fetch_article_preview(
    async::BlockingPool& pool, const http::HttpClient& client, const FeedUrlItem& item, bool local_pages_allowed) {
  using Result = std::variant<LearnFeedItem, std::string>;
  http::HttpRequest request = http::HttpRequest::get(item.url);
  request.timeout = kArticleTimeout;
  request.max_response_bytes = kMaxArticleBytes;
  // Set before the send, as the request is moved into it. Without the check, a feed item could
  // make this machine fetch pages from its own network.
  if (!local_pages_allowed) request.hop_check = http::refuse_local_hops;
  http::HttpResult result = co_await http::async_send(pool, client, std::move(request));
  if (!result) co_return Result("article request failed: " + result.error().message);
  if (!result.value().success()) {
    co_return Result("article returned status " + http::status_code_text(result.value().status));
  }
  std::string why;
  const auto page_url = http::WebUrl::parse(item.url, &why);
  if (!page_url) co_return Result("invalid article url: " + why);
  // A page of megabytes takes a while to read: off the runtime's threads.
  auto read = [&item, &page_url, body = std::move(result.value().body)] {
    return read_article_card(item, *page_url, body);
  };
  // The job holds references to item and page_url but owns the body. The references stay good
  // because this coroutine is suspended, with its frame alive, until the job is done.
  co_return Result(co_await pool.run(std::move(read)));
}

boost::asio::awaitable<LearnFeedResponse> get_personalized_learning_feed(AuthManager& auth, async::BlockingPool& pool) {
  // Comes first, so a signed-out user fails before a client is built or a request sent.
  const AuthContext context = co_await auth.require_context();
  // Optional so that it can be built inside the try block and still live for the article requests
  // after it.
  std::optional<http::HttpClient> client;
  try {
    http::HttpSettings settings;
    settings.user_agent = kUserAgent;
    client.emplace(settings);
  } catch (const std::exception& e) {
    throw AppError(std::string("failed to build learn feed client: ") + e.what());
  }
  const std::string base = AccountSettings::from_environment().app_api_url;
  http::HttpRequest request = http::HttpRequest::get(base + "/feed");
  // The token and the email are set on this request alone; fetch_article_preview builds its own
  // requests without them, so article hosts don't get them.
  request.bearer(context.access_token);
  request.header("X-Quenlor-Email", context.email);
  const http::HttpResult result = co_await http::async_send(pool, *client, std::move(request));
  if (!result) throw AppError("failed to request personalized feed: " + result.error().message);
  const http::HttpResponse& response = result.value();
  if (!response.success()) {
    throw AppError("feed request failed with status " + http::status_code_text(response.status) + ": " +
                   codec::lossy_utf8(response.body));
  }
  FeedResponse feed;
  try {
    feed = codec::read_json_text<FeedResponse>(response.body);
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("failed to parse feed response: ") + e.what());
  }
  // The service's own address on loopback is a test's fake, which serves the pages too.
  const auto parts = http::parse_url(base);
  // A base address that does not parse counts as not local, which leaves the hop check on.
  const bool local_pages_allowed = parts && http::is_loopback_host(parts->host);
  LearnFeedResponse out;
  // A feed of 4 items gives 4 fetches, one of 9 gives 6. A failed article uses up its place; the
  // seventh item is not tried instead.
  const std::size_t count = std::min(feed.items.size(), kFeedArticles);
  for (std::size_t i = 0; i < count; ++i) {
    const FeedUrlItem& item = feed.items[i];
    // Awaited in turn, so cards and warnings keep the feed's order, and six pages that each run
    // into the 10 s limit take about a minute.
    auto card = co_await fetch_article_preview(pool, *client, item, local_pages_allowed);
    if (auto* good = std::get_if<LearnFeedItem>(&card)) {
      out.items.push_back(std::move(*good));
    } else {
      out.warnings.push_back(item.url + ": " + std::get<std::string>(card));
    }
  }
  co_return out;
}

void install_learn(CommandRegistry& commands) {
  // The handler captures nothing and takes its context by value, so the context lives in the
  // coroutine's frame across the awaits.
  commands.bind("get_personalized_learning_feed", [](CommandContext call) -> boost::asio::awaitable<codec::JsonValue> {
    const LearnFeedResponse feed =
        co_await get_personalized_learning_feed(*auth_manager_of(call), call.app().runtime().blocking());
    co_return codec::to_json_value(feed);
  });
}

}  // namespace quenlor::app
