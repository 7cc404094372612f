#pragma once
// The part step of a restore run: shared by the run (restore.cpp) and its checks (part_check.cpp).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lq/ai/engine.h"
#include "lq/ai/restore.h"

namespace lq::ai::detail {

// Counters and the check session of one run.
struct RunChecks {
  std::size_t blew_up = 0;
  std::size_t left_unsharpened = 0;
  std::size_t unusual = 0;
  std::size_t wrong = 0;
  std::size_t agreements = 0;
  std::optional<AiSession> check_session;
};

struct PartOutcome {
  std::vector<float> output;
  double change = 0.0;
};

struct PartPlace {
  std::size_t number = 0;  // from 1
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// Runs one part through the slot's session with the checks; a failure ends the run.
std::expected<PartOutcome, std::string> part_step(AiEngine& engine, RestoreSlotState& slot, RestoreKind kind,
                                                  std::span<const float> input, const PartPlace& place,
                                                  RunChecks& checks);

}  // namespace lq::ai::detail
