// What the view sends the desktop commands, read as they read it: a list of
// recent documents (then built into the application menu), an attention
// notice, a settings store path. The first byte picks the piece. Checks:
// Open Recent shows the first ten documents, or its placeholder; a store
// path that is accepted is relative, holds no "..", and stays inside the
// folder it is joined to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_error.h"
#include "app/shell/desktop_records.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/settings_store.h"
#include "common/codec/codec_error.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor;

void check(bool condition) {
  if (!condition) std::abort();
}

void recent_docs(std::string_view text) {
  std::vector<app::RecentDocMenuItem> docs;
  try {
    docs = codec::read_json_text<std::vector<app::RecentDocMenuItem>>(text);
  } catch (const codec::CodecError&) {
    return;
  }
  const app::MenuModel menu = app::build_app_menu(docs);
  const auto& open_recent = std::get<app::Submenu>(menu.menus.at(1).items.at(3).value);
  check(open_recent.items.size() == (docs.empty() ? 1 : std::min<std::size_t>(docs.size(), 10)));
  for (std::size_t i = 0; i < docs.size() && i < 10; ++i) {
    const auto& item = std::get<app::MenuItem>(open_recent.items[i].value);
    check(item.id == "open-recent-" + docs[i].id);
    check(!item.label.empty());
  }
  (void)app::menu_json(menu).dump();
}

void store_path(std::string_view text) {
  fs::path relative;
  try {
    relative = app::store_relative_path(text);
  } catch (const app::AppError&) {
    return;
  }
  check(!relative.empty() && relative.is_relative() && relative.has_filename());
  for (const auto& part : relative) check(part != "..");
  const fs::path base = "/data/quenlor";
  const std::string joined = (base / relative).lexically_normal().string();
  check(joined.size() > base.string().size() && joined.compare(0, base.string().size() + 1, base.string() + "/") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      recent_docs(text);
      break;
    case 1:
      try {
        (void)codec::read_json_text<app::AttentionPayload>(text);
      } catch (const codec::CodecError&) {
      }
      break;
    default:
      store_path(text);
      break;
  }
  return 0;
}
