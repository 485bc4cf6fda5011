// The file tools' argument records as the JSON reader takes them: defaults,
// the positional form, unknown and repeated keys, wrong types, null for
// optional and for defaulted fields, and text after the value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/codec/record.h"
#include "file_tools_support.h"
#include "ordano/tools/handlers/grep_files_handler.h"
#include "ordano/tools/handlers/list_dir_handler.h"
#include "ordano/tools/handlers/read_file_handler.h"
#include "ordano/tools/handlers/test_sync_handler.h"
#include "ordano/tools/handlers/view_image_handler.h"

namespace {

using quenlor::codec::read_json_text;

// JSON texts are parsed straight into the tools' argument records and compared whole with the
// expected ones. For refused texts, failure_of turns the thrown exception into its message, so a
// table can hold results as plain strings. The last test goes further and sends arguments through
// real handlers in a Harness, because the texts there are valid JSON and the refusal shows only in
// the handler's answer.
template <class T>
std::string failure_of(const std::string& text) {
  try {
    read_json_text<T>(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  // Marks a text that was accepted. In the table of refusals it matches no expected beginning, so
  // a wrongly accepted text fails its row and prints "read".
  return "read";
}

TEST(FileToolArguments, DefaultsAndForms) {
  const auto grep = read_json_text<ordano::GrepFilesArgs>(R"({"pattern":"p"})");
  EXPECT_EQ(grep, (ordano::GrepFilesArgs{"p", std::nullopt, std::nullopt, 100}));
  // The value of the unknown key is itself nested, so the reader has to skip it whole to find the
  // object's end.
  EXPECT_EQ(read_json_text<ordano::GrepFilesArgs>(R"({"pattern":"p","include":null,"extra":{"a":[1]}})"), grep);

  const auto list = read_json_text<ordano::ListDirArgs>(R"({"dir_path":"/d"})");
  EXPECT_EQ(list, (ordano::ListDirArgs{"/d", 1, 25, 2}));
  // Two elements fill dir_path and offset, and the other fields keep 25 and 2. The offset 0 is
  // kept as given: the range is checked by the handler, not by the reader.
  EXPECT_EQ(read_json_text<ordano::ListDirArgs>(R"(["/d",0])"), (ordano::ListDirArgs{"/d", 0, 25, 2}));

  // A space and a line feed after the value are allowed, unlike the extra brace in the refusals
  // below.
  const auto read = read_json_text<ordano::ReadFileArgs>(R"({"file_path":"/f"} )" "\n");
  EXPECT_EQ(read, (ordano::ReadFileArgs{"/f", 1, 2000, ordano::ReadMode::Slice, std::nullopt}));
  const auto block = read_json_text<ordano::ReadFileArgs>(R"({"file_path":"/f","mode":"indentation","indentation":{}})");
  EXPECT_EQ(block.mode, ordano::ReadMode::Indentation);
  EXPECT_EQ(block.indentation, (ordano::IndentationArgs{std::nullopt, 0, false, true, std::nullopt}));
  // An absent object stays nullopt, while the empty one above becomes a record of defaults. The
  // mode alone does not create it.
  EXPECT_EQ(read_json_text<ordano::ReadFileArgs>(R"({"file_path":"/f","mode":"indentation"})").indentation, std::nullopt);

  EXPECT_EQ(read_json_text<ordano::ViewImageArgs>(R"({"path":"a.png"})").path, "a.png");
  const auto sync = read_json_text<ordano::TestSyncArgs>(R"({"barrier":{"id":"b","participants":2}})");
  EXPECT_EQ(sync.barrier, (ordano::BarrierArgs{"b", 2, 1000}));
  EXPECT_EQ(read_json_text<ordano::TestSyncArgs>(R"({"barrier":null})"), ordano::TestSyncArgs{});
}

TEST(FileToolArguments, Refusals) {
  struct Case {
    std::string what;
    std::string got;
    std::string starts;
  };
  // The parsing runs while this array is built, so each row already holds its message when the
  // loop starts.
  const Case cases[] = {
      {"mode in capitals", failure_of<ordano::ReadFileArgs>(R"({"file_path":"/f","mode":"Indentation"})"),
       "unknown variant `Indentation`"},
      {"mode not a string", failure_of<ordano::ReadFileArgs>(R"({"file_path":"/f","mode":1})"), "invalid type: integer `1`"},
      {"a key twice", failure_of<ordano::ListDirArgs>(R"({"dir_path":"/d","dir_path":"/e"})"), "duplicate field `dir_path`"},
      {"negative", failure_of<ordano::GrepFilesArgs>(R"({"pattern":"p","limit":-1})"), "invalid value: integer `-1`"},
      {"fraction", failure_of<ordano::GrepFilesArgs>(R"({"pattern":"p","limit":2.5})"), "invalid type: floating point `2.5`"},
      {"string", failure_of<ordano::GrepFilesArgs>(R"({"pattern":"p","limit":"5"})"), "invalid type: string \"5\""},
      {"null for a default", failure_of<ordano::GrepFilesArgs>(R"({"pattern":"p","limit":null})"), "invalid type: null"},
      {"missing", failure_of<ordano::GrepFilesArgs>(R"({"limit":1})"), "missing field `pattern`"},
      {"trailing value", failure_of<ordano::ViewImageArgs>(R"({"path":"a"}})"), "trailing characters"},
      {"not an object", failure_of<ordano::ViewImageArgs>(R"("a")"), "invalid type: string \"a\", expected struct ViewImageArgs"},
      {"long array", failure_of<ordano::ListDirArgs>(R"(["/d",1,2,3,4])"), "invalid length 5, expected 4 elements in sequence"},
      {"empty array", failure_of<ordano::ListDirArgs>("[]"), "invalid length 0, expected struct ListDirArgs"},
  };
  // Only the beginning is compared, as messages may go on with more, such as a position. substr
  // from 0 shortens itself to a shorter message and does not throw.
  for (const auto& c : cases) EXPECT_EQ(c.got.substr(0, c.starts.size()), c.starts) << c.what << ": " << c.got;
}

}  // namespace

namespace {

// No file name holds a NUL byte: a path with one names nothing, and is
// refused rather than read as the path before the byte.
TEST(FileToolArguments, APathWithANulByteIsRefused) {
  file_tools_test::Harness h;
  const auto root = h.folder.path();
  std::filesystem::create_directory(root / "d");
  // The file exists under the part of the path before the NUL byte, and holds the word grep_files
  // looks for. A path cut at that byte would therefore succeed and fail the test.
  std::ofstream(root / "d" / "a.png") << "found\n";
  const std::string dir = root.string() + "/d";
  ordano::ReadFileHandler read_file;
  ordano::ListDirHandler list_dir;
  ordano::ViewImageHandler view_image;
  ordano::GrepFilesHandler grep_files;
  struct Case {
    const ordano::ToolHandler* handler;
    std::string tool, arguments;
  };
  const Case cases[] = {
      {&read_file, "read_file", R"({"file_path":")" + dir + R"(/a.png\u0000.txt"})"},
      {&list_dir, "list_dir", R"({"dir_path":")" + dir + R"(\u0000/x"})"},
      {&view_image, "view_image", R"({"path":"d/a.png\u0000.txt"})"},
      {&grep_files, "grep_files", R"({"pattern":"found","path":"d\u0000/x"})"},
  };
  for (const auto& c : cases) {
    const auto answer = h.call(*c.handler, c.tool, c.arguments);
    EXPECT_TRUE(answer.failed) << c.tool << ": " << answer.text;
    // This is the system's text for EINVAL. It tells the refusal apart from a mere "No such file
    // or directory".
    EXPECT_NE(answer.text.find("Invalid argument"), std::string::npos) << c.tool << ": " << answer.text;
  }
}

}  // namespace
