#pragma once
// The state of the current call: one filter run at a time, on the host's thread.
#include <cstdint>

#include "lq/psfilter/host_adapter.h"

namespace lq::psfilter {

struct WaitNote;

struct RunState {
  HostAdapter* host = nullptr;     // the record of the current call
  std::int16_t* result = nullptr;  // the current call's result code
  bool silent = false;             // the current run renders a recorded edit without the editor
  WaitNote* note = nullptr;        // the wait note being shown
};

RunState& run_state();
// Sets the current call's result code when there is one.
void set_result(std::int16_t code);

// The plug-in's version, shown in the about box and logged with every call.
inline constexpr const char* kPluginVersion = "0.1.163";
inline constexpr const char* kMakerAddress = "https://lumaquill.app/";
inline constexpr const char* kSupportAddress = "support@lumaquill.app";

}  // namespace lq::psfilter
