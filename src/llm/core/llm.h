#pragma once
// The provider-neutral completion library: one conversation model (messages
// of text, reasoning, media, tool calls and tool results), one request and
// response per model call, tool sets, agents and the prompt loop that lets a
// model call tools turn by turn. Vendor clients live in src/llm/providers/.
//
//   one_or_many.h    OneOrMany (a list never empty) and its lenient readers
//   json_utils.h     merge, merge_inplace, stringified JSON, null_or_vec, string_or_vec
//   message.h        Message, UserContent, AssistantContent, ..., MessageError
//   request.h        CompletionRequest and its builder, CompletionResponse,
//                    ContextDocument, ToolDefinition, CompletionError, CompletionModel
//   tool.h           ToolSet, ToolType, ToolObject, ToolError, ToolSetError
//   vector_store.h   VectorStoreIndexDyn and its errors
//   agent.h          Agent, AgentBuilder and a turn's request assembly
//   prompt_request.h PromptRequest (the multi-turn loop) and PromptError
//   dyn_model.h      DynCompletionModel: any vendor behind one type
//
// Errors are values. Every operation that can fail returns Result<T, E>
// whose error is one of the closed error types below (CompletionError,
// PromptError, ToolSetError, ToolError, MessageError, VectorStoreError);
// nothing throws across the library's edge but std::bad_alloc. Each error
// displays as its variant's label, ": " and the detail, and a wrapping error
// puts its own label in front: a vendor failure inside a prompt reads
// "CompletionError: ProviderError: <the vendor's text>". Every error derives
// from DynError (display, debug form, underlying cause), so that one can be
// held type-erased where a variant holds "any error" (BoxedError).
//
// Operations that wait (a completion, a tool's definition and call, an index
// search, a prompt) are Boost.Asio awaitables; nothing here starts a thread
// or takes a lock, and the steps of one prompt run strictly one after another.
//
// Texts (display forms):
//   CompletionError   "HttpError: ", "JsonError: ", "RequestError: ", "ResponseError: ",
//                     "ProviderError: " + the detail
//   PromptError       "CompletionError: " + ..., "ToolCallError: " + ...,
//                     "MaxDepthError: (reached limit: N)"
//   ToolSetError      "ToolCallError: " + the ToolError, "ToolNotFoundError: " + name,
//                     "JsonError: " + ...
//   ToolError         "ToolCallError: " + the tool's error, "JsonError: " + ...
//   MessageError      "Message conversion error: " + ...
//   VectorStoreError  "Embedding error: ", "Json error: ", "Datastore error: ", "Missing Id: ",
//                     "HTTP request error: ", "External call to API returned an error. Error
//                     code: N Message: ..."
// Log lines (common/log) carry the field target=lorvic (or its module path,
// lorvic::agent::prompt_request, lorvic::agent::completion).

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace llm {

// A value or an error. Holds exactly one of them.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  // Only when ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  // Only when !ok().
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// The error of an operation that yields nothing on success.
struct Unit {};

// Any error of the library, and any error a caller hands it (a tool's own
// failure, a datastore's).
class DynError {
 public:
  virtual ~DynError() = default;
  // The display text.
  virtual std::string display() const = 0;
  // The diagnostic form: variant names with their payloads.
  virtual std::string debug() const = 0;
  // The error this one wraps, when it has one.
  virtual const DynError* source() const { return nullptr; }
};

// An owned, type-erased error. Errors are immutable, so copies share one.
class BoxedError {
 public:
  template <class E>
    requires std::derived_from<std::remove_cvref_t<E>, DynError>
  static BoxedError of(E&& error) {
    return BoxedError(std::make_shared<const std::remove_cvref_t<E>>(std::forward<E>(error)));
  }

  const DynError& get() const noexcept { return *error_; }
  std::string display() const { return error_->display(); }
  std::string debug() const { return error_->debug(); }
  // The held error itself: its cause is the held error's own (see source()
  // of the errors that hold a BoxedError).
  const DynError* held() const noexcept { return error_.get(); }
  // The held error as E, or null when it is another type.
  template <class E>
  const E* as() const noexcept {
    return dynamic_cast<const E*>(error_.get());
  }

 private:
  explicit BoxedError(std::shared_ptr<const DynError> error) : error_(std::move(error)) {}
  std::shared_ptr<const DynError> error_;
};

// An error that is its text: a vendor's refusal of settings, a tool's
// failure, a datastore's message.
class TextError final : public DynError {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  std::string display() const override { return message_; }
  std::string debug() const override;

 private:
  std::string message_;
};

// A JSON reader's or writer's failure, its message as the reader words it
// ("missing field `id` at line 1 column 2").
class JsonError final : public DynError {
 public:
  explicit JsonError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  std::string display() const override { return message_; }
  // Error("...")
  std::string debug() const override;

 private:
  std::string message_;
};

// An invariant the library establishes itself was found broken: prints
// `message` and aborts. No input reaches it.
[[noreturn]] void fatal(const char* message) noexcept;

// The diagnostic form of a text: in double quotes with backslash escapes.
std::string debug_quoted(std::string_view text);

}  // namespace llm
