#include "zir/replay/manifest.h"

namespace zir {

ReplayBundleManifest read_replay_manifest(std::string_view text) {
  return quenlor::codec::read_json_text<ReplayBundleManifest>(text);
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::ReplayBundleFiles>::read(Content& c, zir::ReplayBundleFiles& out, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::Object) throw_invalid_type(ctx, c, "a map");
  out.clear();
  for (ContentMember& member : c.as_object()) {
    Entry entry;
    ValueCodec<Entry>::read(member.value, entry, ctx);
    // A name given twice keeps the later entry.
    out.insert_or_assign(ctx.may_move ? std::move(member.key) : member.key, std::move(entry));
  }
}

}  // namespace quenlor::codec
