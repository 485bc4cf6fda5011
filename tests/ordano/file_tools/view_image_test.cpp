// view_image through its handler: the path resolved against the turn's
// directory, the checks before anything is attached, the attached input
// and its event, and no attachment without a running turn.
#include <gtest/gtest.h>

#include "file_tools_support.h"
#include "ordano/tools/handlers/view_image_handler.h"

namespace {

using file_tools_test::Harness;
using file_tools_test::quoted;

TEST(ViewImage, AttachesAFileAndSendsItsEvent) {
  Harness h;
  ordano::ViewImageHandler handler;
  // A text file is attached too: the note for it is made where the input
  // becomes the model's message.
  const auto file = h.folder.file("pics/notes.txt", "not an image");
  // The argument is relative, while the event and the note below must carry the full path of the
  // file under the harness folder.
  const auto answer = h.call(handler, "view_image", R"({"path":"pics/notes.txt"})");
  EXPECT_EQ(answer.text, "attached local image path");
  EXPECT_EQ(answer.success, true);
  const auto events = h.events();
  ASSERT_EQ(events.size(), 1u);
  const auto* event = std::get_if<ordano::ViewImageToolCallEvent>(&events[0].msg.value);
  // The ASSERT forms end the test here, so the dereferences and index accesses that follow never
  // touch a null pointer or an empty list.
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->call_id, "call-1");
  EXPECT_EQ(event->path, file);
  const auto pending = h.session->pending_input();
  ASSERT_EQ(pending.size(), 1u);
  const auto& message = std::get<ordano::ResponseInputItem::Message>(pending[0].value);
  EXPECT_EQ(message.role, "user");
  ASSERT_EQ(message.content.size(), 1u);
  // The bytes are not an image, so the content item is text naming the file instead of image data.
  const auto* note = std::get_if<ordano::ContentItem::InputText>(&message.content[0].value);
  ASSERT_NE(note, nullptr);
  EXPECT_NE(note->text.find(file.native()), std::string::npos) << note->text;
}

TEST(ViewImage, RefusalsSendNothing) {
  Harness h;
  ordano::ViewImageHandler handler;
  // The folder must exist, or the first case would get the "unable to locate" message instead of
  // "is not a file".
  h.folder.folder("dir");
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Wrong JSON is reported with the column of the closing brace: {"path":7} has 10 characters,
  // hence column 10.
  const Case cases[] = {
      {R"({"path":"dir"})", "image path `" + (h.folder.path() / "dir").native() + "` is not a file"},
      {R"({"path":"missing.png"})",
       "unable to locate image at `" + (h.folder.path() / "missing.png").native() + "`: No such file or directory"},
      {R"({"path":7})", "failed to parse function arguments: Error(\"invalid type: integer `7`, expected a string\", line: 1, column: 10)"},
      {"{}", "failed to parse function arguments: Error(\"missing field `path`\", line: 1, column: 2)"},
  };
  for (const auto& c : cases) {
    const auto answer = h.call(handler, "view_image", c.arguments);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.text, c.message) << c.arguments;
  }
  const auto custom = file_tools_test::answer_of(h.loop.run(handler.handle(h.invocation("view_image", Harness::custom("x")))));
  EXPECT_EQ(custom.text, "view_image handler received unsupported payload");
  // One harness serves all the calls above, so these two checks cover the four cases and the
  // custom payload together.
  EXPECT_TRUE(h.events().empty());
  EXPECT_TRUE(h.session->pending_input().empty());
}

// The turn is switched off in the options before the harness is built from them. The file exists
// and the path is valid, so the missing turn is the one reason left for the refusal.
TEST(ViewImage, NoRunningTurnNoAttachment) {
  ordano::StandaloneToolSessionOptions options;
  options.active_turn = false;
  Harness h(std::move(options));
  ordano::ViewImageHandler handler;
  const auto file = h.folder.file("a.png", "x");
  // The path is absolute here and goes through quoted so that it forms a valid JSON string.
  const auto answer = h.call(handler, "view_image", "{\"path\":" + quoted(file.native()) + "}");
  EXPECT_EQ(answer.text, "unable to attach image (no active task)");
  // An event here would announce an image that was never attached.
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
