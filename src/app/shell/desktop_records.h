#pragma once
// The record forms of the desktop commands' arguments, as the view sends
// them: a recent document {"id","title","project","project_label"} (or the
// array of the four), an attention notice {"title","body","target"} (or
// [title, body, target]). Every field is required; other keys are skipped.
// Brings in the record codec: include it where they are read.

#include "app/shell/attention/attention.h"
#include "app/shell/menu/recent_docs.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {

QUENLOR_RECORD_OF(RecentDocMenuItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"),
                  QUENLOR_FIELD(project, "project"), QUENLOR_FIELD(project_label, "project_label"))
QUENLOR_RECORD_OF(AttentionPayload, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(body, "body"),
                  QUENLOR_FIELD(target, "target"))

}  // namespace quenlor::app
