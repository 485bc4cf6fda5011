#pragma once
// The text of each bridge command schema, for readers that parse it at run
// time (flatc's text form of a received command).

namespace zir::bridge {

const char* schema_text_ib_cmd();
const char* schema_text_futu_cmd();

}  // namespace zir::bridge
