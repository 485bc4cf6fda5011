#pragma once
// An agent binds one vendor's completion model to what stays the same across
// the prompts sent to it: the preamble, request settings, context documents,
// tools and dynamic sources. Made with an AgentBuilder, then only read.
//
//   Agent<M> agent = AgentBuilder<M>(model).preamble("You are a helpful assistant.").build();
//   auto answer = co_await PromptRequest(agent, Message::from_text("hi")).send();   // prompt_request.h
//
// completion(prompt, history) assembles one turn's request:
//   1. the retrieval text: the prompt's rag_text, else the newest history
//      message's that has one;
//   2. a builder over a copy of the model with the preamble (empty text when
//      none was set, still present), the history, the settings and the
//      static documents;
//   3. with a retrieval text: each document source's top_documents (each
//      document pretty-printed, two-space indentation, its score dropped),
//      each tool source's top_ids looked up in the tool set, then the static
//      tool names, every definition asked with the retrieval text; without
//      one only the static names, asked with the empty text;
//   4. the gathered documents after the static ones; the static tools' then
//      the sources' definitions.
// A name without a tool in the set is left out with the warning "Tool
// implementation not found in toolset: NAME" (target=lorvic::agent::completion).
// A failing search ends it with RequestError holding the VectorStoreError.
// Every search and definition is awaited before the next starts; nothing
// is cached between turns.
//
// This header brings in Boost.Asio's awaitable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "llm/core/completion_model.h"
#include "llm/core/tool.h"
#include "llm/core/vector_store.h"

namespace llm {

struct IndexSource {
  std::size_t count = 0;
  std::unique_ptr<const VectorStoreIndexDyn> index;
};

namespace agent_detail {

// The newest retrieval text of a turn (step 1).
std::optional<std::string> retrieval_text(const Message& prompt, const std::vector<Message>& history);
// A found document as a context document: its JSON pretty-printed.
ContextDocument document_of(ScoredDocument found);
void warn_missing_tool(std::string_view name);

// Steps 3 and 4: the documents the sources give and the definitions the
// agent offers, or the first search's error.
struct Gathered {
  std::vector<ContextDocument> documents;
  std::vector<ToolDefinition> tools;
};
boost::asio::awaitable<Result<Gathered, CompletionError>> gather(const std::vector<IndexSource>& document_sources,
                                                                 const std::vector<IndexSource>& tool_sources,
                                                                 const std::vector<std::string>& tool_names,
                                                                 const ToolSet& tools,
                                                                 std::optional<std::string> retrieval);

}  // namespace agent_detail

template <CompletionModel M>
class Agent {
 public:
  M model;
  std::string preamble;
  std::vector<ContextDocument> static_context;
  std::vector<std::string> static_tools;
  std::vector<IndexSource> dynamic_context;
  std::vector<IndexSource> dynamic_tools;
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<JsonData> additional_params;
  ToolSet tools;

  // One turn's request builder (see the top of this file).
  boost::asio::awaitable<Result<CompletionRequestBuilder<M>, CompletionError>> completion(
      Message prompt, std::vector<Message> history) const {
    std::optional<std::string> retrieval = agent_detail::retrieval_text(prompt, history);
    CompletionRequestBuilder<M> builder(model, std::move(prompt));
    builder.preamble(preamble);
    builder.messages(std::move(history));
    builder.temperature(temperature);
    builder.max_tokens(max_tokens);
    builder.additional_params(additional_params);
    builder.documents(static_context);
    auto gathered = co_await agent_detail::gather(dynamic_context, dynamic_tools, static_tools, tools,
                                                  std::move(retrieval));
    if (!gathered) co_return std::move(gathered).error();
    builder.documents(std::move(gathered.value().documents));
    builder.tools(std::move(gathered.value().tools));
    co_return std::move(builder);
  }
};

template <CompletionModel M>
class AgentBuilder {
 public:
  explicit AgentBuilder(M model) : model_(std::move(model)) {}

  // Replaces any earlier preamble.
  AgentBuilder& preamble(std::string_view text) {
    preamble_ = std::string(text);
    return *this;
  }
  AgentBuilder& context(ContextDocument document) {
    context_.push_back(std::move(document));
    return *this;
  }
  // A tool offered in every request by name, and the tool itself when given.
  AgentBuilder& tool_name(std::string name) {
    tool_names_.push_back(std::move(name));
    return *this;
  }
  AgentBuilder& tool(std::unique_ptr<const ToolObject> tool) {
    tools_.add(std::move(tool));
    return *this;
  }
  AgentBuilder& dynamic_context(std::size_t count, std::unique_ptr<const VectorStoreIndexDyn> index) {
    dynamic_context_.push_back(IndexSource{count, std::move(index)});
    return *this;
  }
  AgentBuilder& dynamic_tools(std::size_t count, std::unique_ptr<const VectorStoreIndexDyn> index) {
    dynamic_tools_.push_back(IndexSource{count, std::move(index)});
    return *this;
  }
  AgentBuilder& temperature(double value) {
    temperature_ = value;
    return *this;
  }
  AgentBuilder& max_tokens(std::uint64_t value) {
    max_tokens_ = value;
    return *this;
  }
  AgentBuilder& additional_params(JsonData value) {
    additional_params_ = std::move(value);
    return *this;
  }

  // Moves everything into the agent; the builder is spent.
  Agent<M> build() {
    return Agent<M>{std::move(model_),
                    std::move(preamble_).value_or(std::string()),
                    std::move(context_),
                    std::move(tool_names_),
                    std::move(dynamic_context_),
                    std::move(dynamic_tools_),
                    temperature_,
                    max_tokens_,
                    std::move(additional_params_),
                    std::move(tools_)};
  }

 private:
  M model_;
  std::optional<std::string> preamble_;
  std::vector<ContextDocument> context_;
  std::vector<std::string> tool_names_;
  std::vector<IndexSource> dynamic_context_;
  std::vector<IndexSource> dynamic_tools_;
  std::optional<double> temperature_;
  std::optional<std::uint64_t> max_tokens_;
  std::optional<JsonData> additional_params_;
  ToolSet tools_;
};

}  // namespace llm
