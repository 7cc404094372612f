#pragma once
// The one place that touches the host's filter record: rectangles in the 16- or 32-bit fields,
// band exchange, callbacks, handles, the colour profile, the error string and the scripting
// descriptor of the recorded edit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lq/psfilter/host_api.h"

namespace lq::psfilter {

struct Rect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the start selector logs of the record.
struct RecordSummary {
  int mode = 0, depth = 0, planes = 0;
  Rect filter;
  int filter_case = 0, have_mask = 0, auto_mask = 0, floating = 0;
  int big = 0, error_string = 0, descriptor = 0, play_info = -1;
};

// The recorded edit as the scripting parameters hold it.
struct DescriptorEdit {
  bool present = false;            // the record has scripting parameters
  bool dialog_wished = false;      // their play option asks for the dialog
  std::vector<std::string> texts;  // every "lEdt" text, in the order the host returned them
};

class HostAdapter {
 public:
  explicit HostAdapter(host::FilterRecord* record) : r_(record) {}
  host::FilterRecord* record() const { return r_; }

  // Switches to the 32-bit rectangles when the host offers them.
  void use_32bit_coordinates();
  RecordSummary summary() const;
  int image_mode() const { return r_->image_mode; }
  int depth() const { return r_->depth; }

  Rect filter_rect() const;
  void set_in_rect(const Rect& r);
  void set_out_rect(const Rect& r);
  void set_mask_rect(const Rect& r);
  void set_all_rects_empty();
  void set_planes_rgb();
  void set_full_rates();
  void set_buffer_space(std::int32_t bytes) { r_->buffer_space = bytes; }

  std::int16_t advance_state();
  bool aborted();
  // Progress through the host's bar (nothing without the callback).
  void progress(std::int32_t done, std::int32_t total);
  const std::uint8_t* in_data() const { return static_cast<const std::uint8_t*>(r_->in_data); }
  std::int64_t in_row_bytes() const { return r_->in_row_bytes; }
  std::uint8_t* out_data() const { return static_cast<std::uint8_t*>(r_->out_data); }
  std::int64_t out_row_bytes() const { return r_->out_row_bytes; }

  // The document's colour profile, or empty.
  std::vector<std::uint8_t> icc_profile();
  // Allocates a small parameters handle when the record has none.
  void ensure_parameters_handle();
  void* host_window() const { return r_->platform_data ? r_->platform_data->window : nullptr; }

  bool has_error_string() const { return r_->error_string != nullptr; }
  // Length-prefixed, cut to 254 bytes.
  void set_error_string(std::string_view message);

  // Reads the "lEdt" texts and disposes of the descriptor that the host handed over.
  DescriptorEdit read_edit_descriptor();
  // Records `edit` under "lEdt" and sets the record option to "dialog optional".
  void write_edit_descriptor(std::string_view edit);

 private:
  bool big() const { return r_->big_document && r_->big_document->plugin_using_32bit_coordinates; }
  void dispose(host::Handle h);
  std::string handle_bytes(host::Handle h, std::size_t size);

  host::FilterRecord* r_;
};

}  // namespace lq::psfilter
