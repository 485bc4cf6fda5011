// 100,000 "agent_message_content_delta" events of one turn through the
// conversation's event handling and emit, into a view sink that writes each
// event as `quenlor ipc` does (the {"type":"event",...} line, compact JSON,
// one write per line to /dev/null), beside building the same lines by hand
// and writing them with the same writer. Goal: at most 1.5 times the plain
// loop.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/agent/conversation.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/services.h"
#include "common/codec/json_text_writer.h"
#include "common/jsonrpc/line_io.h"

namespace {

using quenlor::codec::JsonValue;
namespace app = quenlor::app;

// Both loops handle this many events per iteration, so their items-per-second figures can be
// compared directly.
constexpr std::size_t kEvents = 100'000;
constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";

// Both benchmarks end each event here, with a fresh string and one write. Serialising and writing
// therefore cost the same on either side, and the gap between them comes from the work done before
// this call.
void write_line(quenlor::jsonrpc::LineWriter& writer, const JsonValue& line) {
    std::string text;
    quenlor::codec::JsonTextWriter json(text);
    json.json_value(line);
    writer.write_line(text);
}

// What `quenlor ipc` writes for each event to the views.
class IpcLikeSink final : public app::ViewSink {
  public:
    explicit IpcLikeSink(int fd) : writer_(fd) {}
    // The payload arrives by const reference and is copied into the line. The hand-built loop
    // moves its payload instead, so this copy counts towards the forwarding side.
    std::optional<std::string> deliver(std::string_view event, const JsonValue& payload) override {
        JsonValue line = JsonValue::object();
        line["type"] = "event";
        line["event"] = std::string(event);
        line["payload"] = payload;
        write_line(writer_, line);
        return std::nullopt;
    }

  private:
    quenlor::jsonrpc::LineWriter writer_;
};

// All events share one thread, turn and item id; only the delta text varies. It repeats every 97
// events: event 96 carries "token 96" and event 97 carries "token 0" again.
std::vector<ordano::Event> deltas() {
    std::vector<ordano::Event> out;
    out.reserve(kEvents);
    for (std::size_t i = 0; i < kEvents; ++i) {
        out.push_back(ordano::Event{"3", ordano::EventMsg{ordano::AgentMessageContentDeltaEvent{
                                             "thread-1", "3", "item-1", "token " + std::to_string(i % 97)}}});
    }
    return out;
}

// Members are initialised in declaration order, which matters here: root must exist before
// application takes its folders from it, and fd before the constructor body hands it to the sink.
struct Fixture {
    int fd = ::open("/dev/null", O_WRONLY);
    // The process id keeps two runs at the same time from sharing a folder.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("bench-agent-" + std::to_string(::getpid()));
    app::App application{{.folders = {root / "data", root / "config"}, .runtime_threads = 1, .blocking_threads = 1},
                         std::make_shared<app::AppServices>(), std::make_shared<app::CommandRegistry>()};
    app::SharedConversation conversation = std::make_shared<app::AgentConversationState>();
    std::vector<ordano::Event> events = deltas();

    Fixture() {
        application.set_view_sink(std::make_shared<IpcLikeSink>(fd));
        conversation->conversation_id = "019b0a4e-2f3c-7cde-8a11-6b3e9d2c4f10";
        conversation->workspace_id = kWorkspace;
        conversation->project_id = kProject;
        conversation->init_activity();
    }
    ~Fixture() {
        ::close(fd);
        // The overload with an error code reports failure through its argument; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Fixture& fixture() {
    // Built on the first call and shared by both benchmarks. It is held by pointer and not
    // deleted, so the application is not torn down during static destruction.
    static Fixture* f = new Fixture;
    return *f;
}

void BM_ForwardDeltas(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The conversation is not reset between iterations, so whatever state the handler keeps on
        // it carries over from one pass to the next.
        for (const auto& event : f.events) app::handle_event(f.application, f.conversation, event);
    }
    // Ten iterations, for example, count as 1,000,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(kEvents * state.iterations()));
}
BENCHMARK(BM_ForwardDeltas)->Unit(benchmark::kMillisecond);

void BM_HandBuiltLines(benchmark::State& state) {
    Fixture& f = fixture();
    // Its own writer, but on the same descriptor as the sink, so both sides write to the same
    // target.
    quenlor::jsonrpc::LineWriter writer(f.fd);
    for (auto _ : state) {
        for (const auto& event : f.events) {
            // std::get throws if the message holds another alternative; deltas() makes only this
            // one.
            const auto& delta = std::get<ordano::AgentMessageContentDeltaEvent>(event.msg.value);
            JsonValue payload = JsonValue::object();
            payload["id"] = delta.item_id;
            payload["item_id"] = delta.item_id;
            payload["delta"] = delta.delta;
            JsonValue forwarded = JsonValue::object();
            forwarded["conversationId"] = f.conversation->conversation_id;
            forwarded["workspaceId"] = kWorkspace;
            forwarded["projectId"] = kProject;
            forwarded["event"] = "ordano_agent_message_delta";
            // The inner objects are moved outwards, so each is built once and not copied on its
            // way into the line.
            forwarded["payload"] = std::move(payload);
            JsonValue line = JsonValue::object();
            line["type"] = "event";
            line["event"] = "agent_session_event";
            line["payload"] = std::move(forwarded);
            write_line(writer, line);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kEvents * state.iterations()));
}
BENCHMARK(BM_HandBuiltLines)->Unit(benchmark::kMillisecond);

}  // namespace
