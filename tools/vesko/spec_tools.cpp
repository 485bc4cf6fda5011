/*
 * Builds tools with scripted answers from a JSON array. Each element is read into a ToolSpec,
 * checked for exactly one kind of answer and moved into a SpecTool, which keeps it unchanged for
 * its lifetime. Both coroutines work from that stored spec, so a call depends only on the spec and
 * its own arguments and leaves nothing behind for the next one.
 */
#include "spec_tools.h"

#include <optional>
#include <string>

#include "common/codec/record.h"

namespace vesko_tool {
namespace {

using quenlor::codec::JsonData;

struct ToolSpec {
  std::string name;
  std::string description;
  // A spec without "parameters" gets this schema, an object with no properties, so a definition
  // still has a schema to show.
  JsonData parameters = JsonData::parse(R"({"type":"object","properties":{}})");
  std::optional<std::string> output;
  std::optional<bool> echo;
  std::optional<std::string> error;
  QUENLOR_RECORD(ToolSpec, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description").with_default(),
                 QUENLOR_FIELD(parameters, "parameters").with_default(), QUENLOR_FIELD(output, "output"),
                 QUENLOR_FIELD(echo, "echo"), QUENLOR_FIELD(error, "error"))
};

class SpecTool final : public llm::ToolObject {
 public:
  explicit SpecTool(ToolSpec spec) : spec_(std::move(spec)) {}

  std::string name() const override { return spec_.name; }

  // The prompt is taken by value so that the coroutine's frame owns it, however long the caller's
  // string lives.
  boost::asio::awaitable<llm::ToolDefinition> definition(std::string prompt) const override {
    std::string description = spec_.description;
    static constexpr std::string_view kPlace = "{prompt}";
    // The search resumes after the inserted text, so a prompt that itself contains "{prompt}" is
    // not expanded again. With "Ask {prompt}" and that very prompt, the replacement is at 4, the
    // next search starts at 12, and the loop ends.
    for (std::size_t at = description.find(kPlace); at != std::string::npos;
         at = description.find(kPlace, at + prompt.size())) {
      description.replace(at, kPlace.size(), prompt);
    }
    co_return llm::ToolDefinition{spec_.name, std::move(description), spec_.parameters};
  }

  boost::asio::awaitable<llm::Result<std::string, llm::ToolError>> call(std::string args) const override {
    // The failure is returned as the result's error, not thrown.
    if (spec_.error) co_return llm::ToolError::call_error(llm::TextError(*spec_.error));
    if (spec_.echo.value_or(false)) co_return args;
    co_return spec_.output.value_or(std::string());
  }

 private:
  ToolSpec spec_;
};

}  // namespace

std::vector<std::unique_ptr<const llm::ToolObject>> read_spec_tools(std::string_view json_text) {
  std::vector<ToolSpec> specs = quenlor::codec::read_json_text<std::vector<ToolSpec>>(json_text);
  std::vector<std::unique_ptr<const llm::ToolObject>> out;
  for (ToolSpec& spec : specs) {
    // "echo": false counts as no answer, while an empty "output" or "error" text counts as one.
    const int answers = (spec.output ? 1 : 0) + (spec.echo.value_or(false) ? 1 : 0) + (spec.error ? 1 : 0);
    if (answers != 1) {
      throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Json,
                                       "tool `" + spec.name + "`: give exactly one of \"output\", \"echo\": true or \"error\"");
    }
    // The spec is moved from here, so the check and its message, which needs the name, have to
    // come first.
    out.push_back(std::make_unique<SpecTool>(std::move(spec)));
  }
  return out;
}

}  // namespace vesko_tool
