#include "zir/paper/paper_records.h"

namespace zir {

bool paper_order_state_is_final(PaperOrderState state) noexcept {
  switch (state) {
    case PaperOrderState::Filled:
    case PaperOrderState::Cancelled:
    case PaperOrderState::RejectedDataUnavailable:
    case PaperOrderState::Missed:
      return true;
    default:
      return false;
  }
}

}  // namespace zir
