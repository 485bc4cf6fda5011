/*
 * Builds the fixed table of model presets and gives out the table itself or copies of its listed
 * rows. Small helpers return the lists of reasoning levels, and preset() joins one such list with
 * a slug, a description and four flags. The table lives in a function-local static, so the
 * reference stays good until the program ends, while builtin_model_presets copies, and its callers
 * may change what they get.
 */
#include "ordano/model/presets.h"

#include <string>

#include "ordano/model/service_addresses.h"

namespace ordano {

namespace {

using E = ReasoningEffort;
using Levels = std::vector<ReasoningEffortPreset>;

Levels coding() {
  return {{E::Low, "Fast responses with lighter reasoning"},
          {E::Medium, "Balances speed and reasoning depth for everyday tasks"},
          {E::High, "Greater reasoning depth for complex problems"},
          {E::XHigh, "Extra high reasoning depth for complex problems"}};
}
Levels compact() {
  return {{E::Medium, "Dynamically adjusts reasoning based on the task"},
          {E::High, "Maximizes reasoning depth for complex or ambiguous problems"}};
}
Levels earlier_coding() {
  return {{E::Low, "Fastest responses with limited reasoning"},
          {E::Medium, "Dynamically adjusts reasoning based on the task"},
          {E::High, "Maximizes reasoning depth for complex or ambiguous problems"}};
}
Levels general() {
  return {{E::Low, "Balances speed with some reasoning; useful for straightforward queries and short explanations"},
          {E::Medium, "Provides a solid balance of reasoning depth and latency for general-purpose tasks"},
          {E::High, "Maximizes reasoning depth for complex or ambiguous problems"}};
}
// Extends a fresh copy of general(), so a change to the three shared levels reaches this list too.
// The new level goes last to keep the order from least to most effort.
Levels general_xhigh() {
  Levels l = general();
  l.push_back({E::XHigh, "Extra high reasoning for complex problems"});
  return l;
}
// Minimal has to come before the shared levels, so the list starts with it and general() is
// appended: Minimal, Low, Medium, High.
Levels general_minimal() {
  Levels l{{E::Minimal, "Fastest responses with little reasoning"}};
  for (auto& level : general()) l.push_back(level);
  return l;
}

// The four flags sit side by side at the call sites, where the compiler can't notice a swap. Read
// them in this order: "true, true, false, false" is the default, listed, not in the API, without
// an upgrade notice.
ModelPreset preset(std::string slug, std::string description, Levels levels, bool is_default, bool listed, bool api,
                   bool upgrade) {
  ModelPreset p;
  p.id = slug;
  p.model = slug;
  // The slug is moved only here, after id and model have taken their copies; moved earlier, it
  // would leave them without the text.
  p.display_name = std::move(slug);
  p.description = std::move(description);
  // Each level list above contains Medium, so the default is always among the supported levels. A
  // new list must contain it too.
  p.default_reasoning_level = E::Medium;
  p.supported_reasoning_levels = std::move(levels);
  p.is_default = is_default;
  p.listed = listed;
  p.supported_in_api = api;
  if (upgrade) p.upgrade = zuz_52_ordano_upgrade();
  return p;
}

}  // namespace

ModelUpgrade zuz_52_ordano_upgrade() {
  ModelUpgrade u;
  u.target_model = "zuz-5.2-ordano";
  u.upgrade_key = "zuz-5.2-ordano";
  u.notice_url = std::string(kAnnouncementBase) + "/index/introducing-zuz-5-2-ordano";
  u.notice_text =
      "Ordano is now powered by zuz-5.2-ordano, our latest frontier agentic coding model. It is smarter and faster "
      "than its predecessors and capable of long-running project-scale work.";
  return u;
}

const std::vector<ModelPreset>& builtin_presets_table() {
  // The language runs this initialiser once even when several threads make the first call
  // together, so the table needs no lock.
  static const std::vector<ModelPreset> table = [] {
    const std::string opt_cheaper = "Optimized for ordano. Cheaper, faster, but less capable.";
    const std::string broad = "Broad world knowledge with strong general reasoning.";
    // Row order is the picker's order. Exactly one row, the first, has is_default set.
    return std::vector<ModelPreset>{
        preset("zuz-5.2-ordano", "Latest frontier agentic coding model.", coding(), true, true, false, false),
        preset("zuz-5.1-ordano-max", "Ordano-optimized flagship for deep and fast reasoning.", coding(), false, true,
               true, true),
        preset("zuz-5.1-ordano-mini", opt_cheaper, compact(), false, true, true, true),
        preset("zuz-5.2", "Latest frontier model with improvements across knowledge, reasoning and coding",
               general_xhigh(), false, true, true, true),
        preset("zorizizud", "zorizizud", coding(), false, false, true, false),
        preset("vadovedoz", "vadovedoz", general_xhigh(), false, false, true, false),
        preset("zuz-5-ordano", "Optimized for ordano.", earlier_coding(), false, false, true, true),
        preset("zuz-5-ordano-mini", opt_cheaper, compact(), false, false, true, true),
        preset("zuz-5.1-ordano", "Optimized for ordano.", earlier_coding(), false, false, true, true),
        preset("zuz-5", broad, general_minimal(), false, false, true, true),
        preset("zuz-5.1", broad, general(), false, false, true, true),
    };
  }();
  return table;
}

// With the present rows this gives four presets: zuz-5.2-ordano, zuz-5.1-ordano-max,
// zuz-5.1-ordano-mini and zuz-5.2.
std::vector<ModelPreset> builtin_model_presets() {
  std::vector<ModelPreset> out;
  for (const ModelPreset& p : builtin_presets_table()) {
    if (p.listed) out.push_back(p);
  }
  return out;
}

}  // namespace ordano
