// ordano image info PATH: the image the model would be sent for a local
// file, as one JSON line {"mime", "width", "height", "size"} (size: the
// encoded bytes); a file that cannot be read, decoded or encoded exits 1
// with the failure's text.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "error_line.h"
#include "ordano/image/image_loading.h"

namespace ordano_tool {

int run_image_command(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "info") {
    std::fputs("usage: ordano image info PATH\n", stderr);
    return 2;
  }
  auto loaded = ordano::load_and_resize_to_fit(args[1]);
  if (const auto* failure = std::get_if<ordano::ImageProcessingError>(&loaded)) {
    print_error_line("image", failure->text);
    return 1;
  }
  const auto& image = std::get<ordano::EncodedImage>(loaded);
  std::string out = "{\"mime\":";
  quenlor::codec::append_json_string(out, image.mime_type);
  out += ",\"width\":" + std::to_string(image.width) + ",\"height\":" + std::to_string(image.height) +
         ",\"size\":" + std::to_string(image.bytes.size()) + "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace ordano_tool
