/*
 * Seeds the runner from one broker snapshot, so the seeded directions and the returned account
 * state agree.
 */
#include "zir/liverun/live_setup.h"

namespace zir {

BrokerAccountSnapshot initialize_live_runner(LiveRunner& runner, const Brokerage& broker) {
  BrokerAccountSnapshot snapshot = broker.account_snapshot();
  for (const BrokerPosition& position : snapshot.positions) runner.seed_broker_position(position.ticker, position.qty);
  return snapshot;
}

}  // namespace zir
