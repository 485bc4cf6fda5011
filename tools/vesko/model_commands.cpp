// vesko body | complete | reply | prompt: one vendor's model, named by
// --provider, as its request, one completion, the reading of a reply, and a
// prompt to an agent over it. See docs/vesko.md.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/async/run_blocking.h"
#include "common/http/url.h"
#include "edge.h"
#include "llm/core/prompt_request.h"
#include "llm/providers/registry.h"
#include "neutral_form.h"
#include "spec_tools.h"

namespace vesko_tool {
namespace {

// The flags that only some vendors take.
#define VENDOR_FLAGS "[--account-id ID] [--api-version V] [--beta NAME]... [--referer URL] [--title T] [--project P] [--location L] [--email ADDR] [--token-env VAR]"

constexpr const char* kBodyUsage =
    "vesko body --provider P --model M [--base-url URL] [--api-key-env VAR] " VENDOR_FLAGS " [--request FILE]";
constexpr const char* kCompleteUsage =
    "vesko complete --provider P --model M [--base-url URL] [--api-key-env VAR] [--timeout-ms N] " VENDOR_FLAGS
    " [--request FILE]";
constexpr const char* kReplyUsage =
    "vesko reply --provider P --model M " VENDOR_FLAGS " [--status N]    (stdin: a reply body)";
constexpr const char* kPromptUsage =
    "vesko prompt --provider P --model M [--base-url URL] [--api-key-env VAR] [--timeout-ms N] " VENDOR_FLAGS
    " [--preamble T] [--max-depth N] [--history FILE] [--tools FILE] [--tool-name N]... PROMPT";
#undef VENDOR_FLAGS

const std::set<std::string> kModelFlags = {"--provider", "--model",       "--base-url", "--api-key-env", "--timeout-ms",
                                           "--account-id", "--api-version", "--referer",  "--title",
                                           "--project",    "--location",    "--email",    "--token-env"};
const std::set<std::string> kVendorLists = {"--beta"};

std::set<std::string> with(std::set<std::string> flags, std::initializer_list<std::string> more) {
  flags.insert(more);
  return flags;
}

// The model a command talks to, made from its flags.
struct ModelSetup {
  const char* command;
  const char* usage;
  bool needs_key;
  bool sends;  // makes requests (not only reads replies)
};

// The vendor settings and the flags that give them.
struct VendorFlag {
  llm::ProviderSetting setting;
  const char* flag;
};
constexpr VendorFlag kVendorFlags[] = {
    {llm::ProviderSetting::AccountId, "--account-id"}, {llm::ProviderSetting::ApiVersion, "--api-version"},
    {llm::ProviderSetting::Betas, "--beta"},           {llm::ProviderSetting::Referer, "--referer"},
    {llm::ProviderSetting::Title, "--title"},          {llm::ProviderSetting::Project, "--project"},
    {llm::ProviderSetting::Location, "--location"},    {llm::ProviderSetting::Email, "--email"},
};

bool names(std::span<const llm::ProviderSetting> settings, llm::ProviderSetting setting) {
  return std::find(settings.begin(), settings.end(), setting) != settings.end();
}

// The usage error's message for a vendor flag the provider does not take,
// or one it needs and was not given.
std::optional<std::string> vendor_flag_misuse(const llm::ProviderEntry& entry, const Flags& flags, bool sends) {
  for (const VendorFlag& v : kVendorFlags) {
    const bool given = flags.get(v.flag) != nullptr || !flags.all(v.flag).empty();
    if (given && !names(entry.takes, v.setting)) {
      std::string takers;
      for (const auto& p : llm::providers()) {
        if (names(p.takes, v.setting)) takers += (takers.empty() ? "" : ", ") + std::string(p.name);
      }
      return std::string(v.flag) + " is not a setting of " + std::string(entry.name) + " (only of " + takers + ")";
    }
    if (!given && sends && names(entry.required, v.setting)) {
      return "--provider " + std::string(entry.name) + " needs " + v.flag;
    }
  }
  return std::nullopt;
}

// The model, or the exit code of the failure already printed.
std::optional<llm::DynCompletionModel> make_model(const ModelSetup& setup, const Flags& flags, int& exit_code) {
  const std::string* provider = flags.get("--provider");
  const std::string* model = flags.get("--model");
  if (provider == nullptr || model == nullptr) {
    exit_code = usage_error(setup.command, "--provider and --model are required", setup.usage);
    return std::nullopt;
  }
  const llm::ProviderEntry* entry = llm::find_provider(*provider);
  if (entry == nullptr) {
    std::string known;
    for (const auto& p : llm::providers()) known += (known.empty() ? "" : ", ") + std::string(p.name);
    exit_code = usage_error(setup.command, "unknown provider '" + *provider + "' (known: " + known + ")", setup.usage);
    return std::nullopt;
  }
  if (auto misuse = vendor_flag_misuse(*entry, flags, setup.sends)) {
    exit_code = usage_error(setup.command, *misuse, setup.usage);
    return std::nullopt;
  }
  llm::ProviderSettings settings;
  settings.model = *model;
  if (const std::string* base = flags.get("--base-url")) settings.base_url = *base;
  if (const std::string* account = flags.get("--account-id")) settings.account_id = *account;
  if (const std::string* version = flags.get("--api-version")) settings.api_version = *version;
  settings.betas = flags.all("--beta");
  if (const std::string* referer = flags.get("--referer")) settings.referer = *referer;
  if (const std::string* title = flags.get("--title")) settings.title = *title;
  if (const std::string* project = flags.get("--project")) settings.project = *project;
  if (const std::string* location = flags.get("--location")) settings.location = *location;
  if (const std::string* email = flags.get("--email")) settings.email = *email;
  if (const std::string* timeout = flags.get("--timeout-ms")) {
    const auto ms = parse_count(*timeout);
    if (!ms || *ms == 0) {
      exit_code = usage_error(setup.command, "--timeout-ms takes a positive number of milliseconds", setup.usage);
      return std::nullopt;
    }
    settings.request_timeout = std::chrono::milliseconds(*ms);
  }
  // Vertex AI and Vesko take an access token; --token-env names its
  // variable as --api-key-env does a key's. Vesko's is the signed-in user's.
  const std::string* variable = flags.get("--token-env");
  if (variable == nullptr) variable = flags.get("--api-key-env");
  const std::string key_variable = variable != nullptr ? *variable
                                   : entry->name == "vesko" ? std::string("QUENLOR_ACCESS_TOKEN")
                                                            : std::string("VESKO_API_KEY");
  if (const char* key = std::getenv(key_variable.c_str())) {
    settings.api_key = key;
  } else if (setup.needs_key) {
    exit_code = fail(setup.command, "InputError", "the API key variable " + key_variable + " is not set");
    return std::nullopt;
  }
  auto made = entry->make(settings);
  if (!made) {
    exit_code = fail(setup.command, made.error().kind_name(), made.error().display());
    return std::nullopt;
  }
  return std::move(made).value();
}

// The request of --request FILE or standard input.
std::optional<llm::CompletionRequest> request_of(const char* command, const Flags& flags, int& exit_code) {
  std::string text;
  if (auto failure = read_input(flags.get("--request"), text)) {
    exit_code = fail(command, "InputError", *failure);
    return std::nullopt;
  }
  try {
    return read_request(text);
  } catch (const quenlor::codec::CodecError& error) {
    exit_code = fail(command, "InputError", "request: " + error.message());
    return std::nullopt;
  }
}

int print_response(const char* command, const llm::DynCompletionModel::Reply& reply) {
  if (!reply) return fail(command, reply.error().kind_name(), reply.error().display());
  JsonValue out = JsonValue::object();
  out["choice"] = items_json(reply.value().choice);
  out["raw"] = reply.value().raw_response.value();
  print_json_line(out);
  return 0;
}

}  // namespace

int run_body_command(const std::vector<std::string>& args) {
  Flags flags;
  if (auto bad = parse_flags(args, with(kModelFlags, {"--request"}), kVendorLists, flags)) {
    return usage_error("body", *bad, kBodyUsage);
  }
  if (!flags.positional.empty()) return usage_error("body", "no positional argument is taken", kBodyUsage);
  int exit_code = 0;
  auto model = make_model({"body", kBodyUsage, false, true}, flags, exit_code);
  if (!model) return exit_code;
  auto request = request_of("body", flags, exit_code);
  if (!request) return exit_code;
  auto wire = model->wire_request(std::move(*request));
  if (!wire) return fail("body", wire.error().kind_name(), wire.error().display());
  JsonValue out = JsonValue::object();
  out["method"] = wire.value().method;
  out["url"] = wire.value().url;
  // The query as the URL will carry it, a credential (Gemini's key) as "***".
  char separator = '?';
  for (const llm::WireHeader& pair : wire.value().query) {
    out["url"] = out["url"].get<std::string>() + separator + pair.name + "=" +
                 (pair.sensitive ? std::string("***") : quenlor::http::encode_query_component(pair.value));
    separator = '&';
  }
  out["headers"] = JsonValue::object();
  for (const llm::WireHeader& header : wire.value().headers) out["headers"][header.name] = header.sensitive ? "***" : header.value;
  out["body"] = JsonValue::parse(wire.value().body);
  print_json_line(out);
  return 0;
}

int run_complete_command(const std::vector<std::string>& args) {
  Flags flags;
  if (auto bad = parse_flags(args, with(kModelFlags, {"--request"}), kVendorLists, flags)) {
    return usage_error("complete", *bad, kCompleteUsage);
  }
  if (!flags.positional.empty()) return usage_error("complete", "no positional argument is taken", kCompleteUsage);
  int exit_code = 0;
  auto model = make_model({"complete", kCompleteUsage, true, true}, flags, exit_code);
  if (!model) return exit_code;
  auto request = request_of("complete", flags, exit_code);
  if (!request) return exit_code;
  return print_response("complete", quenlor::async::run_blocking(model->completion(std::move(*request))));
}

int run_reply_command(const std::vector<std::string>& args) {
  Flags flags;
  if (auto bad = parse_flags(args, {"--provider", "--model", "--status", "--account-id", "--api-version", "--referer", "--title",
                                    "--project", "--location", "--email"},
                             kVendorLists, flags)) {
    return usage_error("reply", *bad, kReplyUsage);
  }
  if (!flags.positional.empty()) return usage_error("reply", "no positional argument is taken", kReplyUsage);
  int status = 200;
  if (const std::string* given = flags.get("--status")) {
    const auto parsed = parse_count(*given);
    if (!parsed || *parsed < 100 || *parsed > 999) return usage_error("reply", "--status takes an HTTP status", kReplyUsage);
    status = static_cast<int>(*parsed);
  }
  int exit_code = 0;
  auto model = make_model({"reply", kReplyUsage, false, false}, flags, exit_code);
  if (!model) return exit_code;
  std::string body;
  if (auto failure = read_input(nullptr, body)) return fail("reply", "InputError", *failure);
  return print_response("reply", model->read_reply(status, std::move(body)));
}

int run_prompt_command(const std::vector<std::string>& args) {
  Flags flags;
  if (auto bad = parse_flags(args, with(kModelFlags, {"--preamble", "--max-depth", "--history", "--tools"}),
                             with(kVendorLists, {"--tool-name"}), flags)) {
    return usage_error("prompt", *bad, kPromptUsage);
  }
  if (flags.positional.size() != 1) return usage_error("prompt", "give the prompt as one argument", kPromptUsage);
  std::size_t max_depth = 0;
  if (const std::string* given = flags.get("--max-depth")) {
    const auto parsed = parse_count(*given);
    if (!parsed) return usage_error("prompt", "--max-depth takes a count", kPromptUsage);
    max_depth = static_cast<std::size_t>(*parsed);
  }
  int exit_code = 0;
  auto model = make_model({"prompt", kPromptUsage, true, true}, flags, exit_code);
  if (!model) return exit_code;

  llm::AgentBuilder builder(std::move(*model));
  if (const std::string* preamble = flags.get("--preamble")) builder.preamble(*preamble);
  for (const std::string& name : flags.all("--tool-name")) builder.tool_name(name);
  std::optional<std::vector<llm::Message>> history;
  try {
    if (const std::string* path = flags.get("--tools")) {
      std::string text;
      if (auto failure = read_input(path, text)) return fail("prompt", "InputError", *failure);
      for (auto& tool : read_spec_tools(text)) builder.tool(std::move(tool));
    }
    if (const std::string* path = flags.get("--history")) {
      std::string text;
      if (auto failure = read_input(path, text)) return fail("prompt", "InputError", *failure);
      history = read_history(text);
    }
  } catch (const quenlor::codec::CodecError& error) {
    return fail("prompt", "InputError", error.message());
  }
  const auto agent = builder.build();
  llm::PromptRequest request(agent, flags.positional.front());
  request.multi_turn(max_depth);
  if (history) request.with_history(*history);
  auto answer = quenlor::async::run_blocking(std::move(request).send());

  JsonValue beside = JsonValue::object();
  if (history) beside["history"] = messages_json(*history);
  if (!answer) {
    const llm::PromptError& error = answer.error();
    JsonValue extra = JsonValue::object();
    if (const auto* depth = error.max_depth_error()) {
      extra["max_depth"] = depth->max_depth;
      extra["chat_history"] = messages_json(depth->chat_history);
      extra["prompt"] = message_json(depth->prompt);
    }
    return fail("prompt", error.kind_name(), error.display(), std::move(extra), &beside);
  }
  JsonValue out = JsonValue::object();
  out["answer"] = answer.value();
  for (auto& [key, value] : beside.items()) out[key] = std::move(value);
  print_json_line(out);
  return 0;
}

}  // namespace vesko_tool
