// The host's filter record behind one adapter.
#include "lq/psfilter/host_adapter.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lq::psfilter {
namespace {

// Clamps each edge instead of letting the cast wrap: an edge at 40000 becomes 32767, not a
// negative number.
host::Rect16 to16(const Rect& r) {
  auto c = [](std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
  };
  return {c(r.left), c(r.top), c(r.right), c(r.bottom)};
}
host::Rect32 to32(const Rect& r) {
  auto c = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return {c(r.left), c(r.top), c(r.right), c(r.bottom)};
}

}  // namespace

void HostAdapter::use_32bit_coordinates() {
  if (r_->big_document) r_->big_document->plugin_using_32bit_coordinates = 1;
}

RecordSummary HostAdapter::summary() const {
  RecordSummary s;
  s.mode = r_->image_mode;
  s.depth = r_->depth;
  s.planes = r_->planes;
  s.filter = filter_rect();
  s.filter_case = r_->filter_case;
  s.have_mask = r_->have_mask;
  s.auto_mask = r_->auto_mask;
  s.floating = r_->is_floating;
  s.big = r_->big_document ? 1 : 0;
  s.error_string = r_->error_string ? 1 : 0;
  s.descriptor = r_->descriptor_parameters ? 1 : 0;
  // -1 stands for a host that handed over no descriptor block, which keeps it apart from a
  // play_info of 0.
  s.play_info = r_->descriptor_parameters ? r_->descriptor_parameters->play_info : -1;
  return s;
}

// Reads whichever of the two rectangles big() selects. The three setters below make the same
// choice, so bands computed from this rectangle go back in the same coordinate set.
Rect HostAdapter::filter_rect() const {
  if (big()) {
    const auto& f = r_->big_document->filter_rect;
    return {f.left, f.top, f.right, f.bottom};
  }
  const auto& f = r_->filter_rect;
  return {f.left, f.top, f.right, f.bottom};
}

void HostAdapter::set_in_rect(const Rect& r) {
  if (big()) r_->big_document->in_rect = to32(r);
  else r_->in_rect = to16(r);
}
void HostAdapter::set_out_rect(const Rect& r) {
  if (big()) r_->big_document->out_rect = to32(r);
  else r_->out_rect = to16(r);
}
void HostAdapter::set_mask_rect(const Rect& r) {
  if (big()) r_->big_document->mask_rect = to32(r);
  else r_->mask_rect = to16(r);
}
// Called after the last band of the write-back, so that no rectangle of that band stays requested.
void HostAdapter::set_all_rects_empty() {
  set_in_rect({});
  set_out_rect({});
  set_mask_rect({});
}

// The high plane is inclusive: 0 to 2 asks for three planes. The job runner's row loops rely on
// it, as they step through three samples per pixel.
void HostAdapter::set_planes_rgb() {
  r_->in_lo_plane = 0;
  r_->in_hi_plane = 2;
  r_->out_lo_plane = 0;
  r_->out_hi_plane = 2;
}

void HostAdapter::set_full_rates() {
  r_->input_rate = host::kFixedOne;
  r_->mask_rate = host::kFixedOne;
}

// A missing callback gives -1, which the band loops treat like any other non-zero code: they log
// it and stop.
std::int16_t HostAdapter::advance_state() { return r_->advance_state ? r_->advance_state() : std::int16_t{-1}; }

bool HostAdapter::aborted() { return r_->abort_proc && r_->abort_proc() != 0; }

void HostAdapter::progress(std::int32_t done, std::int32_t total) {
  if (r_->progress_proc) r_->progress_proc(done, total);
}

// Copies the bytes while the handle is locked, so the result stays valid after the unlock. The
// caller must pass a size the handle really holds. A null handle or a missing lock callback gives
// an empty string, and the handle still belongs to the caller.
std::string HostAdapter::handle_bytes(host::Handle h, std::size_t size) {
  std::string out;
  auto* procs = r_->handle_procs;
  if (!h || !procs || !procs->lock_handle) return out;
  if (const char* p = procs->lock_handle(h, 0)) out.assign(p, size);
  if (procs->unlock_handle) procs->unlock_handle(h);
  return out;
}

void HostAdapter::dispose(host::Handle h) {
  if (h && r_->handle_procs && r_->handle_procs->dispose_handle) r_->handle_procs->dispose_handle(h);
}

std::vector<std::uint8_t> HostAdapter::icc_profile() {
  // The size is signed in the record, so zero and negative values are turned away before the cast
  // to an unsigned size.
  if (!r_->can_use_icc_profiles || !r_->icc_profile_data || r_->icc_profile_size <= 0) return {};
  const std::string bytes = handle_bytes(r_->icc_profile_data, static_cast<std::size_t>(r_->icc_profile_size));
  return {bytes.begin(), bytes.end()};
}

// Makes the handle only when the record has none, so parameters that are already there stay
// untouched.
void HostAdapter::ensure_parameters_handle() {
  if (r_->parameters || !r_->handle_procs || !r_->handle_procs->new_handle) return;
  r_->parameters = r_->handle_procs->new_handle(16);
}

// Writes a length byte followed by the text, with no closing null. A message of 300 bytes is cut
// to 254: byte 0 holds 254 and the text fills bytes 1 to 254.
void HostAdapter::set_error_string(std::string_view message) {
  if (!r_->error_string) return;
  const std::size_t n = std::min<std::size_t>(message.size(), 254);
  r_->error_string[0] = static_cast<std::uint8_t>(n);
  std::memcpy(r_->error_string + 1, message.data(), n);
}

// Collects the text of each edit key in the order the host returns them. Once the descriptor has
// been opened and read, it is disposed and its field cleared, so a second call finds no texts. The
// early returns leave it in place.
DescriptorEdit HostAdapter::read_edit_descriptor() {
  DescriptorEdit out;
  auto* params = r_->descriptor_parameters;
  if (!params) return out;
  out.present = true;
  out.dialog_wished = params->play_info == host::kPlugInDialogDisplay;
  auto* procs = params->read_procs;
  if (!procs || !params->descriptor || !procs->open_read) return out;
  // The zero ends the list of wanted keys.
  const std::uint32_t keys[] = {host::kKeyEdit, 0};
  host::DescriptorToken token = procs->open_read(params->descriptor, keys);
  if (!token) return out;
  std::uint32_t key = 0, type = 0;
  std::int32_t flags = 0;
  while (procs->get_key && procs->get_key(token, &key, &type, &flags)) {
    if (key != host::kKeyEdit || !procs->get_text) continue;
    host::Handle text = nullptr;
    if (procs->get_text(token, &text) != 0 || !text) continue;
    // Without a size callback the size is 0 and the entry becomes an empty text. A negative size
    // is treated the same way, since the cast would turn it into a huge one.
    const std::int32_t size = r_->handle_procs && r_->handle_procs->get_size ? r_->handle_procs->get_size(text) : 0;
    out.texts.push_back(handle_bytes(text, static_cast<std::size_t>(std::max<std::int32_t>(size, 0))));
    // The text handle is released here once its bytes are copied; the loop gets another one for
    // the next key.
    dispose(text);
  }
  if (procs->close_read) procs->close_read(token);
  dispose(params->descriptor);
  params->descriptor = nullptr;
  return out;
}

// Does nothing for an empty edit, so the descriptor that is already there survives.
void HostAdapter::write_edit_descriptor(std::string_view edit) {
  auto* params = r_->descriptor_parameters;
  if (!params || !params->write_procs || edit.empty()) return;
  auto* procs = params->write_procs;
  if (!procs->open_write || !procs->close_write) return;
  host::DescriptorToken token = procs->open_write();
  if (!token) return;
  auto* hp = r_->handle_procs;
  // new_handle takes a signed 32-bit size, so a longer edit is left out instead of having its
  // length wrapped.
  if (hp && hp->new_handle && edit.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    if (host::Handle h = hp->new_handle(static_cast<std::int32_t>(edit.size()))) {
      char* p = hp->lock_handle ? hp->lock_handle(h, 0) : nullptr;
      if (p) std::memcpy(p, edit.data(), edit.size());
      if (hp->unlock_handle) hp->unlock_handle(h);
      if (procs->put_text) procs->put_text(token, host::kKeyEdit, h);
      dispose(h);
    }
  }
  // The old descriptor has to go before close_write, which stores the new handle in the same
  // field; afterwards nothing would point to the old one.
  if (params->descriptor) {
    dispose(params->descriptor);
    params->descriptor = nullptr;
  }
  procs->close_write(token, &params->descriptor);
  params->record_info = host::kPlugInDialogOptional;
}

}  // namespace lq::psfilter
