// Building a user message from a turn's inputs (local images through the
// loader, or the note that tells the model why one is missing), converting
// input items into conversation items, and the bounded read of image files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "ordano/records/response_input.h"
#include "support/hostile_files.h"
#include "support/temp_folder.h"

namespace {

using ordano::ImageLoadResult;
using ordano::ImageProcessingError;
using ordano::ResponseInputItem;
using ordano::UserInput;

// Answers by file name: an image, or a failure of each class.
class ScriptedLoader final : public ordano::ImageLoader {
 public:
  // The answer depends only on how the file name starts, so a case can pair any extension with any
  // failure: odd.txt and odd.png fail alike here and differ only in the note made from them. A
  // name with none of the four prefixes, such as missing.png, ends in the read failure at the
  // bottom.
  ImageLoadResult load_and_resize_to_fit(const std::filesystem::path& path) const override {
    // Counted before any branch, so a load that fails counts as well.
    ++calls;
    const std::string name = path.filename().native();
    // P is not a hex digit, so the escape ends after 89 and the image is four bytes: 89 50 4E 47.
    if (name.starts_with("good")) return ordano::EncodedImage{"image/png", "\x89PNG"};
    // Broken and odd files are both Decode failures. Only the invalid flag tells them apart, and
    // it decides whether the note says the image is invalid.
    if (name.starts_with("broken")) return failure(ImageProcessingError::Kind::Decode, true, "failed to decode image at " + path.native() + ": bad chunk");
    if (name.starts_with("odd")) return failure(ImageProcessingError::Kind::Decode, false, "failed to decode image at " + path.native() + ": unsupported");
    if (name.starts_with("unencodable")) return failure(ImageProcessingError::Kind::Encode, false, "failed to encode image as png: x");
    return failure(ImageProcessingError::Kind::Read, false, "failed to read image at " + path.native() + ": No such file or directory");
  }
  // Mutable because load_and_resize_to_fit is const and the tests hold the loader as const.
  mutable int calls = 0;

 private:
  static ImageLoadResult failure(ImageProcessingError::Kind kind, bool invalid, std::string text) {
    return ImageProcessingError{kind, invalid, std::move(text)};
  }
};

// Runs both conversions, inputs to input item and input item to conversation item, then writes
// JSON. A mismatch can therefore come from either step or from the writer.
std::string message_of(std::vector<UserInput> inputs, const ordano::ImageLoader& loader) {
  return quenlor::codec::to_json_text(ordano::response_item_from(ordano::user_message_from(std::move(inputs), loader)));
}

std::vector<UserInput> inputs_of(const char* json) { return quenlor::codec::read_json_text<std::vector<UserInput>>(json); }

// The text passes through the JSON writer instead of being pasted in, so quotes, backslashes and
// odd bytes take the same form here as in the actual message.
std::string note(const std::string& text) {
  return R"({"type":"message","role":"user","content":[{"type":"input_text","text":)" +
         quenlor::codec::to_json_text(text) + "}]}";
}

TEST(UserMessage, PartsFollowTheInputsInOrder) {
  const ScriptedLoader loader;
  // The skill input adds no part, while the text keeps its metadata and the image URL is passed on
  // unchanged.
  EXPECT_EQ(message_of(inputs_of(R"([{"type":"text","text":"hi","metadata":{"clientMessageId":"c"}},)"
                                 R"({"type":"skill","name":"s","path":"/s"},{"type":"image","image_url":"u"}])"),
                       loader),
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi","metadata":{"clientMessageId":"c"}},)"
            R"({"type":"input_image","image_url":"u"}]})");
  // Inputs that yield no part still give a message with an empty content list, not an absent
  // message.
  EXPECT_EQ(message_of(inputs_of(R"([{"type":"skill","name":"s","path":"/s"}])"), loader),
            R"({"type":"message","role":"user","content":[]})");
  EXPECT_EQ(message_of({}, loader), R"({"type":"message","role":"user","content":[]})");
  // This must stay above the local image below: none of the three messages so far holds one, so
  // the loader has not been asked yet.
  EXPECT_EQ(loader.calls, 0);
  // The payload iVBORw== is the base64 of the scripted four bytes, and the media type in front
  // comes from the loader's answer.
  EXPECT_EQ(message_of(inputs_of(R"([{"type":"local_image","path":"/w/good.png"}])"), loader),
            R"({"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,iVBORw=="}]})");
}

TEST(UserMessage, ALocalImageThatCannotBeAttachedBecomesANote) {
  const ScriptedLoader loader;
  struct Case {
    const char* path;
    std::string text;
  };
  // The invalid flag wins over the extension: broken.txt is called invalid although its type is
  // text/plain. For other Decode failures the extension picks the wording: an image type gives the
  // unsupported format note, another type is named as an unsupported MIME type, and no known type
  // gives (unknown). A Read failure quotes the loader's own text even for a .png name.
  const Case cases[] = {
      {"/w/missing.png", "Ordano could not read the local image at `/w/missing.png`: failed to read image at /w/missing.png: No such file or directory"},
      {"/w/broken.txt", "Image located at `/w/broken.txt` is invalid: failed to decode image at /w/broken.txt: bad chunk"},
      {"/w/odd.png", "Ordano cannot attach image at `/w/odd.png`: unsupported image format `image/png`."},
      {"/w/odd.JPG", "Ordano cannot attach image at `/w/odd.JPG`: unsupported image format `image/jpeg`."},
      {"/w/odd.txt", "Ordano could not read the local image at `/w/odd.txt`: unsupported MIME type `text/plain`"},
      {"/w/odd", "Ordano could not read the local image at `/w/odd`: unsupported MIME type (unknown)"},
      {"/w/odd.qqq", "Ordano could not read the local image at `/w/odd.qqq`: unsupported MIME type (unknown)"},
      {"/w/unencodable.webp", "Ordano cannot attach image at `/w/unencodable.webp`: unsupported image format `image/webp`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UserInput input{UserInput::LocalImage{c.path}};
    EXPECT_EQ(message_of({input}, loader), note(c.text));
  }
  // A path that is not UTF-8 is shown with the replacement character.
  UserInput input{UserInput::LocalImage{std::string("/w/missing-\xff.png")}};
  // The path in the note already holds U+FFFD, the bytes EF BF BD. The loader's text still carries
  // the raw FF byte, which reaches the JSON writer on both sides of the comparison.
  EXPECT_EQ(message_of({input}, loader),
            note("Ordano could not read the local image at `/w/missing-\xef\xbf\xbd.png`: failed to read image at "
                 "/w/missing-\xff.png: No such file or directory"));
}

TEST(UserMessage, ThePlainLoaderAttachesRealImagesAndRefusesTheRest) {
  const test_support::TempFolder dir;
  const ordano::PlainImageLoader loader;
  // The eight signature bytes are followed by text that is no PNG chunk. The result is the base64
  // of exactly these 12 bytes, so the content went in unchanged.
  const auto png = dir.file("a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  const auto text = dir.file("b.png", "not an image");
  EXPECT_EQ(message_of({UserInput{UserInput::LocalImage{png}}}, loader),
            R"({"type":"message","role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,iVBORw0KGgpyZXN0"}]})");
  // The format named in the note comes from the .png extension, since the content has no image
  // type to report.
  EXPECT_EQ(message_of({UserInput{UserInput::LocalImage{text}}}, loader),
            note("Ordano cannot attach image at `" + text.native() + "`: unsupported image format `image/png`."));
  EXPECT_EQ(message_of({UserInput{UserInput::LocalImage{dir / "none.png"}}}, loader),
            note("Ordano could not read the local image at `" + (dir / "none.png").native() +
                 "`: failed to read image at " + (dir / "none.png").native() + ": No such file or directory"));
}

// A file over 20 MiB, or a device that never ends, is a read failure found
// without reading it whole; a FIFO nobody writes does not hang.
TEST(ImageFiles, ReadsAreBoundedWhateverThePathHolds) {
  const test_support::TempFolder dir;
  const auto huge = dir / "huge.png";
  test_support::plant_hostile(huge, test_support::Hostile::SparseHuge);
  const auto zero = dir / "zero.png";
  test_support::plant_hostile(zero, test_support::Hostile::DevZeroLink);
  const auto fifo = dir / "fifo.png";
  test_support::plant_hostile(fifo, test_support::Hostile::Fifo);
  const std::string too_large = ": file too large";
  for (const auto& path : {huge, zero}) {
    auto read = ordano::read_image_file(path);
    // ASSERT rather than EXPECT, because std::get on the next line would throw if the read had
    // succeeded.
    ASSERT_TRUE(std::holds_alternative<ImageProcessingError>(read)) << path;
    const auto& error = std::get<ImageProcessingError>(read);
    EXPECT_EQ(error.kind, ImageProcessingError::Kind::Read);
    EXPECT_EQ(error.text, "failed to read image at " + path.native() + too_large);
  }
  const ordano::PlainImageLoader loader;
  // The same limit seen through the whole path: the loader passes the read failure on and the
  // message carries its text.
  EXPECT_EQ(message_of({UserInput{UserInput::LocalImage{huge}}}, loader),
            note("Ordano could not read the local image at `" + huge.native() + "`: failed to read image at " +
                 huge.native() + too_large));
  // A FIFO without a writer counts as an empty file, not as an error, so std::get finds a string
  // here.
  EXPECT_EQ(std::get<std::string>(ordano::read_image_file(fifo)), "");
  // Exactly at the cap reads; one byte more does not.
  const auto at_cap = dir.file("cap.bin", std::string(1000, 'a'));
  // The second argument is the cap in bytes and it is inclusive: 1000 bytes pass a cap of 1000 and
  // fail a cap of 999.
  EXPECT_EQ(std::get<std::string>(ordano::read_image_file(at_cap, 1000)).size(), 1000u);
  EXPECT_TRUE(std::holds_alternative<ImageProcessingError>(ordano::read_image_file(at_cap, 999)));
  EXPECT_EQ(std::get<ImageProcessingError>(ordano::read_image_file(dir.path())).text,
            "failed to read image at " + dir.path().native() + ": Is a directory");
}

TEST(MediaTypes, TheFirstTypeOfAnExtension) {
  // The lookup ignores case and uses only the last extension, so x.tar.gz is gzip. A leading dot,
  // as in .png, starts a name and not an extension, and a trailing dot leaves an empty extension
  // without a type.
  const std::map<std::string, std::optional<std::string_view>> cases = {
      {"a.png", "image/png"}, {"A.PNG", "image/png"}, {"x.jpeg", "image/jpeg"}, {"x.txt", "text/plain"},
      {"x", std::nullopt},    {".png", std::nullopt}, {"x.", std::nullopt},       {"x.tar.gz", "application/gzip"},
      {"x.unknownext", std::nullopt},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ordano::guess_media_type(name), type) << name;
}

TEST(ResponseInputItem, ConvertsIntoConversationItems) {
  const auto item_of = [](ResponseInputItem input) {
    return quenlor::codec::to_json_text(ordano::response_item_from(std::move(input)));
  };
  ordano::FunctionCallOutputPayload payload;
  payload.content = "out";
  EXPECT_EQ(item_of({ResponseInputItem::FunctionCallOutput{"c1", payload}}),
            R"({"type":"function_call_output","call_id":"c1","output":"out"})");
  EXPECT_EQ(item_of({ResponseInputItem::CustomToolCallOutput{"c2", "text"}}),
            R"({"type":"custom_tool_call_output","call_id":"c2","output":"text"})");
  EXPECT_EQ(item_of({ResponseInputItem::Message{"developer", {}}}), R"({"type":"message","role":"developer","content":[]})");
  // A tool-server error: quoted with backslash escapes, success false.
  ResponseInputItem failed{ResponseInputItem::McpToolCallOutput{"c3", {std::string("a\"b\n\\ \t'\x01")}}};
  const ordano::ResponseItem item = ordano::response_item_from(failed);
  const auto& output = std::get<ordano::ResponseItem::FunctionCallOutput>(item.value).output;
  EXPECT_EQ(output.content, "err: \"a\\\"b\\n\\\\ \\t'\\u{1}\"");
  EXPECT_EQ(output.success, false);
  EXPECT_FALSE(output.content_items.has_value());
  // A result converts as a payload of a result does.
  const auto result = quenlor::codec::read_json_text<ordano::mcp::CallToolResult>(
      R"({"content":[{"type":"image","data":"AAA","mimeType":"image/png"}]})");
  // The image data is put into the URL as it came. AAA is not a full base64 group, and it passes
  // through without being decoded or padded.
  EXPECT_EQ(item_of({ResponseInputItem::McpToolCallOutput{"c4", {result}}}),
            R"({"type":"function_call_output","call_id":"c4","output":[{"type":"input_image","image_url":"data:image/png;base64,AAA"}]})");
}

}  // namespace
