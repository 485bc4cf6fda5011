#pragma once
// "view_image": a local image file attached to the running turn as a
// local-image user input (loaded, fitted and encoded where user input
// becomes model input), a "view_image_tool_call" event with the call id
// and the resolved path, and the answer "attached local image path". The
// file's contents are not looked at here: a file that is no image is still
// attached, and the model is shown a note in its place.
//
// Errors are answers to the model: "view_image handler received
// unsupported payload", "failed to parse function arguments: " and the
// reader's error in its debug form, "unable to locate image at `P`: " and
// the system's text, "image path `P` is not a file", "unable to attach
// image (no active task)" (no event then).

#include <string>

#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

struct ViewImageArgs {
  std::string path;  // relative to the turn's working directory, or absolute
  QUENLOR_RECORD(ViewImageArgs, QUENLOR_FIELD(path, "path"))
  bool operator==(const ViewImageArgs&) const = default;
};

class ViewImageHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

}  // namespace ordano
