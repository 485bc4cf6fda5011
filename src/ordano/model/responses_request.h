#pragma once
// One model request as the turn loop composes it (Prompt), the wire-level
// prompt both request forms read (ApiPrompt), and the Responses body with
// its headers.
//
//   get_full_instructions          the base text (override or family), with
//                                  the patch-tool instructions appended when
//                                  the family asks and no apply_patch tool
//                                  is offered
//   build_api_prompt               the input, shell outputs rewritten as
//                                  "Exit code: ...\nWall time: ... seconds\n
//                                  Output:\n..." when a freeform apply_patch
//                                  tool is offered
//   create_text_param_for_request  verbosity and the output schema's format
//   ResponsesRequestBuilder        model, instructions, input, tools,
//                                  tool_choice, parallel_tool_calls,
//                                  reasoning, store, stream, include,
//                                  prompt_cache_key, text; item ids for
//                                  stored Azure requests; the conversation
//                                  and sub-agent headers
//
// Errors: build() throws ApiError (Stream) "missing model for responses
// request", "missing instructions ...", "missing input ...".

#include <optional>
#include <string>
#include <vector>

#include "ordano/model/api_transport.h"
#include "ordano/model/model_family.h"
#include "ordano/model/providers.h"
#include "ordano/model/tool_definitions.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/records/response_item.h"
#include "ordano/records/session_source.h"

namespace ordano {

extern const std::string_view kApplyPatchToolInstructions;

struct Prompt {
  std::vector<ResponseItem> input;
  std::vector<ToolSpec> tools;
  bool parallel_tool_calls = false;
  std::optional<std::string> base_instructions_override;
  std::optional<ToolJson> output_schema;
  std::optional<RequestAuthContext> request_metadata;

  std::string get_full_instructions(const ModelFamily& family) const;
};

namespace api {

struct ApiPrompt {
  std::string instructions;
  std::vector<ResponseItem> input;
  std::vector<ToolJson> tools;
  bool parallel_tool_calls = false;
  std::optional<ToolJson> output_schema;
};

ApiPrompt build_api_prompt(const Prompt& prompt, std::string instructions, std::vector<ToolJson> tools);
std::optional<std::string> parse_structured_shell_output(std::string_view text);

struct Reasoning {
  std::optional<ReasoningEffort> effort;
  std::optional<ReasoningSummary> summary;
};

struct TextControls {
  std::optional<Verbosity> verbosity;
  std::optional<ToolJson> format_schema;  // written as a json_schema format
};

std::optional<TextControls> create_text_param_for_request(std::optional<Verbosity> verbosity,
                                                          const std::optional<ToolJson>& output_schema);

struct BuiltRequest {
  ToolJson body;
  HeaderList headers;
};

class ResponsesRequestBuilder {
 public:
  ResponsesRequestBuilder(std::optional<std::string> model, std::optional<std::string> instructions,
                          std::optional<std::vector<ResponseItem>> input)
      : model_(std::move(model)), instructions_(std::move(instructions)), input_(std::move(input)) {}

  ResponsesRequestBuilder& tools(std::vector<ToolJson> v) { tools_ = std::move(v); return *this; }
  ResponsesRequestBuilder& parallel_tool_calls(bool v) { parallel_ = v; return *this; }
  ResponsesRequestBuilder& reasoning(std::optional<Reasoning> v) { reasoning_ = std::move(v); return *this; }
  ResponsesRequestBuilder& include(std::vector<std::string> v) { include_ = std::move(v); return *this; }
  ResponsesRequestBuilder& prompt_cache_key(std::optional<std::string> v) { cache_key_ = std::move(v); return *this; }
  ResponsesRequestBuilder& text(std::optional<TextControls> v) { text_ = std::move(v); return *this; }
  ResponsesRequestBuilder& conversation(std::optional<std::string> v) { conversation_ = std::move(v); return *this; }
  ResponsesRequestBuilder& session_source(std::optional<SessionSource> v) { source_ = std::move(v); return *this; }
  ResponsesRequestBuilder& store_override(std::optional<bool> v) { store_override_ = v; return *this; }
  ResponsesRequestBuilder& extra_headers(HeaderList v) { headers_ = std::move(v); return *this; }

  BuiltRequest build(const ApiProvider& provider) const;

 private:
  std::optional<std::string> model_;
  std::optional<std::string> instructions_;
  std::optional<std::vector<ResponseItem>> input_;
  std::vector<ToolJson> tools_;
  bool parallel_ = false;
  std::optional<Reasoning> reasoning_;
  std::vector<std::string> include_;
  std::optional<std::string> cache_key_;
  std::optional<TextControls> text_;
  std::optional<std::string> conversation_;
  std::optional<SessionSource> source_;
  std::optional<bool> store_override_;
  HeaderList headers_;
};

}  // namespace api
}  // namespace ordano
