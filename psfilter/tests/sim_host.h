#pragma once
// A simulated host application: holds an RGB layer, fills the filter record, serves bands through
// advance-state, answers the abort and progress callbacks, keeps handles and the scripting
// descriptor, and calls a plug-in's entry point selector by selector.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lq/psfilter/host_api.h"

namespace lq::psfilter::test {

using Entry = void (*)(std::int16_t, host::FilterRecord*, std::intptr_t*, std::int16_t*);

class SimHost {
 public:
  explicit SimHost(Entry entry);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // The layer in the host's own scale (8-bit: 0..255, 16-bit: 0..32768), RGB interleaved.
  void set_layer(int width, int height, int depth, std::vector<std::uint16_t> samples);
  std::vector<std::uint16_t> layer;
  int width = 0, height = 0, depth = 8;
  std::int16_t mode = host::kModeRGB;
  int left = 0, top = 0;  // where the filter rectangle starts in the document
  std::vector<std::uint8_t> profile;
  bool offer_32bit = false;
  bool offer_error_string = true;
  bool offer_scripting = true;
  int extra_row_bytes = 0;  // padding the host adds to every row of a band

  // The scripting descriptor: the texts under "lEdt" (empty for no descriptor) and the play option.
  std::vector<std::string> descriptor_edits;
  std::int16_t play_info = host::kPlugInDialogOptional;
  std::optional<std::string> recorded_edit;  // what the finish selector recorded
  std::int16_t record_info = -1;

  // Callback behaviour.
  int abort_after_polls = -1;  // abort_proc answers true from this call on (-1: never)
  int fail_advance_at = -1;    // advance-state call (from 0) that fails
  std::int16_t fail_advance_code = -108;
  int drop_data_at = -1;          // advance-state call that hands over no buffer
  bool throw_in_advance = false;  // advance-state throws (a host that misbehaves)

  // What the host saw.
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
  std::vector<host::Rect32> in_requests, out_requests;
  int abort_calls = 0;
  int advance_calls = 0;
  std::intptr_t data = 0;  // the plug-in's data slot, kept across runs

  // One selector; returns its result code.
  std::int16_t call(std::int16_t selector);
  // A whole filter run: parameters (when `from_menu`), prepare, start, continue, finish; stops at
  // the first non-zero result and returns it.
  std::int16_t run(bool from_menu);
  // The error string handed back, as text.
  std::string error_text() const;
  int live_handles() const;

 private:
  friend struct SimCallbacks;
  void reset_record();
  void commit_out();
  host::Rect32 rect(const host::Rect16& r16, const host::Rect32& r32) const;

  Entry entry_;
  host::FilterRecord record_{};
  host::BigDocument big_{};
  host::HandleSuite handles_{};
  host::DescriptorParameters params_{};
  host::ReadDescriptorProcs read_procs_{};
  host::WriteDescriptorProcs write_procs_{};
  host::PlatformData platform_{};
  std::uint8_t error_[256] = {};
  std::vector<std::uint8_t> in_buffer_, out_buffer_;
  host::Rect32 pending_out_{};
};

}  // namespace lq::psfilter::test
