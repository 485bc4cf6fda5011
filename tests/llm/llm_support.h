/*
 * Stands in for models, tools and vector indexes with objects whose answers are fixed when they
 * are built, so a test can run the library without a network. Each double notes what it was asked
 * before it answers: the model keeps whole requests in its shared state, while tools and indexes
 * write lines to a ToolLog that the test may hold too. Their answers are Asio awaitables, which
 * start suspended, so nothing is noted until one is driven, from a plain test body by run().
 * Mutexes guard the model's state and the log's entries.
 */
#pragma once
// Fixtures of the completion library's tests: a scripted completion model
// that keeps every request it is sent, tools that answer, echo or fail and
// count their calls, and a document index with fixed answers.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/run_blocking.h"
#include "common/codec/json_value_codec.h"
#include "llm/core/completion_model.h"
#include "llm/core/tool.h"
#include "llm/core/vector_store.h"

namespace llm_test {

using llm::CompletionError;
using llm::CompletionRequest;
using llm::Result;

inline llm::JsonData json(std::string_view text) { return llm::JsonData::parse(text); }

// An answer of the given items, or an error.
using ScriptedReply = Result<llm::CompletionResponse<std::string>, CompletionError>;

// The list must not be empty, since of_non_empty is given it as a list that has items. The second
// member, "raw", fills the response's std::string part.
inline ScriptedReply answer(std::vector<llm::AssistantContent> items) {
  return llm::CompletionResponse<std::string>{
      llm::OneOrMany<llm::AssistantContent>::of_non_empty(std::move(items), "a scripted answer has items"), "raw"};
}

inline llm::AssistantContent call(std::string id, std::string name, std::string_view arguments = "{}") {
  return llm::AssistantContent::tool_call(std::move(id), std::move(name), json(arguments));
}

// Answers with its replies in order, the last one repeating.
class ScriptedModel {
 public:
  using Response = std::string;

  // Pass at least one reply: with none, size() - 1 wraps to the largest size_t and at() throws on
  // the first completion.
  explicit ScriptedModel(std::vector<ScriptedReply> replies) : state_(std::make_shared<State>()) {
    state_->replies = std::move(replies);
  }

  boost::asio::awaitable<ScriptedReply> completion(CompletionRequest request) const {
    // The lock is held to the end of the coroutine, which is sound because there is no co_await
    // that could suspend while holding it.
    std::lock_guard held(state_->mutex);
    state_->requests.push_back(std::move(request));
    const std::size_t n = state_->next++;
    // With two replies, calls 0, 1 and 2 read positions 0, 1 and 1.
    co_return state_->replies.at(std::min(n, state_->replies.size() - 1));
  }

  // Returns a copy taken under the lock, so a test can inspect it while completions go on.
  std::vector<CompletionRequest> requests() const {
    std::lock_guard held(state_->mutex);
    return state_->requests;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<ScriptedReply> replies;
    std::vector<CompletionRequest> requests;
    std::size_t next = 0;
  };
  // Copies of the model share this state, so a test can hand one copy away and read the requests
  // from its own. The pointer also lets the const completion() change it.
  std::shared_ptr<State> state_;
};
// Makes a mismatch with the concept fail here instead of deep inside a template that uses the
// model.
static_assert(llm::CompletionModel<ScriptedModel>);

// What each tool was asked: its definition prompts and call arguments.
struct ToolLog {
  std::mutex mutex;
  std::vector<std::string> entries;  // "define NAME PROMPT", "call NAME ARGS"
  void add(std::string entry) {
    std::lock_guard held(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> all() {
    std::lock_guard held(mutex);
    return entries;
  }
};

class TestTool final : public llm::ToolObject {
 public:
  enum class Answer { Output, Echo, Fail };
  TestTool(std::string name, Answer answer, std::string text, std::shared_ptr<ToolLog> log)
      : name_(std::move(name)), answer_(answer), text_(std::move(text)), log_(std::move(log)) {}

  std::string name() const override { return name_; }
  boost::asio::awaitable<llm::ToolDefinition> definition(std::string prompt) const override {
    log_->add("define " + name_ + " " + prompt);
    co_return llm::ToolDefinition{name_, "about " + prompt, json(R"({"type":"object","properties":{}})")};
  }
  boost::asio::awaitable<Result<std::string, llm::ToolError>> call(std::string args) const override {
    log_->add("call " + name_ + " " + args);
    // Fail puts the text in a TextError inside a ToolError, which gives error tests a chain of
    // known depth to walk.
    switch (answer_) {
      case Answer::Output: co_return text_;
      case Answer::Echo: co_return args;
      case Answer::Fail: co_return llm::ToolError::call_error(llm::TextError(text_));
    }
    // Reached only if answer_ holds none of the enumerators; without it the coroutine could run
    // off its end with no result.
    co_return text_;
  }

 private:
  std::string name_;
  Answer answer_;
  std::string text_;
  std::shared_ptr<ToolLog> log_;
};

// Fixed search results, or a fixed failure; records its queries.
class FixedIndex final : public llm::VectorStoreIndexDyn {
 public:
  // The log must not be null, as both searches write to it before anything else. Leaving it out
  // gives the index a private one.
  explicit FixedIndex(std::vector<llm::ScoredDocument> documents, std::vector<llm::ScoredId> ids = {},
                      std::optional<llm::VectorStoreError> failure = std::nullopt,
                      std::shared_ptr<ToolLog> log = std::make_shared<ToolLog>())
      : documents_(std::move(documents)), ids_(std::move(ids)), failure_(std::move(failure)), log_(std::move(log)) {}

  boost::asio::awaitable<Result<std::vector<llm::ScoredDocument>, llm::VectorStoreError>> top_documents(
      std::string query, std::size_t count) const override {
    log_->add("documents " + query + " " + std::to_string(count));
    // A set failure wins over the stored results. The count is only logged: asking for 1 still
    // returns the whole list.
    if (failure_) co_return *failure_;
    co_return documents_;
  }
  boost::asio::awaitable<Result<std::vector<llm::ScoredId>, llm::VectorStoreError>> top_ids(
      std::string query, std::size_t count) const override {
    log_->add("ids " + query + " " + std::to_string(count));
    if (failure_) co_return *failure_;
    co_return ids_;
  }

 private:
  std::vector<llm::ScoredDocument> documents_;
  std::vector<llm::ScoredId> ids_;
  std::optional<llm::VectorStoreError> failure_;
  std::shared_ptr<ToolLog> log_;
};

template <class T>
T run(boost::asio::awaitable<T> task) {
  return quenlor::async::run_blocking(std::move(task));
}

}  // namespace llm_test
