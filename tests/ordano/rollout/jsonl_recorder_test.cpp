// The JSON-lines recorder: where a session file goes and with what modes,
// what reaches it and in which order, lines kept within the reader's limit,
// resuming (after a line cut short too), and reading files back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>

#include <boost/asio/strand.hpp>

#include "ordano/rollout/recorder.h"
#include "ordano/rollout/rollout_error.h"
#include "ordano/rollout/writer_thread.h"
#include "rollout_test_support.h"
#include "support/scoped_env.h"

namespace {

using namespace rollout_test;
using ordano::RolloutRecorder;
using test_support::TempFolder;

const ordano::ConversationId kJsonlId = ordano::ConversationId::from_string("67e55044-10b1-426f-9247-bb680e5fe0c8");

ordano::RolloutCreateParams create_params() { return {kJsonlId, std::string("be brief"), ordano::SessionSource{}}; }

std::string meta_line(const ordano::ConversationId& id) {
  ordano::SessionMetaLine meta;
  meta.meta.id = id;
  meta.meta.timestamp = "2025-01-01T00:00:00.000Z";
  meta.meta.cli_version = "0.0.0";
  std::string out;
  ordano::append_rollout_line(out, ordano::RolloutLine{"2025-01-01T00:00:00.000Z", ordano::RolloutItem{meta}});
  return out;
}

std::string item_line(const ordano::RolloutItem& item) {
  std::string out;
  ordano::append_rollout_line(out, ordano::RolloutLine{"2025-01-01T00:00:01.000Z", item});
  return out;
}

TEST(JsonlRecorder, NewSessionFileIsPrivateAndOpensWithItsMetadata) {
  TempFolder t;
  // Whatever the mask allows, recordings stay the owner's.
  ScopedUmask open_mask(0);
  const auto config = home_config(t / "home");
  std::filesystem::path path;
  {
    auto recorder = RolloutRecorder::create(config, create_params());
    path = recorder.get_rollout_path();
    // Items recorded at once still come after the metadata line, in order;
    // the delta between them is not recorded.
    run(recorder.record_items({agent_message("one"), agent_delta("d"), agent_message("two")}));
    run(recorder.flush());
  }
  const std::string rel = std::filesystem::relative(path, config.ordano_home).native();
  EXPECT_TRUE(std::regex_match(rel, std::regex(R"(sessions/\d{4}/\d\d/\d\d/rollout-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-)"
                                               "67e55044-10b1-426f-9247-bb680e5fe0c8\\.jsonl")))
      << rel;
  EXPECT_EQ(mode_of(path), 0600u);
  for (auto dir = path.parent_path(); dir != config.ordano_home; dir = dir.parent_path()) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  // The day folder and the file name tell the same local date.
  const std::string day = path.parent_path().parent_path().parent_path().filename().native() + "-" +
                          path.parent_path().parent_path().filename().native() + "-" +
                          path.parent_path().filename().native();
  EXPECT_EQ(path.filename().native().substr(8, 10), day);

  const auto lines = lines_of(slurp(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"type\":\"session_meta\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"cli_version\":\"0.0.0\""), std::string::npos);
  EXPECT_EQ(lines[0].rfind("{\"timestamp\":\"", 0), 0u);
  const auto meta = ordano::read_rollout_line(lines[0]);
  const auto& m = std::get<ordano::SessionMetaLine>(meta.item.value).meta;
  EXPECT_EQ(m.id, kJsonlId);
  EXPECT_EQ(m.instructions, std::optional<std::string>("be brief"));
  EXPECT_EQ(m.model_provider, std::optional<std::string>("openai"));
  EXPECT_EQ(m.cwd, config.cwd);
  EXPECT_TRUE(std::regex_match(m.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << m.timestamp;
  EXPECT_EQ(ordano::read_rollout_line(lines[1]).item, agent_message("one"));
  EXPECT_EQ(ordano::read_rollout_line(lines[2]).item, agent_message("two"));
}

TEST(JsonlRecorder, OnlyUnrecordedKindsQueueNothing) {
  TempFolder t;
  const auto config = home_config(t / "home");
  auto recorder = RolloutRecorder::create(config, create_params());
  run(recorder.record_items({agent_delta("a"), agent_delta("b")}));
  run(recorder.record_items({}));
  run(recorder.shutdown());
  EXPECT_EQ(lines_of(slurp(recorder.get_rollout_path())).size(), 1u);
}

TEST(JsonlRecorder, ResumeAppendsWithoutASecondMetadataLine) {
  TempFolder t;
  const auto config = home_config(t / "home");
  std::filesystem::path path;
  {
    auto recorder = RolloutRecorder::create(config, create_params());
    path = recorder.get_rollout_path();
    run(recorder.record_items({agent_message("before")}));
  }
  {
    auto recorder = RolloutRecorder::resume(config, path);
    EXPECT_EQ(recorder.get_rollout_path(), path);
    run(recorder.record_items({agent_message("after")}));
    run(recorder.shutdown());
  }
  const auto history = RolloutRecorder::get_rollout_history(path);
  EXPECT_EQ(history.conversation_id, kJsonlId);
  ASSERT_EQ(history.items.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ordano::SessionMetaLine>(history.items[0].value));
  EXPECT_EQ(history.items[1], agent_message("before"));
  EXPECT_EQ(history.items[2], agent_message("after"));
}

// The agent messages of a file and its lines that do not read, as the
// reader takes them (a carriage return before a line feed is dropped).
struct FileReading {
  std::vector<std::string> messages;
  std::size_t broken = 0;
};

FileReading read_lines(const std::string& text) {
  FileReading out;
  for (std::string line : lines_of(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    try {
      const auto item = ordano::read_rollout_line(line).item;
      if (const auto* event = std::get_if<ordano::EventMsg>(&item.value)) {
        if (const auto* message = std::get_if<ordano::AgentMessageEvent>(&event->value)) {
          out.messages.push_back(message->message);
        }
      }
    } catch (const std::exception&) {
      ++out.broken;
    }
  }
  return out;
}

TEST(JsonlRecorder, ResumingAFileWhoseLastLineWasCutShortStartsANewLine) {
  struct Case {
    const char* name;
    std::string text;  // the file before the resume
    std::vector<std::string> messages;
    std::size_t broken;
  };
  const std::string before = meta_line(kJsonlId) + item_line(agent_message("before"));
  std::string last = item_line(agent_message("last"));
  last.pop_back();
  const Case cases[] = {
      {"an unfinished line",
       before + R"({"timestamp":"2025-01-01T00:00:02.000Z","type":"event_msg","payload":{"type":"agent_mess)",
       {"before", "after 1", "after 2"},
       1},
      {"a whole line without its line feed", before + last, {"before", "last", "after 1", "after 2"}, 0},
      {"a carriage return without its line feed", before + last + "\r", {"before", "last", "after 1", "after 2"}, 0},
      {"an ended line", before, {"before", "after 1", "after 2"}, 0},
      {"an empty file", "", {"after 1", "after 2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    const auto file = t.file("torn.jsonl", c.text);
    {
      auto recorder = RolloutRecorder::resume(home_config(t / "home"), file);
      run(recorder.record_items({agent_message("after 1"), agent_message("after 2")}));
      run(recorder.flush());
    }
    const std::string text = slurp(file);
    // The old bytes stay as they were, and no blank line is added.
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_NE(text.front(), '\n');
    const FileReading reading = read_lines(text);
    EXPECT_EQ(reading.messages, c.messages);
    EXPECT_EQ(reading.broken, c.broken);
  }
}

TEST(JsonlRecorder, AnItemOverTheLineLimitIsCutToFitOrLeftOut) {
  TempFolder t;
  const auto file = t.file("big.jsonl", meta_line(kJsonlId));
  constexpr std::size_t kLimit = 4096;
  ordano::ResponseItem::FunctionCallOutput output;
  output.call_id = "call_1";
  output.output.content = "start" + std::string(3 * kLimit, 'x') + "end";
  // Many texts, none long enough to be cut.
  ordano::ResponseItem::Message many_parts;
  many_parts.role = "assistant";
  for (int i = 0; i < 40; ++i) {
    many_parts.content.push_back(ordano::ContentItem{ordano::ContentItem::OutputText{std::string(200, 'z')}});
  }
  LogCapture log;
  {
    auto recorder = RolloutRecorder::resume(home_config(t / "home"), file, kLimit);
    run(recorder.record_items({ordano::RolloutItem{ordano::ResponseItem{output}},
                               ordano::RolloutItem{ordano::ResponseItem{many_parts}}, agent_message("after")}));
    run(recorder.flush());
  }
  for (const auto& line : lines_of(slurp(file))) EXPECT_LE(line.size(), kLimit);
  const auto history = RolloutRecorder::get_rollout_history(file);
  ASSERT_EQ(history.items.size(), 3u);
  // The call keeps an output, its start and end around the marker.
  const auto* kept = std::get_if<ordano::ResponseItem::FunctionCallOutput>(
      &std::get<ordano::ResponseItem>(history.items[1].value).value);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->call_id, "call_1");
  const std::string& content = kept->output.content;
  EXPECT_EQ(content.rfind("startxxx", 0), 0u);
  EXPECT_EQ(content.substr(content.size() - 6), "xxxend");
  EXPECT_NE(content.find("bytes cut: the recording line was over 4096 bytes]"), std::string::npos);
  EXPECT_EQ(history.items[2], agent_message("after"));
  EXPECT_EQ(log.count("rollout item recorded with texts cut"), 1u);
  EXPECT_EQ(log.count("rollout item not recorded"), 1u);
}

// A path has no text unless it is UTF-8, so such an item has no line; the
// session's other items, those after it included, must still be recorded.
TEST(JsonlRecorder, AnItemWithoutATextFormIsLeftOutAndRecordingGoesOn) {
  TempFolder t;
  const auto file = t.file("old.jsonl", meta_line(kJsonlId));
  ordano::ExecCommandBeginEvent begin;
  begin.call_id = "c";
  begin.cwd = std::filesystem::path("/w/\xff");
  ordano::TurnContextItem turn;
  turn.cwd = std::filesystem::path("/w/\xfe");
  LogCapture log;
  {
    auto recorder = RolloutRecorder::resume(home_config(t / "home"), file);
    run(recorder.record_items({agent_message("before"), event_item(ordano::EventMsg{begin}), agent_message("after")}));
    run(recorder.record_items({ordano::RolloutItem{turn}}));
    run(recorder.record_items({agent_message("later")}));
    run(recorder.flush());
  }
  const auto history = RolloutRecorder::get_rollout_history(file);
  ASSERT_EQ(history.items.size(), 4u);
  EXPECT_EQ(history.items[1], agent_message("before"));
  EXPECT_EQ(history.items[2], agent_message("after"));
  EXPECT_EQ(history.items[3], agent_message("later"));
  EXPECT_EQ(log.count("rollout item not recorded: it has no text form"), 2u);
  EXPECT_EQ(log.count("rollout writer failed"), 0u);
}

// The metadata line is what makes a file a session that can be resumed: a
// working folder whose name is not UTF-8 is recorded with U+FFFD for its
// stray bytes rather than leave the session without one.
TEST(JsonlRecorder, AWorkingFolderThatIsNotUtf8StillGetsItsMetadataLine) {
  TempFolder t;
  auto config = home_config(t / "home");
  config.cwd = t / "caf\xe9";
  std::filesystem::path path;
  {
    auto recorder = RolloutRecorder::create(config, create_params());
    path = recorder.get_rollout_path();
    run(recorder.record_items({agent_message("one")}));
    run(recorder.flush());
  }
  const auto history = RolloutRecorder::get_rollout_history(path);
  EXPECT_EQ(history.conversation_id, kJsonlId);
  ASSERT_EQ(history.items.size(), 2u);
  const auto& meta = std::get<ordano::SessionMetaLine>(history.items[0].value).meta;
  EXPECT_EQ(meta.cwd, t / "caf\xef\xbf\xbd");
  EXPECT_EQ(history.items[1], agent_message("one"));
}

TEST(JsonlRecorder, ResumedFileOpenToOthersIsMadePrivate) {
  TempFolder t;
  const auto file = t.file("old.jsonl", meta_line(kJsonlId));
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  auto recorder = RolloutRecorder::resume(home_config(t / "home"), file);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(JsonlRecorder, ResumingAMissingFileIsNotFound) {
  TempFolder t;
  try {
    RolloutRecorder::resume(home_config(t / "home"), t / "gone.jsonl");
    FAIL() << "resumed a missing file";
  } catch (const ordano::RolloutIoError& e) {
    EXPECT_EQ(e.kind(), ordano::IoKind::NotFound);
  }
  EXPECT_FALSE(std::filesystem::exists(t / "gone.jsonl"));
}

TEST(JsonlRecorder, AfterAWriteFailureEveryCallReportsTheClosedQueue) {
  TempFolder t;
  // Every write to /dev/full fails: the writer ends at its first item.
  auto recorder = RolloutRecorder::resume(home_config(t / "home"), "/dev/full");
  run(recorder.record_items({agent_message("lost")}));
  try {
    run(recorder.flush());
    FAIL() << "flush after a failed write";
  } catch (const ordano::RolloutIoError& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text == "failed waiting for rollout flush: channel closed" ||
                text == "failed to queue rollout flush: channel closed")
        << text;
  }
  try {
    run(recorder.record_items({agent_message("later")}));
    FAIL() << "recorded after the writer ended";
  } catch (const ordano::RolloutIoError& e) {
    EXPECT_STREQ(e.what(), "failed to queue rollout items: channel closed");
  }
  try {
    run(recorder.shutdown());
    FAIL() << "shut down after the writer ended";
  } catch (const ordano::RolloutIoError& e) {
    EXPECT_STREQ(e.what(), "failed to send rollout shutdown command: channel closed");
  }
}

// The descriptor this process holds on `path`, -1 when there is none.
int descriptor_open_on(const std::filesystem::path& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == path) return std::stoi(entry.path().filename().native());
  }
  return -1;
}

// A session's last items are recorded as it shuts down, after its last
// flush: a shutdown is done only once they are synced, like a flush.
TEST(JsonlRecorder, AFailedSyncIsNeverReportedAsDone) {
  struct Case {
    const char* call;
    std::function<boost::asio::awaitable<void>(const RolloutRecorder&)> run;
    const char* error;
  };
  const Case cases[] = {
      {"flush", [](const RolloutRecorder& r) { return r.flush(); }, "failed waiting for rollout flush: channel closed"},
      {"shutdown", [](const RolloutRecorder& r) { return r.shutdown(); },
       "failed waiting for rollout shutdown: channel closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TempFolder t;
    LogCapture log;
    const auto file = std::filesystem::canonical(t.file("old.jsonl", meta_line(kJsonlId)));
    {
      auto recorder = RolloutRecorder::resume(home_config(t / "home"), file);
      // No ordinary file refuses to be synced, so the writer's descriptor is
      // swapped for one of O_PATH over the same file: every sync of it fails
      // (EBADF), as a sync of a failing disk would.
      const int writer_fd = descriptor_open_on(file);
      ASSERT_GE(writer_fd, 0);
      const int path_only = ::open(file.c_str(), O_PATH | O_CLOEXEC);
      ASSERT_GE(path_only, 0);
      ASSERT_EQ(::dup2(path_only, writer_fd), writer_fd);
      ::close(path_only);
      try {
        run(c.run(recorder));
        ADD_FAILURE() << "a " << c.call << " whose sync failed was reported as done";
      } catch (const ordano::RolloutIoError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
    // The recorder is gone, so its writer has ended and logged why.
    EXPECT_EQ(log.count("rollout writer failed"), 1u);
    EXPECT_EQ(log.count("Bad file descriptor"), 1u);
  }
}

TEST(JsonlRecorder, ManyCallersKeepEachBatchWholeAndInOrder) {
  TempFolder t;
  const auto config = home_config(t / "home");
  // The loop outlives the recorder, whose writer wakes it.
  boost::asio::io_context context;
  auto recorder = RolloutRecorder::create(config, create_params());
  // More batches than the queue holds, from one loop: senders wait for room.
  for (int caller = 0; caller < 4; ++caller) {
    boost::asio::co_spawn(
        context,
        [recorder, caller]() -> boost::asio::awaitable<void> {
          for (int i = 0; i < 100; ++i) {
            const std::string tag = std::to_string(caller) + ":" + std::to_string(i);
            auto recording = recorder.record_items({agent_message(tag + "a"), agent_message(tag + "b")});
            co_await std::move(recording);
          }
        },
        boost::asio::detached);
  }
  context.run();
  run(recorder.flush());
  const auto history = RolloutRecorder::get_rollout_history(recorder.get_rollout_path());
  ASSERT_EQ(history.items.size(), 801u);
  std::map<int, int> next;
  for (std::size_t k = 1; k < history.items.size(); k += 2) {
    const auto& a = std::get<ordano::AgentMessageEvent>(std::get<ordano::EventMsg>(history.items[k].value).value).message;
    const auto& b =
        std::get<ordano::AgentMessageEvent>(std::get<ordano::EventMsg>(history.items[k + 1].value).value).message;
    const int caller = a[0] - '0';
    EXPECT_EQ(a, std::to_string(caller) + ":" + std::to_string(next[caller]) + "a");
    EXPECT_EQ(b, std::to_string(caller) + ":" + std::to_string(next[caller]) + "b");
    ++next[caller];
  }
}

TEST(JsonlRecorder, AWriterLetGoOnItsOwnThreadFinishesThere) {
  // The only holder of the writer waits for its acknowledgement on a loop
  // that has ended: the acknowledgement, dropped where it is sent, destroys
  // that holder on the writer's own thread.
  using ordano::rollout_detail::WriterThread;
  EndingLoop loop;
  auto [slot, ack] = ordano::rollout_detail::make_ack();
  std::promise<void> go;
  auto ended = std::make_shared<std::promise<void>>();
  auto body = [](std::shared_future<void> released, ordano::rollout_detail::Ack sent) -> boost::asio::awaitable<void> {
    released.wait();
    sent.send();
    co_return;
  };
  auto writer = std::make_shared<WriterThread>(body(go.get_future().share(), std::move(ack)),
                                               [ended](std::exception_ptr) { ended->set_value(); });
  auto holder = [](std::shared_ptr<WriterThread>, std::shared_ptr<const ordano::rollout_detail::AckSlot> waited)
      -> boost::asio::awaitable<void> { co_await waited->get(); };
  boost::asio::co_spawn(boost::asio::make_strand(loop), holder(std::move(writer), slot), boost::asio::detached);
  slot.reset();
  loop.poll();
  loop.shutdown();
  go.set_value();
  EXPECT_EQ(ended->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(JsonlRecorder, DayFolderFollowsTheLocalDate) {
  TempFolder t;
  // 23:59:59.9 on 31 March in New York is already 1 April in UTC.
  test_support::ScopedEnv zone("TZ", "America/New_York");
  const auto config = home_config(t / "home");
  const auto at = std::chrono::sys_days{std::chrono::year{2025} / 4 / 1} + std::chrono::hours(3) +
                  std::chrono::minutes(59) + std::chrono::seconds(59) + std::chrono::milliseconds(900);
  const auto log = ordano::create_log_file(config, kJsonlId, at);
  EXPECT_EQ(std::filesystem::relative(log.path, config.ordano_home).native(),
            "sessions/2025/03/31/rollout-2025-03-31T23-59-59-67e55044-10b1-426f-9247-bb680e5fe0c8.jsonl");
}

struct ReadCase {
  const char* name;
  std::string text;
  std::size_t items;
  std::size_t warnings;
  const char* error;  // nullptr: reads
};

TEST(JsonlRecorder, ReadingBack) {
  const auto second = ordano::ConversationId::from_string("11111111-2222-4333-8444-555555555555");
  const std::string good = meta_line(kJsonlId) + item_line(agent_message("hi"));
  const ReadCase cases[] = {
      {"blank and broken lines", good + "\n   \n{not json\n" + item_line(agent_message("end")), 3, 1, nullptr},
      {"not a recording line", good + "{\"timestamp\":\"t\",\"type\":\"nope\",\"payload\":{}}\n", 2, 1, nullptr},
      {"carriage returns", meta_line(kJsonlId).substr(0, meta_line(kJsonlId).size() - 1) + "\r\n", 1, 0, nullptr},
      {"white space only", " \n\t\n\r\n", 0, 0, "empty session file"},
      {"empty", "", 0, 0, "empty session file"},
      {"no metadata", item_line(agent_message("hi")) + item_line(agent_message("there")), 0, 0,
       "failed to parse conversation ID from rollout file"},
      {"two metadata lines", good + meta_line(second), 3, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    if (c.error) {
      try {
        RolloutRecorder::read_rollout_text(c.text, "f.jsonl");
        ADD_FAILURE() << "read";
      } catch (const ordano::RolloutIoError& e) {
        EXPECT_STREQ(e.what(), c.error);
        EXPECT_EQ(e.kind(), ordano::IoKind::Other);
      }
      continue;
    }
    const auto history = RolloutRecorder::read_rollout_text(c.text, "f.jsonl");
    EXPECT_EQ(history.items.size(), c.items);
    EXPECT_EQ(history.conversation_id, kJsonlId);
    EXPECT_EQ(history.rollout_path, std::filesystem::path("f.jsonl"));
    EXPECT_EQ(log.count("failed to parse"), c.warnings);
  }
}

// A writer killed part way through a line can cut it inside a character.
// That line alone is lost: the session still reads back and resumes, also
// once the resume has ended the broken line and written after it.
TEST(JsonlRecorder, ALineCutInsideACharacterLosesOnlyThatLine) {
  TempFolder t;
  const std::string torn = item_line(agent_message("d\xc3\xa9j\xc3\xa0 vu"));
  const std::string cut = torn.substr(0, torn.find("\xc3\xa0") + 1);
  const auto file = t.file("cut.jsonl", meta_line(kJsonlId) + item_line(agent_message("before")) + cut);
  {
    LogCapture log;
    const auto history = RolloutRecorder::get_rollout_history(file);
    EXPECT_EQ(history.conversation_id, kJsonlId);
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(history.items[1], agent_message("before"));
    EXPECT_EQ(log.count("failed to parse line as JSON"), 1u);
  }
  {
    auto recorder = RolloutRecorder::resume(home_config(t / "home"), file);
    run(recorder.record_items({agent_message("after")}));
    run(recorder.flush());
  }
  LogCapture log;
  const auto history = RolloutRecorder::get_rollout_history(file);
  ASSERT_EQ(history.items.size(), 3u);
  EXPECT_EQ(history.items[1], agent_message("before"));
  EXPECT_EQ(history.items[2], agent_message("after"));
  EXPECT_EQ(log.count("failed to parse line as JSON"), 1u);
}

// The path to resume from comes from the user. What is not a regular file
// is refused at once: a pipe without a writer would hang the resume, a
// device such as /dev/zero would be read until memory runs out.
TEST(JsonlRecorder, ReadingBackWhatIsNotARegularFileIsRefusedAtOnce) {
  TempFolder t;
  const auto fifo = t / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {fifo, "not a regular file"}, {"/dev/null", "not a regular file"}, {t.path(), "Is a directory (os error 21)"}};
  for (const auto& [path, refusal] : cases) {
    SCOPED_TRACE(path.native());
    auto reading = std::async(std::launch::async, [&] {
      try {
        RolloutRecorder::get_rollout_history(path);
        return std::string("read");
      } catch (const ordano::RolloutIoError& e) {
        return std::string(e.what());
      }
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still reading";
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // ends the reading of the pipe
    }
    EXPECT_EQ(reading.get(), refusal);
  }
}

TEST(JsonlRecorder, ReadingBackAFileOfNoReadableLineFails) {
  TempFolder t;
  const auto file = t.file("bad.jsonl", "\xff\xfe\n");
  try {
    RolloutRecorder::get_rollout_history(file);
    FAIL() << "read";
  } catch (const ordano::RolloutIoError& e) {
    EXPECT_STREQ(e.what(), "failed to parse conversation ID from rollout file");
  }
}

}  // namespace
