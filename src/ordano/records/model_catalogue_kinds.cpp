// The kinds of the model catalogue.
#include "ordano/records/config_enums.h"
#include "ordano/records/model_catalogue.h"
#include "ordano/records/record_kind_canon.h"

namespace ordano::records {

// The table has static storage, so the returned span stays valid for the whole run; a span owns
// nothing and would dangle over an ordinary local array.
std::span<const RecordKind> model_catalogue_record_kinds() {
  static constexpr RecordKind kKinds[] = {
      record_kind<Verbosity>("verbosity", "Verbosity"),
      record_kind<ModelInfo>("model-info", "ModelInfo"),
      record_kind<ModelsResponse>("models-response", "ModelsResponse"),
  };
  return kKinds;
}

}  // namespace ordano::records
