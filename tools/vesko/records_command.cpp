// vesko records kinds: the record kinds, [{"kind","record"}, ...].
// vesko records canon KIND: one value of KIND read from JSON text on standard
// input and written again: the canonical form of what a vendor may send, or
// of a record an evolution run saves.
// Records that are only ever read print the fields they read. A new kind is
// one row of kKinds.
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "edge.h"
#include "llm/providers/anthropic/records.h"
#include "llm/providers/cloudflare/records.h"
#include "llm/providers/deepseek/records.h"
#include "llm/providers/gemini/records.h"
#include "llm/providers/openrouter/records.h"
#include "llm/providers/vesko/records.h"
#include "llm/providers/zazero/records.h"
#include "vesko/evolution/config.h"
#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/database/program_database.h"
#include "vesko/evolution/traits.h"

namespace vesko_tool {
namespace {

constexpr const char* kRecordsUsage = "vesko records kinds | canon KIND    (canon: one JSON value on stdin)";

// One row of the table that both subcommands use. The function pointer hides the record's C++
// type: the rows' functions share one signature, so a kind chosen at run time needs no switch over
// types. The views point at string literals, which last as long as the program.
struct RecordKind {
  std::string_view name;
  std::string_view record;
  // Gets the raw input text and returns the JSON to print, to which the caller adds the newline. A
  // text that does not read leaves as an exception, not as a special return value.
  std::string (*canon)(std::string_view input);
};

// The output is built from the T alone and never from the input text. Each &canon_of<...> in the
// table instantiates this for its own T, so a type the codec cannot both read and write stops the
// build rather than the command.
template <class T>
std::string canon_of(std::string_view input) {
  return quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(input));
}

// The form a Vesko reply reads as, {"Enhanced": ...}, {"Gemini": ...},
// {"ZazeRO": ...} or {"Raw": "..."}.
std::string vesko_reply_canon(std::string_view input) {
  // Reading goes through read_completion_response instead of read_json_text<T>, so this kind has a
  // function of its own where the other rows use canon_of.
  return quenlor::codec::to_json_text(llm::vesko::read_completion_response(input));
}

// Names are compared exactly, letter case included, and have to stay distinct: the lookup below
// runs on after a match, so of two rows with one name the later would win without a word.
constexpr RecordKind kKinds[] = {
    {"zazero-message", "ZazeRO Message", &canon_of<llm::zazero::Message>},
    {"zazero-tool-call", "ZazeRO ToolCall", &canon_of<llm::zazero::ToolCall>},
    {"zazero-reply", "ZazeRO ApiResponse", &canon_of<llm::zazero::ApiResponse>},
    {"deepseek-message", "DeepSeek Message", &canon_of<llm::deepseek::Message>},
    {"deepseek-reply", "DeepSeek ApiResponse", &canon_of<llm::deepseek::ApiResponse>},
    {"openrouter-reply", "OpenRouter ApiResponse", &canon_of<llm::openrouter::ApiResponse>},
    {"cloudflare-envelope", "Cloudflare ApiResponse", &canon_of<llm::cloudflare::ApiResponse>},
    {"anthropic-content", "Anthropic Content", &canon_of<llm::anthropic::Content>},
    {"anthropic-reply", "Anthropic ApiResponse", &canon_of<llm::anthropic::ApiResponse>},
    {"gemini-content", "Gemini Content", &canon_of<llm::gemini::Content>},
    {"gemini-part", "Gemini Part", &canon_of<llm::gemini::Part>},
    {"gemini-reply", "Gemini GenerateContentResponse", &canon_of<llm::gemini::GenerateContentResponse>},
    {"gemini-schema", "Gemini Schema", &canon_of<llm::gemini::Schema>},
    {"gemini-generation-config", "Gemini GenerationConfig", &canon_of<llm::gemini::GenerationConfig>},
    {"vesko-reply", "VeskoCompletionResponse", &vesko_reply_canon},
    {"assistant-content", "AssistantContent", &canon_of<llm::AssistantContent>},
    {"image-detail", "ImageDetail", &canon_of<llm::ImageDetail>},
    {"audio-media-type", "AudioMediaType", &canon_of<llm::AudioMediaType>},
    {"evaluation-metrics", "EvaluationMetrics", &canon_of<vesko::evolution::traits::EvaluationMetrics>},
    {"content-patch", "ContentPatch", &canon_of<vesko::evolution::traits::ContentPatch>},
    {"attempt-record", "AttemptRecord", &canon_of<vesko::evolution::traits::AttemptRecord>},
    {"evolution-config", "EvolutionConfig", &canon_of<vesko::evolution::config::EvolutionConfig>},
    {"program-entry", "ProgramEntry",
     &canon_of<vesko::evolution::database::ProgramEntry<vesko::evolution::content::EvolveBlockScript>>},
};

}  // namespace

int run_records_command(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "kinds") {
    JsonValue out = JsonValue::array();
    // Rows come out in table order, so moving a row of kKinds changes what this subcommand prints.
    for (const RecordKind& kind : kKinds) {
      JsonValue row = JsonValue::object();
      row["kind"] = std::string(kind.name);
      row["record"] = std::string(kind.record);
      out.push_back(std::move(row));
    }
    print_json_line(out);
    return 0;
  }
  // Wrong counts for either subcommand end here too: "kinds x" has two arguments but does not
  // start with "canon", and "canon" alone has only one.
  if (args.size() != 2 || args[0] != "canon") return usage_error("records", "records kinds | records canon KIND", kRecordsUsage);
  const RecordKind* kind = nullptr;
  for (const RecordKind& k : kKinds) {
    if (k.name == args[1]) kind = &k;
  }
  // The kind is settled before standard input is read, so a mistyped name is reported at once
  // instead of after the user has supplied a whole document.
  if (kind == nullptr) {
    return usage_error("records canon", "unknown kind '" + args[1] + "' (vesko records kinds lists them)", kRecordsUsage);
  }
  std::string input;
  // A value returned here is the failure's text; an empty optional means that input now holds what
  // was read.
  if (auto failure = read_input(nullptr, input)) return fail("records canon", "InputError", *failure);
  std::string canonical;
  try {
    // The whole result is built before anything is written, so input that does not read leaves
    // standard output empty and only the error is reported.
    canonical = kind->canon(input);
  } catch (const quenlor::codec::CodecError& error) {
    return fail("records canon", "JsonError", error.message());
  }
  std::string line = canonical + "\n";
  // Text and newline go out in one call, written by length rather than as a C string.
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace vesko_tool
