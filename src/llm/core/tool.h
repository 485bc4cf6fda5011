#pragma once
// The tools a model may call, kept by name.
//
//   ToolObject   what a tool implements: name(), definition(prompt) -> the
//                ToolDefinition offered to the model for that prompt, and
//                call(args) -> its output text or a ToolError (args: the
//                call's arguments as compact JSON text)
//   ToolType     one entry, Plain or Alternate; both forward alike
//   ToolSet      get(name) (exact, case-sensitive; an empty set looks nothing
//                up) and call(name, args): "Calling tool NAME with args:\n"
//                followed by the arguments as one quoted JSON string is logged
//                at info (target=lorvic) before a found tool runs; a missing
//                one is ToolNotFoundError, logged nowhere
//
// Agents are built with an empty set: add() exists for tests and developer
// programs. The set is only read once built, so prompts may share it.
//
// Errors: ToolError (a tool's own: ToolCallError holding its error, or
// JsonError) and ToolSetError (ToolCallError holding the ToolError,
// ToolNotFoundError holding the name, JsonError); texts in llm.h. A failing
// tool therefore reads "ToolCallError: ToolCallError: <its message>".
//
// This header brings in Boost.Asio's awaitable.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "llm/core/llm.h"
#include "llm/core/request.h"

namespace llm {

class ToolError final : public DynError {
 public:
  enum class Kind { ToolCallError, JsonError };
  static ToolError call_error(BoxedError error) { return ToolError(Value(std::in_place_index<0>, std::move(error))); }
  template <class E>
    requires std::derived_from<std::remove_cvref_t<E>, DynError>
  static ToolError call_error(E&& error) {
    return call_error(BoxedError::of(std::forward<E>(error)));
  }
  static ToolError json(JsonError error) { return ToolError(Value(std::in_place_index<1>, std::move(error))); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const BoxedError* call_error() const noexcept { return std::get_if<0>(&value_); }

  std::string display() const override;
  std::string debug() const override;
  const DynError* source() const override;

 private:
  using Value = std::variant<BoxedError, JsonError>;
  explicit ToolError(Value value) : value_(std::move(value)) {}
  Value value_;
};

class ToolSetError final : public DynError {
 public:
  enum class Kind { ToolCallError, ToolNotFoundError, JsonError };
  static ToolSetError call_error(ToolError error) { return ToolSetError(Value(std::in_place_index<0>, std::move(error))); }
  static ToolSetError not_found(std::string name) { return ToolSetError(Value(std::in_place_index<1>, std::move(name))); }
  static ToolSetError json(JsonError error) { return ToolSetError(Value(std::in_place_index<2>, std::move(error))); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const ToolError* tool_error() const noexcept { return std::get_if<0>(&value_); }
  const std::string* missing_name() const noexcept { return std::get_if<1>(&value_); }

  std::string display() const override;
  // ToolNotFoundError("name"), ToolCallError(ToolCallError(...))
  std::string debug() const override;
  // The ToolError, the JSON error; none for a missing tool.
  const DynError* source() const override;

 private:
  using Value = std::variant<ToolError, std::string, JsonError>;
  explicit ToolSetError(Value value) : value_(std::move(value)) {}
  Value value_;
};

class ToolObject {
 public:
  virtual ~ToolObject() = default;
  // The name the tool is kept and called under.
  virtual std::string name() const = 0;
  virtual boost::asio::awaitable<ToolDefinition> definition(std::string prompt) const = 0;
  virtual boost::asio::awaitable<Result<std::string, ToolError>> call(std::string args) const = 0;
};

class ToolType {
 public:
  enum class Case { Plain, Alternate };
  ToolType(Case which, std::unique_ptr<const ToolObject> tool) : case_(which), tool_(std::move(tool)) {}

  Case which() const noexcept { return case_; }
  const ToolObject& tool() const noexcept { return *tool_; }
  // What the held tool answers, whichever case this is.
  boost::asio::awaitable<ToolDefinition> definition(std::string prompt) const;

 private:
  Case case_;
  std::unique_ptr<const ToolObject> tool_;
};

class ToolSet {
 public:
  ToolSet() = default;
  ToolSet(ToolSet&&) noexcept = default;
  ToolSet& operator=(ToolSet&&) noexcept = default;

  // Keeps the tool under its name (replacing one of that name).
  void add(std::unique_ptr<const ToolObject> tool, ToolType::Case which = ToolType::Case::Plain);

  // The entry under exactly `name`, or null.
  const ToolType* get(std::string_view name) const;
  bool empty() const noexcept { return tools_.empty(); }

  // Runs the tool named `name` with `args`, one of its outcomes unchanged.
  boost::asio::awaitable<Result<std::string, ToolSetError>> call(std::string name, std::string args) const;

 private:
  std::unordered_map<std::string, ToolType> tools_;
};

}  // namespace llm
