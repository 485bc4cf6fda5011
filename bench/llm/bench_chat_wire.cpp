// The ZazeRO wire beside the same work by hand in nlohmann::ordered_json:
//   BM_HistoryToBody   a 100-turn history (each turn a 1 KiB user text, an
//                      assistant text of 1 KiB with one tool call of 1 KiB
//                      arguments, a 4 KiB tool result) and a preamble, as
//                      the request body text: ours converts the neutral
//                      messages to the wire records and writes them; the
//                      baseline builds the same body as an ordered_json
//                      from the neutral messages and dumps it.
//   BM_ReplyToResponse a 64 KiB reply body (a 32 KiB text, 16 tool calls of
//                      2 KiB arguments) to a neutral CompletionResponse:
//                      ours reads it as the completion does (the reply
//                      records, then the conversion); the baseline parses
//                      it into an ordered_json and picks the texts and
//                      calls out by hand, keeping the parsed value as raw.
// Neither side's clock includes making its input (ours gets a copy of the
// request, made before its clock starts). Goal: "ratio" (ours over the
// baseline) at most 2.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/providers/zazero/client.h"
#include "support/time_over_baseline.h"

namespace {

using nlohmann::ordered_json;

std::string filler(std::size_t bytes, char seed) {
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) {
    out += "word ";
    out.back() = static_cast<char>('a' + (out.size() + seed) % 26);
  }
  out.resize(bytes);
  return out;
}

llm::JsonData arguments(std::size_t bytes) {
  ordered_json value = ordered_json::object();
  value["query"] = filler(bytes - 40, 'q');
  value["limit"] = 10;
  value["exact"] = true;
  return llm::JsonData(std::move(value));
}

llm::CompletionRequest history_request() {
  std::vector<llm::Message> history;
  for (int turn = 0; turn < 100; ++turn) {
    history.push_back(llm::Message::from_text(filler(1024, 'u')));
    history.push_back(llm::Message::assistant(
        llm::OneOrMany<llm::AssistantContent>::many(
            {llm::AssistantContent::text(filler(1024, 'a')),
             llm::AssistantContent::tool_call("call_" + std::to_string(turn), "search", arguments(1024))})
            .value()));
    history.push_back(llm::Message::user(llm::OneOrMany<llm::UserContent>::one(llm::UserContent::tool_result(
        "call_" + std::to_string(turn),
        llm::OneOrMany<llm::ToolResultContent>::one(llm::ToolResultContent::text(filler(4096, 'r')))))));
  }
  history.push_back(llm::Message::from_text("and now?"));
  return llm::CompletionRequest{"You are a helpful assistant.",
                                llm::OneOrMany<llm::Message>::many(std::move(history)).value(),
                                {},
                                {},
                                std::nullopt,
                                std::nullopt,
                                std::nullopt};
}

ordered_json text_part(const std::string& text) {
  ordered_json part = ordered_json::object();
  part["type"] = "text";
  part["text"] = text;
  return part;
}

// The body built by hand from the neutral messages.
std::string baseline_body(const llm::CompletionRequest& request) {
  ordered_json body = ordered_json::object();
  body["model"] = "zuz-4o-mini";
  ordered_json& messages = body["messages"] = ordered_json::array();
  ordered_json system = ordered_json::object();
  system["role"] = "system";
  system["content"] = ordered_json::array({text_part(*request.preamble)});
  messages.push_back(std::move(system));
  for (const llm::Message& message : request.chat_history) {
    if (const auto* user = message.as_user()) {
      bool results = false;
      for (const llm::UserContent& item : user->content) {
        const auto* result = std::get_if<llm::ToolResult>(&item.value);
        if (result == nullptr) continue;
        results = true;
        ordered_json tool = ordered_json::object();
        tool["role"] = "tool";
        tool["tool_call_id"] = result->id;
        tool["content"] = ordered_json::array();
        for (const llm::ToolResultContent& part : result->content) tool["content"].push_back(text_part(*part.text_of()));
        messages.push_back(std::move(tool));
      }
      if (results) continue;
      ordered_json out = ordered_json::object();
      out["role"] = "user";
      out["content"] = ordered_json::array();
      for (const llm::UserContent& item : user->content) out["content"].push_back(text_part(*item.text_of()));
      messages.push_back(std::move(out));
    } else {
      ordered_json out = ordered_json::object();
      out["role"] = "assistant";
      out["content"] = ordered_json::array();
      ordered_json calls = ordered_json::array();
      for (const llm::AssistantContent& item : message.as_assistant()->content) {
        if (const llm::ToolCall* call = item.as_tool_call()) {
          ordered_json wire = ordered_json::object();
          wire["id"] = call->id;
          wire["type"] = "function";
          wire["function"] = ordered_json::object();
          wire["function"]["name"] = call->function.name;
          wire["function"]["arguments"] = call->function.arguments.value().dump();
          calls.push_back(std::move(wire));
        } else {
          out["content"].push_back(text_part(*item.text_of()));
        }
      }
      if (!calls.empty()) out["tool_calls"] = std::move(calls);
      messages.push_back(std::move(out));
    }
  }
  return body.dump();
}

std::string reply_body() {
  ordered_json message = ordered_json::object();
  message["role"] = "assistant";
  message["content"] = filler(32 * 1024, 'c');
  message["tool_calls"] = ordered_json::array();
  for (int i = 0; i < 16; ++i) {
    ordered_json call = ordered_json::object();
    call["id"] = "call_" + std::to_string(i);
    call["type"] = "function";
    call["function"] = {{"name", "search"}, {"arguments", arguments(2048).value().dump()}};
    message["tool_calls"].push_back(std::move(call));
  }
  ordered_json body = ordered_json::object();
  body["id"] = "chatcmpl-1";
  body["object"] = "chat.completion";
  body["created"] = 1700000000;
  body["model"] = "zuz-4o-mini";
  body["choices"] = ordered_json::array({{{"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", "tool_calls"}}});
  body["usage"] = {{"prompt_tokens", 12}, {"total_tokens", 40}};
  return body.dump();
}

// The reply picked apart by hand, the parsed value kept as raw.
llm::CompletionResponse<ordered_json> baseline_response(const std::string& text) {
  ordered_json raw = ordered_json::parse(text);
  const ordered_json& message = raw.at("choices").at(0).at("message");
  std::vector<llm::AssistantContent> items;
  const ordered_json& content = message.at("content");
  if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
    items.push_back(llm::AssistantContent::text(content.get<std::string>()));
  }
  for (const ordered_json& call : message.at("tool_calls")) {
    const ordered_json& function = call.at("function");
    items.push_back(llm::AssistantContent::tool_call(
        call.at("id").get<std::string>(), function.at("name").get<std::string>(),
        llm::JsonData(ordered_json::parse(function.at("arguments").get_ref<const std::string&>()))));
  }
  return {llm::OneOrMany<llm::AssistantContent>::many(std::move(items)).value(), std::move(raw)};
}

llm::zazero::CompletionModel model() {
  return llm::zazero::Client::from_url("sk-bench", "https://api.example.com/v1").value().completion_model("zuz-4o-mini");
}

void BM_HistoryToBody(benchmark::State& state) {
  const llm::CompletionRequest request = history_request();
  const auto zazero = model();
  if (zazero.completion_request_text(request).value() != baseline_body(request)) {
    throw std::logic_error("the two bodies differ");
  }
  state.counters["body_kib"] = static_cast<double>(baseline_body(request).size()) / 1024.0;
  bench_support::time_over_baseline_prepared(
      state, [&] { return request; },
      [&](llm::CompletionRequest copy) { return zazero.completion_request_text(std::move(copy)).value().size(); },
      [] { return 0; }, [&](int) { return baseline_body(request).size(); });
}

void BM_ReplyToResponse(benchmark::State& state) {
  const std::string body = reply_body();
  const auto zazero = model();
  const auto ours = zazero.read_reply(200, body);
  if (!ours || ours.value().choice.size() != 17 || baseline_response(body).choice.size() != 17) {
    throw std::logic_error("the reply did not read");
  }
  state.counters["reply_kib"] = static_cast<double>(body.size()) / 1024.0;
  bench_support::time_over_baseline_prepared(
      state, [&] { return body; }, [&](std::string copy) { return zazero.read_reply(200, std::move(copy)).value().choice.size(); },
      [] { return 0; }, [&](int) { return baseline_response(body).choice.size(); });
}

BENCHMARK(BM_HistoryToBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyToResponse)->Unit(benchmark::kMillisecond);

}  // namespace
