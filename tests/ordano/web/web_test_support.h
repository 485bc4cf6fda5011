#pragma once
// The web tools as a turn calls them: a standalone tool session on its own
// io_context, a turn whose tool set offers web_search, web_fetch and
// agentic_search, and the router over the web handlers, pointed at a fake
// server on 127.0.0.1 (the search endpoint and the site both live there).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ordano/records/event_msg.h"
#include "ordano/records/response_input.h"
#include "ordano/tools/handlers/web_handler.h"
#include "ordano/tools/standalone_session.h"
#include "ordano/tools/tool_router.h"
#include "support/fake_http_server.h"

namespace web_test {

// One call's answer and the begin and end events it sent.
struct Answer {
  std::string text;
  bool success = false;
  std::vector<ordano::McpToolCallBeginEvent> begins;
  std::vector<ordano::McpToolCallEndEvent> ends;

  // The end event's error text, or "" when it carries a result.
  std::string end_error() const {
    if (ends.empty()) return "(no end event)";
    const auto* text = std::get_if<std::string>(&ends.back().result.value);
    return text != nullptr ? *text : std::string();
  }
};

class WebTools {
 public:
  WebTools() {
    ordano::StandaloneToolSessionOptions options;
    options.executor = io.get_executor();
    session = std::make_shared<ordano::StandaloneToolSession>(std::move(options));
    turn->sub_id = "turn-1";
    turn->tools_config.web_search_tool = true;
    turn->tools_config.web_fetch_tool = true;
    turn->tools_config.agentic_search_tool = true;
    settings.default_search_base_url = server.url("/html/");
    settings.search_site_origin = server.base_url();
  }
  ~WebTools() { session.reset(); }

  Answer call(const std::string& tool, const std::string& arguments, const std::string& call_id = "call-1") {
    const auto router = ordano::ToolRouter::from_config(turn->tools_config, nullptr, ordano::with_web_handlers({}, settings));
    const std::size_t before = session->events().size();
    auto dispatch = router->dispatch_tool_call(
        session, turn, nullptr, ordano::ToolCall{tool, call_id, ordano::ToolPayload{ordano::ToolPayload::Function{arguments}}});
    auto future = boost::asio::co_spawn(io, std::move(dispatch), boost::asio::use_future);
    io.restart();
    io.run();
    auto result = future.get();
    Answer answer;
    const auto& item = std::get<ordano::ResponseInputItem>(result);
    const auto& output = std::get<ordano::ResponseInputItem::FunctionCallOutput>(item.value).output;
    answer.text = output.content;
    answer.success = output.success.value_or(true);
    const auto events = session->events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (const auto* b = std::get_if<ordano::McpToolCallBeginEvent>(&events[i].msg.value)) answer.begins.push_back(*b);
      if (const auto* e = std::get_if<ordano::McpToolCallEndEvent>(&events[i].msg.value)) answer.ends.push_back(*e);
    }
    return answer;
  }

  boost::asio::io_context io;
  quenlor::testing::FakeHttpServer server;
  std::shared_ptr<ordano::StandaloneToolSession> session;
  std::shared_ptr<ordano::ToolTurn> turn = std::make_shared<ordano::ToolTurn>();
  ordano::WebToolSettings settings;
};

}  // namespace web_test
