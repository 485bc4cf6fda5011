#pragma once
// The JSON of a plain run's outcome (write_run_json) handed on in pieces as
// it is written, so that a tool prints it without first holding the whole
// text: the pieces, in order, are exactly the text run_json gives.
//
// Errors: as write_run_json; pieces handed on before a failure stay handed
// on. The sink may throw, which ends the writing.
#include <functional>
#include <string_view>

#include "zir/context/zir_context.h"

namespace zir {

using JsonSink = std::function<void(std::string_view piece)>;

void stream_run_json(const ZirContext& context, const JsonSink& sink);

}  // namespace zir
