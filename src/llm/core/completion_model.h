#pragma once
// The interface every vendor model implements, and the builder of the
// request a model is sent.
//
//   template <class M> concept CompletionModel: M is copyable (a cheap handle)
//   and has `using Response = R;` (the vendor's reply record) and
//     boost::asio::awaitable<Result<CompletionResponse<R>, CompletionError>>
//     completion(CompletionRequest request) const;
//
//   auto response = co_await CompletionRequestBuilder(model, prompt)
//                       .preamble("...").messages(history).tools(defs).send();
//
// send() builds the request (the history, then the prompt, as its chat
// history: never empty, always ending with the prompt) and hands it to a copy
// of the model; the model's result comes back unchanged. Building cannot fail.
//
// This header brings in Boost.Asio's awaitable.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "llm/core/request.h"

namespace llm {

template <class M>
concept CompletionModel = std::copy_constructible<M> && requires(const M& model, CompletionRequest request) {
  typename M::Response;
  {
    model.completion(std::move(request))
  } -> std::same_as<boost::asio::awaitable<Result<CompletionResponse<typename M::Response>, CompletionError>>>;
};

template <CompletionModel M>
class CompletionRequestBuilder {
 public:
  CompletionRequestBuilder(M model, Message prompt) : model_(std::move(model)), prompt_(std::move(prompt)) {}

  // Present from then on, an empty text too.
  CompletionRequestBuilder& preamble(std::string text) & {
    preamble_ = std::move(text);
    return *this;
  }
  CompletionRequestBuilder&& preamble(std::string text) && { return std::move(preamble(std::move(text))); }
  CompletionRequestBuilder& message(Message message) & {
    history_.push_back(std::move(message));
    return *this;
  }
  CompletionRequestBuilder& messages(std::vector<Message> messages) & {
    if (history_.empty()) {
      history_ = std::move(messages);
    } else {
      for (Message& m : messages) history_.push_back(std::move(m));
    }
    return *this;
  }
  CompletionRequestBuilder&& messages(std::vector<Message> messages) && {
    return std::move(this->messages(std::move(messages)));
  }
  CompletionRequestBuilder& documents(std::vector<ContextDocument> documents) & {
    for (ContextDocument& d : documents) documents_.push_back(std::move(d));
    return *this;
  }
  CompletionRequestBuilder&& documents(std::vector<ContextDocument> documents) && {
    return std::move(this->documents(std::move(documents)));
  }
  CompletionRequestBuilder& tools(std::vector<ToolDefinition> tools) & {
    for (ToolDefinition& t : tools) tools_.push_back(std::move(t));
    return *this;
  }
  CompletionRequestBuilder&& tools(std::vector<ToolDefinition> tools) && {
    return std::move(this->tools(std::move(tools)));
  }
  // The options below are set only when given.
  CompletionRequestBuilder& temperature(std::optional<double> value) & {
    if (value) temperature_ = value;
    return *this;
  }
  CompletionRequestBuilder& max_tokens(std::optional<std::uint64_t> value) & {
    if (value) max_tokens_ = value;
    return *this;
  }
  CompletionRequestBuilder& additional_params(std::optional<JsonData> value) & {
    if (value) additional_params_ = std::move(value);
    return *this;
  }

  const M& model() const noexcept { return model_; }

  // The request, the builder consumed.
  CompletionRequest build() && {
    history_.push_back(std::move(prompt_));
    return CompletionRequest{std::move(preamble_),
                             OneOrMany<Message>::of_non_empty(std::move(history_),
                                                              "There will always be atleast the prompt"),
                             std::move(documents_),
                             std::move(tools_),
                             temperature_,
                             max_tokens_,
                             std::move(additional_params_)};
  }

  // Builds the request and runs the model's completion on it.
  boost::asio::awaitable<Result<CompletionResponse<typename M::Response>, CompletionError>> send() && {
    M model = model_;
    return model_completion(std::move(model), std::move(*this).build());
  }

 private:
  // The frame owns the model copy and the request.
  static boost::asio::awaitable<Result<CompletionResponse<typename M::Response>, CompletionError>> model_completion(
      M model, CompletionRequest request) {
    co_return co_await model.completion(std::move(request));
  }

  M model_;
  Message prompt_;
  std::optional<std::string> preamble_;
  std::vector<Message> history_;
  std::vector<ContextDocument> documents_;
  std::vector<ToolDefinition> tools_;
  std::optional<double> temperature_;
  std::optional<std::uint64_t> max_tokens_;
  std::optional<JsonData> additional_params_;
};

}  // namespace llm
