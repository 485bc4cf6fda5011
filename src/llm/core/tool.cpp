/*
 * Gives the two tool error types their texts and sources, and keeps and runs tools by name. A call
 * looks up its entry, logs the arguments, awaits the tool and passes the output on, wrapping a
 * failure in a ToolSetError. Sources therefore unwind one layer at a time, from ToolSetError to
 * ToolError to the error the tool raised.
 */
#include "llm/core/tool.h"

#include "common/codec/json_text_writer.h"
#include "common/log/log.h"

namespace llm {

std::string ToolError::display() const {
  if (const BoxedError* own = call_error()) return "ToolCallError: " + own->display();
  return "JsonError: " + std::get<1>(value_).display();
}

std::string ToolError::debug() const {
  if (const BoxedError* own = call_error()) return "ToolCallError(" + own->debug() + ")";
  return "JsonError(" + std::get<1>(value_).debug() + ")";
}

// The box itself is skipped and the error inside it returned. The pointer refers to data this
// object owns, so it must not outlive it.
const DynError* ToolError::source() const {
  if (const BoxedError* own = call_error()) return own->held();
  return &std::get<1>(value_);
}

std::string ToolSetError::display() const {
  switch (value_.index()) {
    case 0: return "ToolCallError: " + std::get<0>(value_).display();
    case 1: return "ToolNotFoundError: " + std::get<1>(value_);
    default: return "JsonError: " + std::get<2>(value_).display();
  }
}

std::string ToolSetError::debug() const {
  switch (value_.index()) {
    case 0: return "ToolCallError(" + std::get<0>(value_).debug() + ")";
    case 1: return "ToolNotFoundError(" + debug_quoted(std::get<1>(value_)) + ")";
    default: return "JsonError(" + std::get<2>(value_).debug() + ")";
  }
}

const DynError* ToolSetError::source() const {
  switch (value_.index()) {
    case 0: return &std::get<0>(value_);
    case 1: return nullptr;
    default: return &std::get<2>(value_);
  }
}

boost::asio::awaitable<ToolDefinition> ToolType::definition(std::string prompt) const {
  return tool_->definition(std::move(prompt));
}

void ToolSet::add(std::unique_ptr<const ToolObject> tool, ToolType::Case which) {
  // The name is read before the tool is moved into its entry, so `tool` must not be null.
  // Replacing an entry destroys the old tool, so no call on it may still be running.
  std::string name = tool->name();
  tools_.insert_or_assign(std::move(name), ToolType(which, std::move(tool)));
}

const ToolType* ToolSet::get(std::string_view name) const {
  // The map is keyed by std::string, so a lookup builds a temporary string; an empty set skips
  // that.
  if (tools_.empty()) return nullptr;
  const auto found = tools_.find(std::string(name));
  return found == tools_.end() ? nullptr : &found->second;
}

// Both strings are taken by value so that they live in the coroutine across suspensions. The set
// itself is only referred to and must outlive the call.
boost::asio::awaitable<Result<std::string, ToolSetError>> ToolSet::call(std::string name, std::string args) const {
  const ToolType* entry = get(name);
  if (entry == nullptr) co_return ToolSetError::not_found(std::move(name));
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    // The argument text as one JSON string, not parsed first.
    std::string message = "Calling tool " + name + " with args:\n";
    quenlor::codec::append_json_string(message, args);
    quenlor::log::info(message, {{"target", "lorvic"}});
  }
  Result<std::string, ToolError> outcome = co_await entry->tool().call(std::move(args));
  // Whatever the tool reports is wrapped as a call error, even its own JsonError, which then reads
  // "ToolCallError: JsonError: ...".
  if (!outcome) co_return ToolSetError::call_error(std::move(outcome).error());
  co_return std::move(outcome).value();
}

}  // namespace llm
