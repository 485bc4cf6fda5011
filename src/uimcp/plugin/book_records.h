#pragma once
// The records of the document-book commands of the plugin "ui-mcp": ten
// requests, eight replies and the three items the replies list.
//
// A request stands under the call's key "request", read from an object
// (camelCase keys, "document_id" and "action_id" as aliases, unknown keys
// skipped, null the same as absent for an optional field) or from an array
// of every field in order ("invalid length 1, expected struct
// VeskoBookCreateDocumentRequest with 5 elements"). Replies are compact JSON
// with every key, null where there is no value; SqliteResourceItem leaves
// "docId" out when it has none.
//
// Errors: the readers throw quenlor::codec::CodecError with the reader's
// text ("missing field `title`", "duplicate field `actionId`").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "uimcp/book/sqlite_resource_manager.h"

namespace quenlor::uimcp {

// ---- requests

struct SetVeskoBookScopeRequest {
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(SetVeskoBookScopeRequest, QUENLOR_FIELD(workspace, "workspace"), QUENLOR_FIELD(project, "project"))
};

struct GetSqliteResourceContentRequest {
  std::string uri;
  static constexpr std::size_t positional_minimum = 1;
  QUENLOR_RECORD(GetSqliteResourceContentRequest, QUENLOR_FIELD(uri, "uri"))
};

struct InitSqliteResourcesRequest {
  std::optional<std::string> db_path;
  std::optional<std::string> db_key;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(InitSqliteResourcesRequest, QUENLOR_FIELD(db_path, "dbPath"), QUENLOR_FIELD(db_key, "dbKey"))
};

struct SearchSqliteResourcesRequest {
  std::string query;
  std::optional<std::string> resource_type;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  static constexpr std::size_t positional_minimum = 4;
  QUENLOR_RECORD(SearchSqliteResourcesRequest, QUENLOR_FIELD(query, "query"),
                 QUENLOR_FIELD(resource_type, "resourceType"), QUENLOR_FIELD(workspace, "workspace"),
                 QUENLOR_FIELD(project, "project"))
};

struct VeskoBookCreateDocumentRequest {
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<std::vector<std::string>> tags;
  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(VeskoBookCreateDocumentRequest, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(workspace, "workspace"), QUENLOR_FIELD(project, "project"),
                 QUENLOR_FIELD(tags, "tags"))
};

struct VeskoBookUpdateDocumentRequest {
  std::string document_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> collection;
  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(VeskoBookUpdateDocumentRequest, QUENLOR_FIELD(document_id, "documentId").alias("document_id"),
                 QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(tags, "tags"),
                 QUENLOR_FIELD(collection, "collection"))
};

struct VeskoBookSearchDocumentsRequest {
  std::string query;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(VeskoBookSearchDocumentsRequest, QUENLOR_FIELD(query, "query"),
                 QUENLOR_FIELD(workspace, "workspace"), QUENLOR_FIELD(project, "project"))
};

struct VeskoBookCreateZirActionRequest {
  std::string document_id;
  std::string prompt;
  std::optional<std::int32_t> position;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(VeskoBookCreateZirActionRequest, QUENLOR_FIELD(document_id, "documentId").alias("document_id"),
                 QUENLOR_FIELD(prompt, "prompt"), QUENLOR_FIELD(position, "position"))
};

struct VeskoBookUpdateZirActionRequest {
  std::string action_id;
  std::optional<std::string> prompt;
  std::optional<std::string> status;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(VeskoBookUpdateZirActionRequest, QUENLOR_FIELD(action_id, "actionId").alias("action_id"),
                 QUENLOR_FIELD(prompt, "prompt"), QUENLOR_FIELD(status, "status"))
};

struct VeskoBookExecuteZirActionRequest {
  std::string action_id;
  std::optional<bool> regenerate_script;
  std::optional<std::string> target_app;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(VeskoBookExecuteZirActionRequest, QUENLOR_FIELD(action_id, "actionId").alias("action_id"),
                 QUENLOR_FIELD(regenerate_script, "regenerateScript"), QUENLOR_FIELD(target_app, "targetApp"))
};

// ---- items

struct VeskoBookDocumentItem {
  std::string id;
  std::string title;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::string updated_at;
  QUENLOR_RECORD(VeskoBookDocumentItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(workspace, "workspace").null_when_absent(),
                 QUENLOR_FIELD(project, "project").null_when_absent(), QUENLOR_FIELD(updated_at, "updatedAt"))
  static VeskoBookDocumentItem of(const SqliteDoc& doc) {
    return {doc.id, doc.title, doc.workspace, doc.project, doc.updated_at};
  }
};

struct VeskoBookZirActionItem {
  std::string id;
  std::string doc_id;
  std::string prompt;
  std::string status;
  std::optional<std::int32_t> position;
  std::string created_at;
  std::string updated_at;
  QUENLOR_RECORD(VeskoBookZirActionItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(doc_id, "docId"),
                 QUENLOR_FIELD(prompt, "prompt"), QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(position, "position").null_when_absent(), QUENLOR_FIELD(created_at, "createdAt"),
                 QUENLOR_FIELD(updated_at, "updatedAt"))
  static VeskoBookZirActionItem of(const ZirActionBlock& block) {
    return {block.id, block.doc_id, block.prompt, block.status, block.position, block.created_at, block.updated_at};
  }
};

struct SqliteResourceItem {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;
  std::string resource_type;
  std::optional<std::string> doc_id;  // left out when absent
  QUENLOR_RECORD(SqliteResourceItem, QUENLOR_FIELD(uri, "uri"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(description, "description"), QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(resource_type, "resourceType"), QUENLOR_FIELD(doc_id, "docId"))
};

// ---- replies

struct VeskoBookDocumentResponse {
  bool success = false;
  std::optional<std::string> document_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> error;
  QUENLOR_RECORD(VeskoBookDocumentResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(document_id, "documentId").null_when_absent(),
                 QUENLOR_FIELD(title, "title").null_when_absent(),
                 QUENLOR_FIELD(content, "content").null_when_absent(),
                 QUENLOR_FIELD(workspace, "workspace").null_when_absent(),
                 QUENLOR_FIELD(project, "project").null_when_absent(),
                 QUENLOR_FIELD(created_at, "createdAt").null_when_absent(),
                 QUENLOR_FIELD(updated_at, "updatedAt").null_when_absent(),
                 QUENLOR_FIELD(error, "error").null_when_absent())
  static VeskoBookDocumentResponse of(const SqliteDoc& doc) {
    return {true, doc.id, doc.title, doc.content, doc.workspace, doc.project, doc.created_at, doc.updated_at, {}};
  }
  static VeskoBookDocumentResponse failed(std::string error) {
    VeskoBookDocumentResponse out;
    out.error = std::move(error);
    return out;
  }
};

struct SetVeskoBookScopeResponse {
  bool success = false;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::uint64_t registered_resource_count = 0;
  std::uint64_t cleared_resource_count = 0;
  std::optional<std::string> error;
  QUENLOR_RECORD(SetVeskoBookScopeResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(workspace, "workspace").null_when_absent(),
                 QUENLOR_FIELD(project, "project").null_when_absent(),
                 QUENLOR_FIELD(registered_resource_count, "registeredResourceCount"),
                 QUENLOR_FIELD(cleared_resource_count, "clearedResourceCount"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct VeskoBookZirActionResponse {
  bool success = false;
  std::optional<std::string> action_id;
  std::optional<std::string> document_id;
  std::optional<std::string> prompt;
  std::optional<std::string> status;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> error;
  QUENLOR_RECORD(VeskoBookZirActionResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(action_id, "actionId").null_when_absent(),
                 QUENLOR_FIELD(document_id, "documentId").null_when_absent(),
                 QUENLOR_FIELD(prompt, "prompt").null_when_absent(),
                 QUENLOR_FIELD(status, "status").null_when_absent(),
                 QUENLOR_FIELD(created_at, "createdAt").null_when_absent(),
                 QUENLOR_FIELD(updated_at, "updatedAt").null_when_absent(),
                 QUENLOR_FIELD(error, "error").null_when_absent())
  static VeskoBookZirActionResponse failed(std::string error) {
    VeskoBookZirActionResponse out;
    out.error = std::move(error);
    return out;
  }
};

struct InitSqliteResourcesResponse {
  bool success = false;
  bool connected = false;
  std::uint64_t resource_count = 0;
  std::optional<std::string> error;
  QUENLOR_RECORD(InitSqliteResourcesResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(connected, "connected"), QUENLOR_FIELD(resource_count, "resourceCount"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct SearchSqliteResourcesResponse {
  bool success = false;
  std::vector<SqliteResourceItem> resources;
  std::optional<std::string> error;
  QUENLOR_RECORD(SearchSqliteResourcesResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(resources, "resources"), QUENLOR_FIELD(error, "error").null_when_absent())
  static SearchSqliteResourcesResponse failed(std::string error) {
    SearchSqliteResourcesResponse out;
    out.error = std::move(error);
    return out;
  }
};

struct VeskoBookGetZirActionsResponse {
  bool success = false;
  std::vector<VeskoBookZirActionItem> action_blocks;
  std::optional<std::string> error;
  QUENLOR_RECORD(VeskoBookGetZirActionsResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(action_blocks, "actionBlocks"), QUENLOR_FIELD(error, "error").null_when_absent())
  static VeskoBookGetZirActionsResponse failed(std::string error) {
    VeskoBookGetZirActionsResponse out;
    out.error = std::move(error);
    return out;
  }
};

struct VeskoBookSearchDocumentsResponse {
  bool success = false;
  std::vector<VeskoBookDocumentItem> documents;
  std::uint64_t count = 0;
  std::optional<std::string> error;
  QUENLOR_RECORD(VeskoBookSearchDocumentsResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(documents, "documents"), QUENLOR_FIELD(count, "count"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
  static VeskoBookSearchDocumentsResponse of(const std::vector<SqliteDoc>& docs) {
    VeskoBookSearchDocumentsResponse out;
    out.success = true;
    for (const auto& doc : docs) out.documents.push_back(VeskoBookDocumentItem::of(doc));
    out.count = out.documents.size();
    return out;
  }
  static VeskoBookSearchDocumentsResponse failed(std::string error) {
    VeskoBookSearchDocumentsResponse out;
    out.error = std::move(error);
    return out;
  }
};

struct GetSqliteResourceContentResponse {
  bool success = false;
  std::optional<std::string> content;
  std::optional<std::string> mime_type;
  std::optional<std::string> error;
  QUENLOR_RECORD(GetSqliteResourceContentResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(content, "content").null_when_absent(),
                 QUENLOR_FIELD(mime_type, "mimeType").null_when_absent(),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

}  // namespace quenlor::uimcp
