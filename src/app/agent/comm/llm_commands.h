#pragma once
// The settings screens' commands for the application's own model
// providers:
//
//   setup_llm_config {"providerType","credentials":{...}}  -> null
//     The provider's record in AppState::llm_configs gets every given
//     credential (a name given again is replaced, others stay; model and
//     provider stay), logged "Updated <Provider> LLM config credentials.";
//     a provider without a record gets a new default one holding these
//     credentials, logged "Created and stored new LLM config for
//     <Provider>.". Lives until the application exits (nothing is written
//     to disk).
//   api_verify_key {"apiType","apiKey","baseUrl"?}          -> true
//     One prompt "hi" under the preamble "You are a helpful assistant." to
//     a small model of the vendor, with the key:
//       "zazero"     chat completions, "zuz-4o-mini"
//       "gemini"     generateContent, "gemini-2.0-flash-lite"
//       "anthropic"  messages (API version 2023-06-01), "claude-3-5-haiku-20241022"
//     (the Haiku model the client knows an output limit for; it refuses a
//     request without one for a model it does not know). The vendor is the
//     client's own endpoint, which its base URL setting replaces; `baseUrl`
//     is accepted and not used. `apiType` is compared exactly.
//
// Errors (AppError): "Unsupported or unknown provider type: '<text>'",
// "Unsupported API type", "API verification failed" (the vendor's own text
// goes to the log only).

namespace quenlor::app {

class CommandRegistry;

void bind_llm_commands(CommandRegistry& commands);

}  // namespace quenlor::app
