#include "ordano/tools/handlers/agentic_search_handler.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "common/async/blocking_pool.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/http/web_url.h"
#include "ordano/common/truncate_text.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/providers.h"
#include "ordano/tools/handlers/mcp_call_events.h"
#include "ordano/tools/handlers/web_text.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace agentic_search_detail {

namespace http = quenlor::http;

constexpr std::chrono::seconds kAgenticTimeout{300};
// An answer is a text for the model: one past the web tools' page cap is no
// answer, and is refused rather than read whole into memory.
constexpr std::size_t kAgenticMaxBodyBytes = std::size_t{5} << 20;
// The part of a refusal's body that is shown: enough for the service's
// reason, not a whole error page in the model's context.
constexpr std::uint64_t kAgenticErrorBodyBytes = 2048;
constexpr std::array<std::string_view, 4> kPresets = {"fast-search", "pro-search", "deep-research", "finance-search"};

// A deep research may hold its request for minutes: never on the turn's threads.
quenlor::async::BlockingPool& agentic_request_pool() {
  static quenlor::async::BlockingPool pool(2);
  return pool;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// The base named by the environment or the delegate, the header taken out
// of `headers` when it named it.
std::string choose_base(std::map<std::string, std::string>& headers, const std::string& fallback) {
  if (const char* env = std::getenv("QUENLOR_BASE_URL"); env != nullptr && !blank(env)) return env;
  for (const char* name : {"X-Quenlor-Base-Url", "x-quenlor-base-url"}) {
    const auto found = headers.find(name);
    if (found == headers.end()) continue;
    std::string value = std::move(found->second);
    headers.erase(found);
    return blank(value) ? fallback : value;
  }
  return fallback;
}

// The delegate's headers carry credentials: only over https, or to this
// machine.
bool may_carry_credentials(std::string_view request_url) {
  const auto url = http::WebUrl::parse(request_url);
  if (!url) return false;
  if (url->scheme() == "https") return true;
  return url->scheme() == "http" && http::is_loopback_host(url->host());
}

template <class T>
std::variant<T, std::string> failure(std::string text) {
  return std::variant<T, std::string>(std::in_place_index<1>, std::move(text));
}

}  // namespace agentic_search_detail

namespace asd = agentic_search_detail;

std::string agentic_search_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (base.ends_with("/v1")) base.remove_suffix(3);
  return std::string(base) + std::string(kAgenticSearchPath);
}

std::string agentic_search_output_json(const AgenticSearchOutput& output) {
  std::string out;
  quenlor::codec::JsonPrettyWriter w(out);
  w.begin_object();
  w.key("preset");
  w.string(output.preset);
  w.key("model");
  w.string(output.model);
  w.key("text");
  w.string(output.text);
  w.key("durationMs");
  w.uint64(output.duration_ms);
  w.key("usage");
  w.json_value(output.usage.value());
  w.end_object();
  return out;
}

std::variant<AgenticSearchOutput, std::string> execute_agentic_search(const AgenticSearchInput& input,
                                                                       std::chrono::steady_clock::time_point started,
                                                                       const WebToolSettings& settings) {
  if (std::find(asd::kPresets.begin(), asd::kPresets.end(), input.preset) == asd::kPresets.end()) {
    return asd::failure<AgenticSearchOutput>("unknown preset: " + input.preset +
                                             " (expected fast-search|pro-search|deep-research|finance-search)");
  }
  const auto delegate = get_global_request_auth_delegate();
  if (!delegate) {
    return asd::failure<AgenticSearchOutput>(
        "agentic_search requires Quenlor auth, but no auth delegate is registered");
  }
  std::map<std::string, std::string> headers = delegate->headers();
  const std::string base = asd::choose_base(headers, settings.default_agentic_base_url);
  const std::string url = agentic_search_url(base);
  if (!asd::may_carry_credentials(url)) {
    return asd::failure<AgenticSearchOutput>("agentic_search base URL must use https: " + base);
  }

  std::optional<quenlor::http::HttpClient> client;
  try {
    quenlor::http::HttpSettings client_settings;
    client_settings.request_timeout = asd::kAgenticTimeout;
    client_settings.max_response_bytes = asd::kAgenticMaxBodyBytes;
    client_settings.user_agent = std::string(kAgenticSearchUserAgent);
    client.emplace(std::move(client_settings));
  } catch (const std::exception& e) {
    return asd::failure<AgenticSearchOutput>(e.what());
  }
  auto request = quenlor::http::HttpRequest::post(url, quenlor::codec::to_json_text(input), "application/json");
  for (auto& [name, value] : headers) request.header(name, value);
  const auto result = client->send(request);
  if (!result) return asd::failure<AgenticSearchOutput>(result.error().message);
  const quenlor::http::HttpResponse& response = result.value();
  const std::string body = ordano::api::decode_body_text(response.body, response.header("content-type"));
  if (!response.success()) {
    return asd::failure<AgenticSearchOutput>("agentic_search HTTP " + std::to_string(response.status) + ": " +
                                             truncate_text(body, TruncationPolicy::bytes(asd::kAgenticErrorBodyBytes)));
  }
  quenlor::codec::JsonData parsed;
  try {
    parsed = quenlor::codec::JsonData::parse(body);
  } catch (const std::exception& e) {
    return asd::failure<AgenticSearchOutput>(std::string("invalid agentic_search response: ") + e.what());
  }

  AgenticSearchOutput output;
  output.preset = input.preset;
  const quenlor::codec::JsonValue& answer = parsed.value();
  if (answer.is_object()) {
    const auto text_member = [&](const char* key) -> std::optional<std::string> {
      const auto found = answer.find(key);
      if (found == answer.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    if (auto preset = text_member("preset")) output.preset = std::move(*preset);
    output.model = text_member("model").value_or("");
    output.text = text_member("text").value_or("");
    if (const auto usage = answer.find("usage"); usage != answer.end()) {
      output.usage = quenlor::codec::JsonData(*usage);
    }
  }
  output.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return output;
}

boost::asio::awaitable<ToolHandlerResult> AgenticSearchHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) {
    co_return FunctionCallError::message(invocation.tool_name + " handler received unsupported payload");
  }
  const McpInvocation record = native_invocation(invocation.tool_name, function->arguments);
  const auto started = std::chrono::steady_clock::now();
  emit_tool_call_begin(*invocation.session, *invocation.turn, invocation.call_id, record);

  std::variant<std::string, std::string> outcome(std::in_place_index<1>, std::string());
  std::optional<AgenticSearchInput> input;
  try {
    input = quenlor::codec::read_json_text<AgenticSearchInput>(function->arguments);
  } catch (const quenlor::codec::CodecError& e) {
    outcome.emplace<1>(std::string("failed to parse agentic_search arguments: ") + e.what());
  }
  if (input) {
    // Named, not built inside co_await (see tool_handler.h).
    auto run = [input = std::move(*input), started, settings = settings_]() -> std::variant<std::string, std::string> {
      auto done = execute_agentic_search(input, started, settings);
      if (done.index() == 1) return std::variant<std::string, std::string>(std::in_place_index<1>, std::get<1>(done));
      return std::variant<std::string, std::string>(std::in_place_index<0>,
                                                    agentic_search_output_json(std::get<0>(done)));
    };
    auto running = asd::agentic_request_pool().run(std::move(run));
    outcome = co_await std::move(running);
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (outcome.index() == 0) {
    emit_tool_call_end(*invocation.session, *invocation.turn, invocation.call_id, record, elapsed,
                       mcp::CallToolOutcome{text_call_result(std::get<0>(outcome))});
    co_return ToolOutput::text(std::get<0>(std::move(outcome)), true);
  }
  emit_tool_call_end(*invocation.session, *invocation.turn, invocation.call_id, record, elapsed,
                     mcp::CallToolOutcome{std::get<1>(outcome)});
  co_return FunctionCallError::message(std::get<1>(std::move(outcome)));
}

}  // namespace ordano
