/*
 * Turns the newest created document and the newest run of a conversation into ready-made buttons,
 * each a label with a tool name and its parameters. The document and the run are looked at
 * independently, so either one, both or neither may contribute. The availability record is built
 * on top of that list: its flag for suggestions is read from the finished list, not from the
 * presence of a run.
 */
#include "app/workspace/ui_actions/suggestions.h"

#include "app/workspace/ui_actions/payload_helpers.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"

namespace quenlor::app::ui_actions {

namespace {

UiActionSuggestion visualize(std::string label, JsonValue params) {
  return {std::move(label), "visualize_results", std::move(params)};
}

// The run's argument `key` as a text that is not blank, trimmed.
std::optional<std::string> trimmed_argument(const JsonValue& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  // The trimmed text is a view into the JSON string, so the result is copied out of it before
  // returning.
  const std::string_view text = codec::trim_unicode_white_space(found->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A missing text keeps its key with a JSON null, so the parameters have the same keys whether or
// not a value was found.
JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

}  // namespace

std::string run_type_text(ZirRunType type) { return ascii_lower(zir_run_type_name(type)); }

std::vector<UiActionSuggestion> build_suggested_actions(const AgentContext& context) {
  std::vector<UiActionSuggestion> out;
  if (!context.created_documents().empty()) {
    const CreatedDocumentContext& document = context.created_documents().front();
    JsonValue params = JsonValue::object();
    params["document_id"] = document.document_id;
    params["title"] = text_or_null(document.title);
    out.push_back({"Open Doc", "open_document", std::move(params)});
  }
  // The document's suggestion, if there is one, is already in the list and is returned without a
  // run. The check also guards front(), which must not be called on an empty list.
  if (context.zir_runs().empty()) return out;
  const ZirRunContext& run = context.zir_runs().front();
  JsonValue params = JsonValue::object();
  switch (run.run_type) {
    case ZirRunType::Backtest: {
      out.push_back(visualize("Portfolio", JsonValue{{"view_type", "portfolio"}}));
      params["view_type"] = "dashboard";
      params["title"] = quick_access_dashboard_title(run, ZirRunType::Backtest);
      out.push_back(visualize("Performance", std::move(params)));
      break;
    }
    case ZirRunType::Scan:
    case ZirRunType::Explore: {
      const bool scan = run.run_type == ZirRunType::Scan;
      params["view_type"] = "dashboard";
      params["dashboard_type"] = scan ? "scanner" : "explorer";
      params["title"] = quick_access_dashboard_title(run, run.run_type);
      out.push_back(visualize(scan ? "Scan Results" : "Explore Results", std::move(params)));
      break;
    }
    case ZirRunType::Analyze: {
      std::optional<std::string> symbol = trimmed_argument(run.arguments, "ticker");
      // Two steps: " $AAPL " is first trimmed to "$AAPL", then loses its dollar to give "AAPL".
      if (symbol) symbol = trim_and_strip_dollars(*symbol);
      params["view_type"] = "chart";
      params["symbol"] = text_or_null(symbol);
      params["title"] = text_or_null(trimmed_argument(run.arguments, "title"));
      out.push_back(visualize("Chart", std::move(params)));
      break;
    }
  }
  return out;
}

UiActionAvailability availability_of(const AgentContext& context) {
  UiActionAvailability out;
  out.has_zir_context = !context.zir_runs().empty();
  if (out.has_zir_context) out.zir_run_type = run_type_text(context.zir_runs().front().run_type);
  out.suggested_actions = build_suggested_actions(context);
  // This can be true while has_zir_context is false, when the context holds a document but no run.
  out.has_suggested_actions = !out.suggested_actions.empty();
  return out;
}

}  // namespace quenlor::app::ui_actions
