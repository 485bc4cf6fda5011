// The generateContent clients (Gemini and Vertex AI): the body and its
// generation settings, the schema conversion, the conversion of neutral
// content with its refusals, the reply records and their conversion, and
// both clients against the fake model API.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "llm/providers/gemini/client.h"
#include "llm/providers/gemini/conversion.h"
#include "llm/providers/registry.h"
#include "llm/providers/vertexai/client.h"
#include "provider_cases.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"

namespace gemini_test {

namespace gm = llm::gemini;
namespace vx = llm::vertexai;
using namespace provider_cases;
using provider_cases::assistant, provider_cases::call, provider_cases::prompt, provider_cases::request,
    provider_cases::result, provider_cases::result_text, provider_cases::text, provider_cases::user;
using llm::ContentFormat;
using nlohmann::json;

// Builds the Gemini body without a client or server and folds success and failure into one string,
// so a test can compare a refusal the same way as a written body. The request is taken by value
// because create_request_body consumes it.
std::string body(CompletionRequest r) {
  auto made = gm::create_request_body(std::move(r));
  return made ? quenlor::codec::to_json_text(made.value()) : "error: " + made.error().display();
}
// Sends the given parameters through a whole request body and returns just its generationConfig.
// The optional temperature goes on the request itself, which lets a test set it against a
// temperature inside the parameters.
std::string generation(std::string_view params, std::optional<double> temperature = std::nullopt) {
  CompletionRequest r = prompt("hi");
  r.additional_params = json_of(params);
  r.temperature = temperature;
  const std::string all = body(std::move(r));
  // A refused body is not JSON, so it has to be returned before the parse below, which would throw
  // on it and hide the message.
  if (all.starts_with("error: ")) return all;
  // ordered_json keeps the keys as they were written. The default json type sorts them, and the
  // order checks in the callers would then prove nothing.
  return nlohmann::ordered_json::parse(all)["generationConfig"].dump();
}
// Runs the schema conversion alone, outside a request body. The input must itself be valid JSON,
// since its parsed value is unwrapped without a check; a refusal by the conversion comes back as
// error text.
std::string schema(std::string_view input) {
  auto out = gm::schema_from_json(json_of(input).value());
  return out ? out.value().text() : "error: " + out.error().display();
}
llm::ToolDefinition tool_with(std::string_view parameters) { return {"f", "d", json_of(parameters)}; }

TEST(GeminiBody, KeysComeInTheirOrderEveryOneWritten) {
  // The whole text is compared, so key order counts as well as content. Unset parts are still
  // written, but in different forms: tools is an empty array, generationConfig an empty object,
  // toolConfig and safetySettings are null. The system prompt goes into systemInstruction with the
  // role "model" and not into contents.
  EXPECT_EQ(body(prompt("hi", "You are a helpful assistant.")),
            R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"tools":[],"toolConfig":null,"generationConfig":{},)"
            R"("safetySettings":null,"systemInstruction":{"parts":[{"text":"You are a helpful assistant."}],"role":"model"}})");
  CompletionRequest documents = prompt("hi");
  documents.documents.push_back({"d1", "secret text", {}});
  const std::string plain = body(std::move(documents));
  // Without a system prompt the key stays and holds null. It is the last key of the body, so
  // checking the end of the text is enough.
  EXPECT_TRUE(plain.ends_with(R"("systemInstruction":null})")) << plain;
  EXPECT_EQ(plain.find("secret"), std::string::npos) << "documents are not sent";
}

TEST(GeminiBody, TheAdditionalParametersAreTheGenerationSettings) {
  // Each row is merged with a request temperature of 0.7, which replaces the 0.2 of the first row.
  // Unknown keys such as foo vanish and a null topP is left out. In the last row maxItems is
  // dropped because a responseSchema is read as the finished record, whose field is spelled
  // max_items; the maxItems spelling is understood by the tool schema conversion instead.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"temperature":0.2,"topK":40})", R"({"temperature":0.7,"topK":40})"},
      {R"({"foo":1})", R"({"temperature":0.7})"},
      {R"({"topP":null,"stopSequences":["x"]})", R"({"stopSequences":["x"],"temperature":0.7})"},
      {R"({"responseSchema":{"type":"string","maxItems":2}})", R"({"responseSchema":{"type":"string"},"temperature":0.7})"},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(generation(params, 0.7), expected) << params;
  EXPECT_EQ(generation(R"({"foo":1})"), "{}");
  // Unlike an unknown key, a known key with a value out of range fails the whole body:
  // maxOutputTokens does not accept -1. The same holds for a responseSchema without its type.
  EXPECT_TRUE(generation(R"({"maxOutputTokens":-1})").starts_with("error: JsonError: ")) << generation(R"({"maxOutputTokens":-1})");
  EXPECT_TRUE(generation(R"({"responseSchema":{"format":"date"}})").find("missing field `type`") != std::string::npos);
}

TEST(GeminiBody, PositionalRecordsHoldEveryValue) {
  // An array stands for the record with its fields by position, and all twelve must be present
  // even when null. In the first row the sixth value, 0.5, is the temperature and the eighth, 3,
  // is topK. Three values are too few and thirteen too many, each with its own message.
  const std::pair<const char*, std::string> settings[] = {
      {"[null,null,null,null,null,0.5,null,3,null,null,null,null]", R"({"temperature":0.5,"topK":3})"},
      {"[null,null,null]", "invalid length 3, expected struct GenerationConfig with 12 elements"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null]", "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& [params, expected] : settings) {
    const std::string out = generation(params);
    // A success must match in full. A failure is matched by its prefix and by the expected
    // fragment, because the message carries more text around it.
    EXPECT_TRUE(out == expected || (out.starts_with("error: JsonError: ") && out.find(expected) != std::string::npos))
        << params << " " << out;
  }
  // By position both values of a part record are required, although the keyed form of
  // functionResponse may leave out its response. A null in second place satisfies the length, and
  // codeExecutionResult then writes just its outcome.
  const std::pair<const char*, std::string> parts[] = {
      {R"({"functionResponse":["f",{"a":1}]})", R"({"functionResponse":{"name":"f","response":{"a":1}}})"},
      {R"({"functionResponse":["f"]})", "invalid length 1, expected struct FunctionResponse with 2 elements"},
      {R"({"codeExecutionResult":["OUTCOME_OK",null]})", R"({"codeExecutionResult":{"outcome":"OUTCOME_OK"}})"},
      {R"({"codeExecutionResult":["OUTCOME_OK"]})", "invalid length 1, expected struct CodeExecutionResult with 2 elements"},
  };
  for (const auto& [text, expected] : parts) {
    std::string out;
    // read_json_text reports failure by throwing, unlike create_request_body with its result
    // value. The catch turns the message into plain text so that both outcomes go through one
    // check.
    try {
      out = quenlor::codec::to_json_text(quenlor::codec::read_json_text<gm::Part>(text));
    } catch (const quenlor::codec::CodecError& e) {
      out = e.message();
    }
    EXPECT_TRUE(out == expected || out.find(expected) != std::string::npos) << text << " " << out;
  }
}

TEST(GeminiBody, AResponseSchemaReadsFromItsTenValuesByPosition) {
  // The ten positions follow the order in which the record is written. In the first row "array" is
  // the type, "d" the description, 3 max_items, ["x"] the required names, and the last value the
  // items schema, itself given by position with nullable in fourth place. Properties sit in eighth
  // place and may hold keyed schemas, so the two forms can be mixed. Integers are strict here: 3.0
  // is refused for max_items.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"responseSchema":["array",null,"d",null,null,3,null,null,["x"],["string",null,null,true,null,null,null,null,null,null]]})",
       R"({"responseSchema":{"type":"array","description":"d","max_items":3,"required":["x"],"items":{"type":"string","nullable":true}}})"},
      {R"({"responseSchema":["object",null,null,null,null,null,null,{"a":{"type":"string"}},null,null]})",
       R"({"responseSchema":{"type":"object","properties":{"a":{"type":"string"}}}})"},
      {R"({"responseSchema":["string",null,null,null,null,null,null,null,null]})",
       "invalid length 9, expected struct Schema with 10 elements"},
      {R"({"responseSchema":["string",null,null,null,null,null,null,null,null,null,null]})",
       "invalid length 11, expected fewer elements in array"},
      {R"({"responseSchema":[5,null,null,null,null,null,null,null,null,null]})", "invalid type for `type`, expected a string"},
      {R"({"responseSchema":["string",null,null,null,null,3.0,null,null,null,null]})", "invalid type for `max_items`, expected i32"},
      {R"({"responseSchema":"string"})", "expected struct Schema"},
  };
  for (const auto& [params, expected] : cases) {
    const std::string out = generation(params);
    // The expected text decides which check applies: one that starts with a brace is a complete
    // result, anything else is a fragment of a JsonError.
    if (expected.starts_with("{")) {
      EXPECT_EQ(out, expected) << params;
    } else {
      EXPECT_TRUE(out.starts_with("error: JsonError: ") && out.find(expected) != std::string::npos) << params << " " << out;
    }
  }
  // The request's own max_tokens wins over maxOutputTokens in the additional parameters, so 7 is
  // sent and 3 is lost, in the same way as the request temperature wins.
  CompletionRequest limited = prompt("hi");
  limited.max_tokens = 7;
  limited.additional_params = json_of(R"({"maxOutputTokens":3})");
  EXPECT_EQ(json::parse(body(std::move(limited)))["generationConfig"].dump(), R"({"maxOutputTokens":7})");
}

TEST(GeminiBody, ToolsKeepOrDropTheirParameters) {
  // A schema that holds nothing but the object type and empty properties means a function without
  // arguments, and its parameters key is left out whatever the order of the two keys. One more
  // key, even an empty required list, is enough to keep the parameters. Null is not a schema and
  // fails the whole body.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"properties":{},"type":"object"})", R"({"functionDeclarations":{"name":"f","description":"d"},"codeExecution":null})"},
      {R"({"type":"object","properties":{},"required":[]})",
       R"({"functionDeclarations":{"name":"f","description":"d","parameters":{"type":"object","properties":{},"required":[]}},"codeExecution":null})"},
      {"null", "error: ResponseError: Expected a JSON object for Schema"},
  };
  for (const auto& [parameters, expected] : cases) {
    CompletionRequest r = prompt("hi");
    // The second tool has the empty schema with its keys in the other order. Each tool becomes its
    // own entry in tools, and the comparison below looks at the first entry.
    r.tools = {tool_with(parameters), tool_with(R"({"type":"object","properties":{}})")};
    const std::string all = body(std::move(r));
    EXPECT_EQ(all.starts_with("error") ? all : nlohmann::ordered_json::parse(all)["tools"][0].dump(), expected) << parameters;
  }
}

TEST(GeminiSchema, TheKnownKeywordsAreKeptInTheRecordsOrder) {
  // A type list yields its first entry, and a missing or non-string type becomes an empty string.
  // Property values that are not objects are skipped, while items that are not an object are an
  // error. Limits must be integers that fit in 64 signed bits, of which the low 32 are kept:
  // 4294967297 is 2^32 + 1 and becomes 1, and 9223372036854775807 becomes -1. One more than that
  // is dropped, as are 3.5, 3.0 and the string "3".
  const std::pair<const char*, std::string> cases[] = {
      {"{}", R"({"type":""})"},
      {R"({"type":["integer","null"]})", R"({"type":"integer"})"},
      {R"({"type":[5]})", R"({"type":""})"},
      {R"({"type":"object","properties":{"b":{"type":"string"},"a":5,"c":{}}})", R"({"type":"object","properties":{"b":{"type":"string"},"c":{"type":""}}})"},
      {R"({"type":"array","items":{"type":"string"},"maxItems":3})", R"({"type":"array","max_items":3,"items":{"type":"string"}})"},
      {R"({"maxItems":4294967297,"minItems":-2})", R"({"type":"","max_items":1,"min_items":-2})"},
      {R"({"maxItems":3.5,"minItems":18446744073709551615})", R"({"type":""})"},
      {R"({"maxItems":3.0,"minItems":3e0})", R"({"type":""})"},
      {R"({"maxItems":9223372036854775807,"minItems":9223372036854775808})", R"({"type":"","max_items":-1})"},
      {R"({"maxItems":-4294967295,"minItems":"3"})", R"({"type":"","max_items":1})"},
      {R"({"enum":[1,"a",null,"b"],"required":["x",2],"title":"t","nullable":true})", R"({"type":"","nullable":true,"enum":["a","b"],"required":["x"]})"},
      {R"({"type":"array","items":true})", "error: ResponseError: Expected a JSON object for Schema"},
      {"[1]", "error: ResponseError: Expected a JSON object for Schema"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(schema(input), expected) << input;
}

// Converts one message on its own, so a refusal shows the bare conversion error without the
// RequestError that the body builder puts in front of it.
std::string converted(Message message) {
  auto out = gm::to_content(std::move(message));
  return out ? quenlor::codec::to_json_text(out.value()) : "error: " + out.error().display();
}

TEST(GeminiContents, EachNeutralItemBecomesAPartOrItsRefusal) {
  // Wraps one image, audio or document as the sole item of a user message; the generic parameter
  // lets the three types share the helper.
  const auto media = [](auto item) { return user({UserContent{std::move(item)}}); };
  // Reasoning is sent as an ordinary text part, and the call id "c1" has no place in a
  // functionCall. Media goes out as inlineData whatever its format says, even when the format is
  // missing, but the media type is required and must be one the conversion supports. For a tool
  // result the first content item alone is parsed, its key order is kept, and the result's id
  // becomes the function name. One refused item fails the message even after good ones.
  const std::pair<Message, std::string> cases[] = {
      {user({text("a"), text("b")}), R"({"parts":[{"text":"a"},{"text":"b"}],"role":"user"})"},
      {assistant({AssistantContent::reasoning("r"), AssistantContent::text("t"), call("c1", "f", R"({"x":1})")}),
       R"({"parts":[{"text":"r"},{"text":"t"},{"functionCall":{"name":"f","args":{"x":1}}}],"role":"model"})"},
      {media(llm::Image{"AAAA", ContentFormat::Base64, llm::ImageMediaType::PNG, std::nullopt}),
       R"({"parts":[{"inlineData":{"mimeType":"image/png","data":"AAAA"}}],"role":"user"})"},
      {media(llm::Image{"s", ContentFormat::String, llm::ImageMediaType::PNG, std::nullopt}),
       R"({"parts":[{"inlineData":{"mimeType":"image/png","data":"s"}}],"role":"user"})"},
      {media(llm::Image{"s", std::nullopt, llm::ImageMediaType::GIF, std::nullopt}),
       "error: Message conversion error: Unsupported image media type GIF"},
      {media(llm::Image{"s", std::nullopt, std::nullopt, std::nullopt}), "error: Message conversion error: Image media type is required"},
      {media(llm::Audio{"a", std::nullopt, llm::AudioMediaType::M4A}), R"({"parts":[{"inlineData":{"mimeType":"audio/mp4","data":"a"}}],"role":"user"})"},
      {media(llm::Audio{"a", std::nullopt, llm::AudioMediaType::PCM24}), R"({"parts":[{"inlineData":{"mimeType":"audio/l24","data":"a"}}],"role":"user"})"},
      {media(llm::Audio{"a", std::nullopt, std::nullopt}), "error: Message conversion error: Audio media type is required"},
      {media(llm::Document{"d", std::nullopt, llm::DocumentMediaType::MARKDOWN}),
       R"({"parts":[{"inlineData":{"mimeType":"text/markdown","data":"d"}}],"role":"user"})"},
      {media(llm::Document{"d", std::nullopt, llm::DocumentMediaType::Python}),
       "error: Message conversion error: Unsupported document media type Python"},
      {media(llm::Document{"d", std::nullopt, std::nullopt}), "error: Message conversion error: Document media type is required"},
      {user({result("get_price", {result_text(R"( {"price": 3, "a": 1} )"), result_text("ignored")})}),
       R"({"parts":[{"functionResponse":{"name":"get_price","response":{"price":3,"a":1}}}],"role":"user"})"},
      {user({result("c", {llm::ToolResultContent{image(ContentFormat::Base64, llm::ImageMediaType::PNG)}, result_text("{}")})}),
       "error: Message conversion error: Tool result content must be text"},
      {user({text("fine"), UserContent{llm::Image{"s", std::nullopt, llm::ImageMediaType::SVG, std::nullopt}}}),
       "error: Message conversion error: Unsupported image media type SVG"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(converted(message), expected);
  // A tool response must be one JSON object. A valid number, string or array is refused with the
  // same message as empty text or an object followed by more characters.
  for (const char* bad : {"42", "\"done\"", "[1,2]", "", "{} x"}) {
    const std::string out = converted(user({result("c", {result_text(bad)})}));
    EXPECT_TRUE(out.starts_with("error: Message conversion error: Failed to parse tool response: ")) << bad << " " << out;
  }
  // The same refusal seen through the whole body: the conversion error keeps its text and gains
  // the RequestError prefix, which is what a caller of completion gets to see.
  CompletionRequest failing = request({user({result("c", {llm::ToolResultContent{image(ContentFormat::Base64, llm::ImageMediaType::PNG)}})})});
  EXPECT_EQ(body(std::move(failing)), "error: RequestError: Message conversion error: Tool result content must be text");
}

TEST(GeminiRecords, ContentsReadInTheirFormsAndWriteBack) {
  // Parts may be a plain string, a single part object or an array, and are written back as an
  // array in each case. A missing role or mimeType comes back as an explicit null, and so does a
  // missing response. In the positional form the parts come first and the role second.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"parts":"hello","role":"model"})", R"({"parts":[{"text":"hello"}],"role":"model"})"},
      {R"({"parts":{"text":"hello"}})", R"({"parts":[{"text":"hello"}],"role":null})"},
      {R"({"parts":[{"functionCall":{"name":"f","args":null}}],"role":null})", R"({"parts":[{"functionCall":{"name":"f","args":null}}],"role":null})"},
      {R"({"parts":[{"fileData":{"fileUri":"u"}},{"codeExecutionResult":{"outcome":"OUTCOME_OK"}},{"functionResponse":{"name":"f"}}]})",
       R"({"parts":[{"fileData":{"mimeType":null,"fileUri":"u"}},{"codeExecutionResult":{"outcome":"OUTCOME_OK"}},{"functionResponse":{"name":"f","response":null}}],"role":null})"},
      {R"(["hello","user"])", R"({"parts":[{"text":"hello"}],"role":"user"})"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::read_json_text<gm::Content>(input)), expected) << input;
  }
  // These mark the limits of that leniency. Parts must be present and not empty, and a part may
  // hold no extra key, whether it stands before or after the known one. The args key may be null
  // but not absent, a response must be an object, and the positional form needs both of its
  // values.
  for (const char* bad : {R"({"parts":[]})", R"({"role":"model"})", R"({"parts":"a","role":"function"})",
                          R"({"parts":[{"text":"a","extra":1}]})", R"({"parts":[{"extra":1,"text":"a"}]})",
                          R"({"parts":[{"functionCall":{"name":"f"}}]})", R"({"parts":[{"functionResponse":{"name":"f","response":[1]}}]})",
                          R"({"parts":5})", R"(["hello"])"}) {
    EXPECT_THROW(quenlor::codec::read_json_text<gm::Content>(bad), quenlor::codec::CodecError) << bad;
  }
}

// Feeds a body straight to the reply reader with status 200, so no request is made and the address
// is a placeholder. answer_of flattens the outcome to "text ...", "call ..." or "error: ...".
std::string reply_of(std::string_view body) {
  auto model = gm::Client::from_url("K", "https://g.example").value().completion_model("m");
  return answer_of(model.read_reply(200, std::string(body)));
}
// Builds one candidate with the role "model". The extra text lands after the content object,
// beside it and not inside it, so it must bring its own leading comma.
std::string candidate(std::string_view parts, std::string_view extra = "") {
  return R"({"content":{"parts":)" + std::string(parts) + R"(,"role":"model"})" + std::string(extra) + "}";
}

TEST(GeminiReply, TheFirstCandidatesTextAndCallsAreTheAnswer) {
  const std::string call_f = R"({"functionCall":{"name":"f","args":{"q":1}}})";
  // Later candidates are ignored: in the third row the call in the second one does not appear. A
  // call gets its function name as id too, hence "call f f", which fits the way a tool result's id
  // is sent back as the function name. A part that is neither text nor call fails the answer even
  // next to a usable call. Unknown keys in a candidate and a null modelVersion do no harm.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"candidates":[)" + candidate(R"("hello")") + "]}", "text hello"},
      {R"({"candidates":[)" + candidate(R"([{"text":"a"},)" + call_f + "]") + "]}", R"(text a | call f f {"q":1})"},
      {R"({"candidates":[)" + candidate(R"([{"text":"a"}])") + "," + candidate("[" + call_f + "]") + "]}", "text a"},
      {R"({"candidates":[)" + candidate(R"([)" + call_f + R"(,{"inlineData":{"mimeType":"x","data":"y"}}])") + "]}",
       "error: ResponseError: Response did not contain a message or tool call"},
      {R"({"candidates":[],"promptFeedback":{"blockReason":"SAFETY"}})", "error: ResponseError: No response candidates in response"},
      {R"({"candidates":[)" + candidate(R"("x")", R"(,"finishReason":"MAX_TOKENS","extra":{"a":1})") + R"(],"modelVersion":null})", "text x"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(reply_of(body), expected) << body;
  // These bodies fail while being decoded, before a candidate is looked at, so the error is an
  // HttpError. A missing candidates key belongs here, whereas the empty list above decodes and is
  // reported as having no candidates. An unknown finishReason or role is fatal, and so is a usage
  // record without candidatesTokenCount. The count 2147483648 is one past the largest signed
  // 32-bit value.
  const std::vector<std::string> unreadable = {std::string(R"({"promptFeedback":{"blockReason":"SAFETY"}})"),
                                               std::string(R"({"candidates":[{"content":null}]})"),
                                R"({"candidates":[)" + candidate(R"("x")", R"(,"finishReason":"WEIRD")") + "]}",
                                R"({"candidates":[)" + candidate(R"("x")") + R"(],"usageMetadata":{"promptTokenCount":1,"totalTokenCount":2}})",
                                R"({"candidates":[)" + candidate(R"("x")") + R"(],"usageMetadata":{"promptTokenCount":2147483648,"candidatesTokenCount":1,"totalTokenCount":2}})",
                                std::string(R"({"candidates":[{"content":{"parts":"a","role":"function"}}]})"), std::string()};
  for (const std::string& bad : unreadable) {
    const std::string out = reply_of(bad);
    EXPECT_TRUE(out.starts_with("error: HttpError: error decoding response body: ")) << bad << " " << out;
  }
}

TEST(GeminiCompletion, PostsWithTheKeyInTheQueryAndLogsTheUsage) {
  CapturedLog log(quenlor::log::Level::debug);
  quenlor::testing::FakeModelServer server;
  const std::string route = "POST /v1beta/models/gemini-2.0-flash-lite:generateContent";
  // The fake hands out the replies of a route in this order, one per request, so the four
  // completions below must keep the same order: with usage, without usage, status 429, and status
  // 200 with nothing in it.
  server.route(route, {quenlor::testing::gemini_reply(json::array({{{"text", "hello"}}}),
                                                      {{"promptTokenCount", 3}, {"candidatesTokenCount", 5}, {"totalTokenCount", 8}}),
                       quenlor::testing::gemini_reply(json::array({{{"text", "again"}}})),
                       {{"status", 429}, {"body", "slow down"}}, {{"status", 200}, {"body", ""}}});
  // The ampersand in the key would end the query value if it were sent raw, and the slash after
  // the base would double the one before v1beta. The target checked below shows that both are
  // handled.
  const auto model = gm::Client::from_url("K&y", server.base_url() + "/").value().completion_model("gemini-2.0-flash-lite");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text hello");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text again");
  // With a failing status the body is passed on as the provider's message without being decoded.
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "error: ProviderError: slow down");
  const std::string empty = answer_of(llm_test::run(model.completion(prompt("hi"))));
  EXPECT_TRUE(empty.starts_with("error: HttpError: ")) << empty;
  const auto sent = server.request_log().at(0);
  // The raw target shows the escaped key, %26 for the ampersand, and the decoded query shows that
  // the server gets the original back. The query is the key's sole carrier, so there must be no
  // authorization header.
  EXPECT_EQ(sent["target"], "/v1beta/models/gemini-2.0-flash-lite:generateContent?key=K%26y");
  EXPECT_EQ(sent["query"]["key"], "K&y");
  EXPECT_FALSE(sent["headers"].contains("authorization"));
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  // The usage is one log line: the doubled backslashes match a literal backslash and n in the
  // captured text, not line breaks. The reply gave no cached count, which is printed as n/a; a
  // reply with no usage at all logs a single n/a.
  EXPECT_TRUE(log.has("Gemini completion token usage: Prompt token count: 3\\nCached content token count: n/a\\n"
                      "Candidates token count: 5\\nTotal token count: 8"));
  EXPECT_TRUE(log.has("Gemini completion token usage: n/a"));
  EXPECT_TRUE(log.has("?key=[REDACTED]"));
  EXPECT_FALSE(log.has("K&y"));
}

TEST(GeminiClient, RefusesPlainHttpAndNamesThatLeaveTheirPlace) {
  const auto remote = gm::Client::from_url("SECRET-KEY", "http://api.example.com").value().completion_model("gemini-2.0-flash");
  const std::string refused = answer_of(llm_test::run(remote.completion(prompt("hi"))));
  EXPECT_TRUE(refused.starts_with("error: HttpError: Refusing to send credentials to api.example.com over plain http;")) << refused;
  EXPECT_EQ(refused.find("SECRET-KEY"), std::string::npos) << refused;
  // The base is https here, so the scheme check passes and the model name is what gets refused.
  // Its slashes and question mark would otherwise change the path and start a query.
  const auto evil = gm::Client::from_url("K", "https://g.example").value().completion_model("m/../x?");
  EXPECT_EQ(answer_of(llm_test::run(evil.completion(prompt("hi")))), "error: RequestError: `m/../x?` cannot be placed in a request URL");
  // The variable has to be set before create, which takes its base from it. wire_request builds
  // the request without sending it, and the key is not part of the URL it shows.
  test_support::ScopedEnv base(gm::kBaseUrlVariable, "https://proxy.example/g/");
  const auto wire = gm::Client::create("K").value().completion_model("gemini-2.0-flash").wire_request(prompt("hi"));
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire.value().url, "https://proxy.example/g/v1beta/models/gemini-2.0-flash:generateContent");
}

TEST(VertexAiCompletion, PostsToTheProjectsModelWithTheBearerToken) {
  CapturedLog log(quenlor::log::Level::debug);
  quenlor::testing::FakeModelServer server;
  const std::string route = "POST /us-central1/v1/projects/P/locations/us-central1/publishers/google/models/gemini-2.0-flash:generateContent";
  // Three replies for three completions, again used up in order. The route's path holds the region
  // twice, once from the template in the base and once as the location.
  server.route(route, {quenlor::testing::gemini_reply(json::array({{{"text", "hello"}}})),
                       {{"status", 500}, {"body", "{\"error\":1}"}}, {{"status", 200}, {"body", ""}}});
  const auto model = vx::Client::from_template(server.base_url() + "/{region}", "us-central1", "P", "T").value().completion_model(
      "gemini-2.0-flash");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), "text hello");
  EXPECT_EQ(answer_of(llm_test::run(model.completion(prompt("hi")))), R"(error: ProviderError: {"error":1})");
  const std::string empty = answer_of(llm_test::run(model.completion(prompt("hi"))));
  // An empty body with status 200 is a ResponseError here, while the Gemini client reports an
  // HttpError for the same reply.
  EXPECT_TRUE(empty.starts_with("error: ResponseError: Failed to parse JSON response: ")) << empty;
  const auto sent = server.request_log().at(0);
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer T");
  // The token travels in the header, so the query stays empty, the reverse of the Gemini client.
  EXPECT_TRUE(sent["query"].empty());
  EXPECT_FALSE(log.has("Gemini completion token usage"));
  EXPECT_TRUE(log.has("Successfully parsed Vertex AI response"));

  // Each row spoils one of region, project and model and leaves the other two valid, so the error
  // must name exactly that value. The region matters most, since a template may place it in the
  // host name, where a # would cut off the rest of the address.
  const std::pair<std::array<const char*, 3>, std::string> refusals[] = {
      {{"evil.example#", "P", "m"}, "error: RequestError: `evil.example#` cannot be placed in a request URL"},
      {{"us-central1", "p/q", "m"}, "error: RequestError: `p/q` cannot be placed in a request URL"},
      {{"us-central1", "P", "m?x"}, "error: RequestError: `m?x` cannot be placed in a request URL"},
  };
  for (const auto& [names, expected] : refusals) {
    const auto bad = vx::Client::from_template(server.base_url() + "/{region}", names[0], names[1], "T").value().completion_model(names[2]);
    EXPECT_EQ(answer_of(llm_test::run(bad.completion(prompt("hi")))), expected);
  }
  // The three successful sends above are all the server has seen, which proves that the refused
  // names were stopped before a request went out.
  EXPECT_EQ(server.request_count(), 3u);
  // The placeholder stands in the host and in the path, and both are filled in. The slash at the
  // end of the template does not double the one before v1.
  test_support::ScopedEnv base(vx::kBaseUrlVariable, "https://{region}.proxy.example/{region}/");
  const auto wire = vx::Client::create("eu-west4", "P", "T").value().completion_model("m").wire_request(prompt("hi"));
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire.value().url, "https://eu-west4.proxy.example/eu-west4/v1/projects/P/locations/eu-west4/publishers/google/models/m:generateContent");
}

}  // namespace gemini_test

namespace gemini_test {

TEST(GeminiRegistry, BothVendorsAreMadeByNameAndAnswerThroughTheFake) {
  // One server plays both vendors. Their routes differ in path and answer with different letters,
  // so a provider built for the wrong vendor could not give the expected text.
  quenlor::testing::FakeModelServer server;
  server.route("POST /v1beta/models/gemini-2.0-flash:generateContent", {quenlor::testing::gemini_reply(json::array({{{"text", "g"}}}))});
  server.route("POST /europe-west1/v1/projects/P/locations/europe-west1/publishers/google/models/gemini-2.0-flash:generateContent",
               {quenlor::testing::gemini_reply(json::array({{{"text", "v"}}}))});
  llm::ProviderSettings settings;
  settings.api_key = "K";
  settings.model = "gemini-2.0-flash";
  settings.base_url = server.base_url();
  const auto gemini = llm::find_provider("gemini")->make(settings);
  ASSERT_TRUE(gemini.ok());
  EXPECT_EQ(answer_of(llm_test::run(gemini.value().completion(prompt("hi")))), "text g");
  // The settings object is reused, so key and model carry over from the Gemini run. Vertex AI also
  // needs a project and a location, and its base is a template whose {region} is filled from the
  // location.
  settings.base_url = server.base_url() + "/{region}";
  settings.project = "P";
  settings.location = "europe-west1";
  const auto vertex = llm::find_provider("vertexai")->make(settings);
  ASSERT_TRUE(vertex.ok());
  EXPECT_EQ(answer_of(llm_test::run(vertex.value().completion(prompt("hi")))), "text v");
}

}  // namespace gemini_test
