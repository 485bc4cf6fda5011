// What the document book reads from the web view and from documents: the
// first line a title, the rest a document body. The scaffold always holds
// its table-of-contents tag and leaves a body that leads with its heading
// as it was, before the tag; the diagrams of the body carry ids and names
// that are valid UTF-8 and scenes that write as JSON; the body read as a
// request record (either form) fails only with the reader's error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/codec_error.h"
#include "common/codec/utf8.h"
#include "common/unicode_case.h"
#include "uimcp/book/doc_scaffold.h"
#include "uimcp/book/sqlite_resource_manager.h"
#include "uimcp/plugin/book_records.h"

namespace {

using namespace quenlor::uimcp;

template <class Record>
void read_record(const quenlor::codec::JsonValue& value) {
  try {
    (void)quenlor::codec::read_json_value<Record>(quenlor::codec::JsonValue(value));
  } catch (const quenlor::codec::CodecError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view title = input.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const std::string scaffolded = ensure_doc_scaffold(title, body);
  if (scaffolded.find("<toc></toc>") == std::string::npos) std::abort();
  std::string lower(body);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (body.starts_with("<h1>x</h1>") && lower.find("toc") == std::string::npos &&
      scaffolded != "<h1>x</h1><toc></toc>" + std::string(body.substr(10))) {
    std::abort();
  }

  SqliteDoc doc;
  doc.id = "d";
  doc.content = std::string(body);
  for (const ExcalidrawDiagram& diagram : SqliteResourceManager::extract_excalidraw_diagrams(doc)) {
    if (!quenlor::codec::is_valid_utf8(diagram.id) || !quenlor::codec::is_valid_utf8(diagram.name)) std::abort();
    if (diagram.doc_id != "d") std::abort();
    (void)pretty_json(diagram.data);
  }

  const auto value = quenlor::codec::JsonValue::parse(body, nullptr, false);
  if (!value.is_discarded()) {
    read_record<VeskoBookCreateDocumentRequest>(value);
    read_record<VeskoBookUpdateDocumentRequest>(value);
    read_record<VeskoBookCreateZirActionRequest>(value);
    read_record<InitSqliteResourcesRequest>(value);
    read_record<SearchSqliteResourcesRequest>(value);
    read_record<VeskoBookUpdateZirActionRequest>(value);
    read_record<VeskoBookExecuteZirActionRequest>(value);
  }
  // The search's lower-casing of a query: valid text stays valid, and ASCII
  // folds as SQLite's LOWER does.
  const std::string folded = quenlor::unicode_lower(title);
  if (quenlor::codec::is_valid_utf8(title) && !quenlor::codec::is_valid_utf8(folded)) std::abort();
  bool ascii = true;
  for (const char c : title) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string expected(title);
    for (char& c : expected) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (folded != expected) std::abort();
  }
  return 0;
}
