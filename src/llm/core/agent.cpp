/*
 * Collects the context documents and tool definitions for a completion. One text, taken from the
 * prompt or the history, drives every index search and is also handed to the tools when they are
 * asked for their definitions. Without such a text the indexes are not searched.
 */
#include "llm/core/agent.h"

#include "common/codec/json_pretty_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"

namespace llm::agent_detail {

// The prompt's own text wins; otherwise the history is walked from newest to oldest, so the latest
// message that has a text decides.
std::optional<std::string> retrieval_text(const Message& prompt, const std::vector<Message>& history) {
  if (auto text = prompt.rag_text()) return text;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (auto text = it->rag_text()) return text;
  }
  return std::nullopt;
}

ContextDocument document_of(ScoredDocument found) {
  // Pretty printing a JSON value cannot fail here (non-finite numbers are
  // written as null), so the compact fallback is never needed.
  std::string text;
  quenlor::codec::JsonPrettyWriter writer(text, 2);
  writer.json_value(found.document.value());
  return ContextDocument{std::move(found.id), std::move(text), {}};
}

void warn_missing_tool(std::string_view name) {
  quenlor::log::warn("Tool implementation not found in toolset: " + std::string(name),
                     {{"target", "lorvic::agent::completion"}});
}

namespace {

// The definitions of the named tools, in order, each asked with `prompt`.
boost::asio::awaitable<void> define(const ToolSet& tools, const std::vector<std::string>& names,
                                    const std::string& prompt, std::vector<ToolDefinition>& out) {
  // An unknown name is logged and skipped, so `out` can end up shorter than `names`: three names
  // with one missing add two definitions.
  for (const std::string& name : names) {
    const ToolType* tool = tools.get(name);
    if (tool == nullptr) {
      warn_missing_tool(name);
      continue;
    }
    out.push_back(co_await tool->definition(prompt));
  }
}

}  // namespace

boost::asio::awaitable<Result<Gathered, CompletionError>> gather(const std::vector<IndexSource>& document_sources,
                                                                 const std::vector<IndexSource>& tool_sources,
                                                                 const std::vector<std::string>& tool_names,
                                                                 const ToolSet& tools,
                                                                 std::optional<std::string> retrieval) {
  Gathered out;
  // With nothing to search for, only the fixed tools are offered, each asked with an empty prompt.
  if (!retrieval) {
    co_await define(tools, tool_names, std::string(), out.tools);
    co_return out;
  }
  for (const IndexSource& source : document_sources) {
    auto found = co_await source.index->top_documents(*retrieval, source.count);
    // The first failing search ends the whole call, and what was gathered so far is dropped.
    if (!found) co_return CompletionError::request(std::move(found).error());
    for (ScoredDocument& document : found.value()) out.documents.push_back(document_of(std::move(document)));
  }
  std::vector<std::string> source_names;
  for (const IndexSource& source : tool_sources) {
    auto found = co_await source.index->top_ids(*retrieval, source.count);
    if (!found) co_return CompletionError::request(std::move(found).error());
    // Names are not deduplicated, so a tool returned by two sources is defined twice.
    for (ScoredId& id : found.value()) source_names.push_back(std::move(id.id));
  }
  // The sources are searched first, but their tools follow the fixed ones.
  std::vector<ToolDefinition> from_sources;
  co_await define(tools, source_names, *retrieval, from_sources);
  co_await define(tools, tool_names, *retrieval, out.tools);
  for (ToolDefinition& definition : from_sources) out.tools.push_back(std::move(definition));
  co_return out;
}

}  // namespace llm::agent_detail
