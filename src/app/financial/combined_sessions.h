#pragma once
// A data provider around the TWS provider that, for a stock contract asked
// for outside regular hours, fetches the bars twice (primary exchange
// "SMART", then "OVERNIGHT", one after the other) and merges them by time
// stamp, SMART's bar winning a tie. Regular-hours requests and every other
// ticker pass through unchanged; so do the universe and range questions.
//
// Errors (InterpreterError, Runtime): SMART's failure unchanged (OVERNIGHT
// is then never asked); an OVERNIGHT failure gives SMART's answer itself;
// "No bars available after combining SMART and OVERNIGHT sessions"; the
// futures margin preview is never offered.

#include <memory>

#include "app/financial/forwarding_provider.h"

namespace quenlor::app::financial {

class TwsCombinedSessionsProvider final : public ForwardingDataProvider {
 public:
  using ForwardingDataProvider::ForwardingDataProvider;

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override;
};

}  // namespace quenlor::app::financial
