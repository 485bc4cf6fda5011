#pragma once
// The built-in model presets (built once, on first use, then shared
// read-only) and the upgrade notice that older presets carry.

#include <vector>

#include "ordano/records/model_preset.h"

namespace ordano {

const std::vector<ModelPreset>& builtin_presets_table();
// A fresh copy of the notice pointing to zuz-5.2-ordano.
ModelUpgrade zuz_52_ordano_upgrade();
// Copies of the presets shown in the model picker, in table order.
std::vector<ModelPreset> builtin_model_presets();

}  // namespace ordano
