// libFuzzer target for what reaches the chat view's conversation code from
// outside: the input's first byte picks the reader, the rest is JSON text:
//   0  a user message request (SendMessageRequest), as the view sends it
//   1  its metadata alone (MessageMetadataDto)
//   2  a tool result read for the working context (parse_tool_result_json)
//   3  a book tool's end event, its arguments and result taken from the
//      text (extract_created_document_context)
//   4  the view's state reply (read_frontend_state, any text), with its
//      annotations and application-state lines
//   5  a message's hidden items (a list of HiddenContextItemDto), and the
//      text as the content of a ticker, a watchlist and a skill item
// Every reader answers a value or a clean failure, never a crash; what reads
// is written again and must read back equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/agent_context.h"
#include "app/agent/app_state_snapshot.h"
#include "app/agent/hidden_context.h"
#include "app/agent/view_records.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace {

using quenlor::codec::JsonValue;

template <class T>
void round_trip(const JsonValue& value) {
    T read;
    try {
        read = quenlor::codec::read_json_value<T>(JsonValue(value));
    } catch (const quenlor::codec::CodecError&) {
        return;
    }
    JsonValue written = quenlor::codec::to_json_value(read);
    if (!(quenlor::codec::read_json_value<T>(std::move(written)) == read)) __builtin_trap();
}

}  // namespace

void view_state(std::string_view text) {
    quenlor::app::AppStateSnapshot snapshot;
    try {
        snapshot.frontend = quenlor::app::read_frontend_state(text);
    } catch (const quenlor::codec::CodecError&) {
        return;
    }
    (void)quenlor::app::view_annotations(snapshot.frontend);
    (void)quenlor::app::app_state_section(snapshot);
    if (quenlor::app::has_meaningful_changes(snapshot, snapshot)) __builtin_trap();
}

void hidden_items(std::string_view text, const JsonValue& value) {
    using quenlor::app::HiddenContextItemDto;
    const std::string content(text);
    (void)quenlor::app::hidden_sections({HiddenContextItemDto{"n", content, "ticker", "v"},
                                         HiddenContextItemDto{"n", content, "watchlist", "v"},
                                         HiddenContextItemDto{content, content, "skill-config", content}});
    if (value.is_discarded()) return;
    try {
        (void)quenlor::app::hidden_sections(
            quenlor::codec::read_json_value<std::vector<HiddenContextItemDto>>(JsonValue(value)));
    } catch (const quenlor::codec::CodecError&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const JsonValue value = JsonValue::parse(text, nullptr, false);
    if (data[0] % 6 == 4) {
        view_state(text);
        return 0;
    }
    if (data[0] % 6 == 5) {
        if (quenlor::codec::is_valid_utf8(text)) hidden_items(text, value);
        return 0;
    }
    if (value.is_discarded()) return 0;
    switch (data[0] % 6) {
        case 0: round_trip<quenlor::app::SendMessageRequest>(value); break;
        case 1: round_trip<quenlor::app::MessageMetadataDto>(value); break;
        case 2: (void)quenlor::app::parse_tool_result_json(value); break;
        default: {
            ordano::McpToolCallEndEvent event;
            event.invocation.tool = value.is_object() ? value.value("tool", std::string("vesko_book_create_document"))
                                                      : std::string("trigger_ui_action");
            event.invocation.arguments = quenlor::codec::JsonData(value);
            ordano::mcp::CallToolResult result;
            result.structured_content = quenlor::codec::JsonData(value);
            event.result.value = result;
            (void)quenlor::app::extract_created_document_context(event);
        }
    }
    return 0;
}
