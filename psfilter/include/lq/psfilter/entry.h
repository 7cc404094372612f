#pragma once
// The entry point's own data and the recorded edit it reads and records.
#include <cstdint>
#include <string>

#include "lq/psfilter/host_api.h"

namespace lq::psfilter {

// Kept in the host's plug-in data slot for as long as the host runs.
struct FilterPluginData {
  std::uint8_t show_dialog = 0;  // set by the parameters selector, cleared by the start selector
  std::string edit;              // the recorded edit as base64 text
};

struct RecordedEdit {
  bool dialog_wished = false;
  bool found = false;  // the scripting parameter held a valid edit
};
// Reads "lEdt" from the scripting parameters into `data.edit` (trailing NUL, CR and LF removed;
// only base64 text is taken) and disposes of the descriptor.
RecordedEdit read_recorded_edit(FilterPluginData& data);
// Records `data.edit` in the scripting parameters (nothing when it is empty).
void record_edit(const FilterPluginData& data);

// The entry point's body, for the library's exported symbol and the tests.
void plugin_main(std::int16_t selector, host::FilterRecord* record, std::intptr_t* data, std::int16_t* result);

}  // namespace lq::psfilter
