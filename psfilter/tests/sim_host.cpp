/*
 * Plays the host side for a plug-in entry point, one selector at a time, against a layer held in
 * memory. The callbacks in the filter record are plain function pointers with no context argument,
 * so they find their host through a global that each selector call sets first. Pixels travel in
 * bands: an advance copies the requested rectangles out of the layer, and the output band goes
 * back only at the next advance or when the entry point returns. Handles and descriptor tokens are
 * heap objects, and the handles are counted for the whole process.
 */
#include "sim_host.h"

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace lq::psfilter::host {
// The simulated host's handles and descriptor tokens.
struct OpaqueHandle {
  std::vector<char> bytes;
  int locks = 0;
};
// Serves both directions: open_read fills the items and get_key walks them, while open_write
// starts empty and put_text appends.
struct OpaqueDescriptorToken {
  std::vector<std::pair<std::uint32_t, std::string>> items;
  // Index of the item get_key returns next, so the current item, the one get_text reads, is at
  // next - 1.
  std::size_t next = 0;
};
}  // namespace lq::psfilter::host

namespace lq::psfilter::test {
namespace {

// Points at the host whose call() ran last, so callbacks work only after a call() and reach just
// that one host.
SimHost* g_host = nullptr;
// Shared by all SimHost objects, so a leak check has to compare the count before and after, not
// expect zero.
int g_live_handles = 0;

// A negative size gives null and leaves the count alone; size 0 gives a real, counted handle that
// must still be disposed.
host::Handle new_handle(std::int32_t size) {
  if (size < 0) return nullptr;
  ++g_live_handles;
  auto* h = new host::OpaqueHandle;
  h->bytes.resize(static_cast<std::size_t>(size));
  return h;
}
void dispose_handle(host::Handle h) {
  if (!h) return;
  --g_live_handles;
  delete h;
}
std::int32_t handle_size(host::Handle h) { return h ? static_cast<std::int32_t>(h->bytes.size()) : 0; }
char* lock_handle(host::Handle h, std::uint8_t) {
  if (!h) return nullptr;
  ++h->locks;
  return h->bytes.data();
}
void unlock_handle(host::Handle h) {
  if (h) --h->locks;
}

host::Handle text_handle(const std::string& s) {
  host::Handle h = new_handle(static_cast<std::int32_t>(s.size()));
  std::memcpy(h->bytes.data(), s.data(), s.size());
  return h;
}

// A descriptor handle holds "key\0text" records.
host::DescriptorToken open_read(host::Handle descriptor, const std::uint32_t*) {
  if (!descriptor) return nullptr;
  auto* t = new host::OpaqueDescriptorToken;
  std::size_t at = 0;
  const auto& b = descriptor->bytes;
  // A record is a 4-byte key, a 4-byte text length, both in native byte order, then the text with
  // no terminator. A 5-character text takes 13 bytes, so the next record may be unaligned, hence
  // the memcpy.
  while (at + 8 <= b.size()) {
    std::uint32_t key, len;
    std::memcpy(&key, b.data() + at, 4);
    std::memcpy(&len, b.data() + at + 4, 4);
    t->items.emplace_back(key, std::string(b.data() + at + 8, len));
    at += 8 + len;
  }
  return t;
}
std::int16_t close_read(host::DescriptorToken t) {
  delete t;
  return 0;
}
// Returns 0 at the end of the items and leaves the outputs untouched.
std::uint8_t get_key(host::DescriptorToken t, std::uint32_t* key, std::uint32_t* type, std::int32_t* flags) {
  if (t->next >= t->items.size()) return 0;
  *key = t->items[t->next].first;
  *type = host::kTypeText;
  *flags = 0;
  ++t->next;
  return 1;
}
// Needs a successful get_key first, otherwise it returns -1. Each call makes a new handle that the
// caller must dispose.
std::int16_t get_text(host::DescriptorToken t, host::Handle* out) {
  if (t->next == 0) return -1;
  *out = text_handle(t->items[t->next - 1].second);
  return 0;
}
host::DescriptorToken open_write() { return new host::OpaqueDescriptorToken; }
// Copies the bytes, so the text handle stays with the caller.
std::int16_t put_text(host::DescriptorToken t, std::uint32_t key, host::Handle text) {
  t->items.emplace_back(key, std::string(text->bytes.begin(), text->bytes.end()));
  return 0;
}
host::Handle encode_descriptor(const std::vector<std::pair<std::uint32_t, std::string>>& items) {
  std::string bytes;
  for (const auto& [key, text] : items) {
    const auto len = static_cast<std::uint32_t>(text.size());
    bytes.append(reinterpret_cast<const char*>(&key), 4);
    bytes.append(reinterpret_cast<const char*>(&len), 4);
    bytes += text;
  }
  return text_handle(bytes);
}
// Passes ownership of a new handle to the caller and frees the token, which must not be used
// afterwards.
std::int16_t close_write(host::DescriptorToken t, host::Handle* descriptor) {
  *descriptor = encode_descriptor(t->items);
  delete t;
  return 0;
}

}  // namespace

// One struct of statics, so that a single friend declaration opens the host's private record and
// buffers to the callbacks.
struct SimCallbacks {
  static std::int16_t advance_state() {
    SimHost& h = *g_host;
    const int call = h.advance_calls++;
    // Must come before the buffers are refilled and out_row_bytes is zeroed, since the write-back
    // needs both. The previous band therefore lands even if this call then throws or fails.
    h.commit_out();
    if (h.throw_in_advance) throw std::runtime_error("host failure");
    if (call == h.fail_advance_at) return h.fail_advance_code;
    auto& r = h.record_;
    const host::Rect32 in = h.rect(r.in_rect, h.big_.in_rect), out = h.rect(r.out_rect, h.big_.out_rect);
    const int bps = h.depth == 16 ? 2 : 1;
    // Cleared first, so an empty rectangle or a dropped call leaves null pointers and zero row
    // sizes.
    r.in_data = r.out_data = nullptr;
    r.in_row_bytes = r.out_row_bytes = 0;
    auto fill = [&](const host::Rect32& q, std::vector<std::uint8_t>& buf, void*& data, std::int32_t& row_bytes) {
      if (q.right <= q.left || q.bottom <= q.top) return;
      const int w = q.right - q.left, planes = r.in_hi_plane - r.in_lo_plane + 1;
      // The plane range is inclusive: 10 pixels of planes 0 to 2 at 16 bits with 4 extra bytes
      // give 10 * 3 * 2 + 4 = 64.
      row_bytes = w * planes * bps + h.extra_row_bytes;
      buf.assign(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(q.bottom - q.top), 0xEE);
      for (int y = q.top; y < q.bottom; ++y)
        for (int x = q.left; x < q.right; ++x)
          for (int c = 0; c < 3; ++c) {
            // Rectangles are in document coordinates and are not clipped, so they must lie inside
            // the layer. With left 100 and width 10, x = 103 in the second row starts at sample
            // (10 + 3) * 3 = 39.
            const std::uint16_t v = h.layer[(static_cast<std::size_t>(y - h.top) * h.width + (x - h.left)) * 3 +
                                            static_cast<std::size_t>(c)];
            std::uint8_t* at = buf.data() + static_cast<std::size_t>(y - q.top) * row_bytes +
                               ((x - q.left) * 3 + c) * bps;
            if (bps == 2) std::memcpy(at, &v, 2);
            else *at = static_cast<std::uint8_t>(v);
          }
      data = buf.data();
    };
    if (call == h.drop_data_at) return 0;
    h.in_requests.push_back(in);
    h.out_requests.push_back(out);
    fill(in, h.in_buffer_, r.in_data, r.in_row_bytes);
    fill(out, h.out_buffer_, r.out_data, r.out_row_bytes);
    // The output buffer starts with the layer's current pixels, so whatever the plug-in leaves
    // alone is written back unchanged.
    h.pending_out_ = r.out_data ? out : host::Rect32{};
    return 0;
  }
  static std::uint8_t abort_proc() {
    SimHost& h = *g_host;
    ++h.abort_calls;
    // The count already includes this poll: with 2, the first two polls answer false and the third
    // true.
    return h.abort_after_polls >= 0 && h.abort_calls > h.abort_after_polls;
  }
  static void progress_proc(std::int32_t done, std::int32_t total) { g_host->progress.emplace_back(done, total); }
};

SimHost::SimHost(Entry entry) : entry_(entry) {
  handles_ = {&new_handle, &dispose_handle, &handle_size, &lock_handle, &unlock_handle};
  read_procs_ = {&open_read, &close_read, &get_key, &get_text};
  write_procs_ = {&open_write, &close_write, &put_text};
}

SimHost::~SimHost() {
  // Like a real host, the plug-in's data slot is kept for as long as the process runs.
  static std::vector<std::intptr_t>* kept_slots = new std::vector<std::intptr_t>;
  if (data) kept_slots->push_back(data);
  // Still set when a run stopped before the finish selector.
  if (params_.descriptor) dispose_handle(params_.descriptor);
  if (record_.parameters) dispose_handle(record_.parameters);
  if (g_host == this) g_host = nullptr;
}

void SimHost::set_layer(int w, int h, int d, std::vector<std::uint16_t> samples) {
  width = w;
  height = h;
  depth = d;
  mode = d == 16 ? host::kModeRGB48 : host::kModeRGB;
  layer = std::move(samples);
  if (layer.size() != static_cast<std::size_t>(w) * h * 3) throw std::invalid_argument("layer size");
}

int SimHost::live_handles() const { return g_live_handles; }

host::Rect32 SimHost::rect(const host::Rect16& r16, const host::Rect32& r32) const {
  // The plug-in has to set the flag again on each selector, because reset_record replaces big_.
  if (record_.big_document && big_.plugin_using_32bit_coordinates) return r32;
  return {r16.left, r16.top, r16.right, r16.bottom};
}

void SimHost::commit_out() {
  // Taken and cleared at once, so a band is committed a single time although both advance_state
  // and call() come here.
  const host::Rect32 q = pending_out_;
  pending_out_ = {};
  if (q.right <= q.left || q.bottom <= q.top || out_buffer_.empty()) return;
  const int bps = depth == 16 ? 2 : 1;
  const std::size_t row_bytes = static_cast<std::size_t>(record_.out_row_bytes);
  for (int y = q.top; y < q.bottom; ++y)
    for (int x = q.left; x < q.right; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t* at = out_buffer_.data() + static_cast<std::size_t>(y - q.top) * row_bytes +
                                 ((x - q.left) * 3 + c) * bps;
        std::uint16_t v = 0;
        if (bps == 2) std::memcpy(&v, at, 2);
        else v = *at;
        layer[(static_cast<std::size_t>(y - top) * width + (x - left)) * 3 + static_cast<std::size_t>(c)] = v;
      }
}

void SimHost::reset_record() {
  // The parameters handle is the one record field carried from selector to selector; the rest is
  // rebuilt.
  host::Handle parameters = record_.parameters;
  record_ = host::FilterRecord{};
  record_.parameters = parameters;
  record_.image_mode = mode;
  record_.depth = depth;
  record_.planes = 3;
  // Edges above 32767 wrap here, 40000 becoming -25536; big_.filter_rect keeps the full value.
  record_.filter_rect = {static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                         static_cast<std::int16_t>(left + width), static_cast<std::int16_t>(top + height)};
  big_ = host::BigDocument{};
  big_.filter_rect = {left, top, left + width, top + height};
  record_.big_document = offer_32bit ? &big_ : nullptr;
  record_.can_use_icc_profiles = 1;
  record_.advance_state = &SimCallbacks::advance_state;
  record_.abort_proc = &SimCallbacks::abort_proc;
  record_.progress_proc = &SimCallbacks::progress_proc;
  record_.handle_procs = &handles_;
  if (!profile.empty()) {
    // Made afresh for each selector and disposed by call() after the entry point returns.
    record_.icc_profile_data = text_handle(std::string(profile.begin(), profile.end()));
    record_.icc_profile_size = static_cast<std::int32_t>(profile.size());
  }
  std::memset(error_, 0, sizeof error_);
  record_.error_string = offer_error_string ? error_ : nullptr;
  record_.descriptor_parameters = offer_scripting ? &params_ : nullptr;
  record_.platform_data = &platform_;
}

std::int16_t SimHost::call(std::int16_t selector) {
  g_host = this;
  reset_record();
  params_.read_procs = &read_procs_;
  params_.write_procs = &write_procs_;
  params_.play_info = play_info;
  // A descriptor left over from a run that never reached finish is reused instead of being rebuilt
  // from descriptor_edits.
  if (selector == host::kSelectorStart && !params_.descriptor && !descriptor_edits.empty()) {
    std::vector<std::pair<std::uint32_t, std::string>> items;
    for (const auto& e : descriptor_edits) items.emplace_back(host::kKeyEdit, e);
    params_.descriptor = encode_descriptor(items);
  }
  std::int16_t result = 0;
  entry_(selector, &record_, &data, &result);
  // The last band has no later advance to commit it, and the next reset_record would wipe its row
  // size.
  commit_out();
  if (record_.icc_profile_data) dispose_handle(record_.icc_profile_data);
  if (selector == host::kSelectorFinish && params_.descriptor) {
    auto* t = open_read(params_.descriptor, nullptr);
    // If several items carry the edit key, the last one wins.
    for (const auto& [key, text] : t->items)
      if (key == host::kKeyEdit) recorded_edit = text;
    close_read(t);
    record_info = params_.record_info;
    // The next run plays what was recorded.
    descriptor_edits.clear();
    if (recorded_edit) descriptor_edits.push_back(*recorded_edit);
    dispose_handle(params_.descriptor);
    params_.descriptor = nullptr;
  }
  return result;
}

std::int16_t SimHost::run(bool from_menu) {
  // Only observations are reset. The data slot, the parameters and the descriptor edits carry
  // over, and advance calls are numbered across the whole run, not per selector.
  recorded_edit.reset();
  progress.clear();
  in_requests.clear();
  out_requests.clear();
  abort_calls = 0;
  advance_calls = 0;
  for (const std::int16_t s : {host::kSelectorParameters, host::kSelectorPrepare, host::kSelectorStart,
                               host::kSelectorContinue, host::kSelectorFinish}) {
    if (s == host::kSelectorParameters && !from_menu) continue;
    if (const std::int16_t r = call(s); r != 0) return r;
  }
  return 0;
}

// The first byte holds the length and the text follows, at most 255 characters. reset_record
// clears it, so this shows the latest selector's message only.
std::string SimHost::error_text() const { return std::string(reinterpret_cast<const char*>(error_ + 1), error_[0]); }

}  // namespace lq::psfilter::test
