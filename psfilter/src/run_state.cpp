/*
 * Keeps one shared run state and stores results only through a set pointer.
 */
#include "lq/psfilter/run_state.h"

namespace lq::psfilter {

RunState& run_state() {
  static RunState state;
  return state;
}

void set_result(std::int16_t code) {
  if (run_state().result) *run_state().result = code;
}

}  // namespace lq::psfilter
