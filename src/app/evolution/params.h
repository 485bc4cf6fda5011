#pragma once
// The "params" argument of the evolution commands, read by the record
// codec: from the caller's own text when there is one (so that a key given
// twice is refused, as a JSON value keeps one), else from the value. A
// missing or unreadable argument fails with the shell's invalid-argument
// text: "invalid args `params` for command `C`: <reason>".

#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "common/codec/codec_error.h"
#include "common/codec/content.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app::evolution {

template <class T>
T read_params(const CommandContext& call) {
  const codec::JsonValue& args = call.args();
  const auto found = args.is_object() ? args.find("params") : args.end();
  if (found == args.end()) {
    throw AppError(invalid_args_text(call.command(), "params", missing_key_text(call.command(), "params")));
  }
  try {
    if (const codec::Content* source = call.args_source();
        source != nullptr && source->kind() == codec::Content::Kind::Object) {
      const auto& members = source->as_object();
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key != "params") continue;
        codec::Content copy = it->value;
        return codec::read_content<T>(std::move(copy), codec::ContentSource::Json);
      }
    }
    return codec::read_json_value<T>(codec::JsonValue(*found));
  } catch (const codec::CodecError& e) {
    throw AppError(invalid_args_text(call.command(), "params", e.message()));
  }
}

}  // namespace quenlor::app::evolution
