// `ordano image info` from outside: the image the model would be sent, and
// a failure's text with exit code 1.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

TEST(ImageInfoCommand, ShowsTheFittedImageOrTheFailure) {
  const test_support::TempFolder dir;
  const auto jpeg = dir.file("photo.jpg", image_test::encoded(image_test::gradient(4000, 3000), ordano::ImageFormat::Jpeg));
  auto r = test_support::run_tool(ORDANO_TOOL, {"image", "info", jpeg.native()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"mime":"image/jpeg","width":1024,"height":768,"size":)", 0), 0u) << r.out;

  const auto text = dir.file("notes.png", "hello");
  r = test_support::run_tool(ORDANO_TOOL, {"image", "info", text.native()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ordano image: failed to decode image at " + text.native() + ": unknown image type\n");

  r = test_support::run_tool(ORDANO_TOOL, {"image", "size", text.native()});
  EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
