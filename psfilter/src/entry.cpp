// The exported entry point and the selectors.
#include "lq/psfilter/entry.h"

#include <string_view>

#include "lq/psfilter/filter_log.h"
#include "lq/psfilter/job_runner.h"
#include "lq/psfilter/run_state.h"
#include "lq/psfilter/shared/base64.h"

namespace lq::psfilter {
namespace {

void show_about() {
  platform().message_box(std::string("Lumaquill filter ") + kPluginVersion + "\nPhoto editing by Quorvane.\n" +
                             kMakerAddress,
                         "About Lumaquill", MessageKind::Information);
}

void log_start(const RecordSummary& s) {
  filter_log(
      "start: mode %d depth %d planes %d rect %lld,%lld-%lld,%lld case %d haveMask %d autoMask %d floating %d big %d "
      "errorString %d descriptor %d playInfo %d",
      s.mode, s.depth, s.planes, static_cast<long long>(s.filter.left), static_cast<long long>(s.filter.top),
      static_cast<long long>(s.filter.right), static_cast<long long>(s.filter.bottom), s.filter_case, s.have_mask,
      s.auto_mask, s.floating, s.big, s.error_string, s.descriptor, s.play_info);
}

void start(HostAdapter& host, FilterPluginData& data) {
  log_start(host.summary());
  const int mode = host.image_mode(), depth = host.depth();
  // An unsupported picture ends here, before the descriptor is read, so the dialog flag and the
  // stored edit stay as they were.
  if ((mode != host::kModeRGB && mode != host::kModeRGB48) || (depth != 8 && depth != 16)) {
    set_result(host::kFilterBadMode);
    return;
  }
  // This must come before the flag is cleared, because the dialog wish is taken partly from
  // `show_dialog`.
  const RecordedEdit recorded = read_recorded_edit(data);
  data.show_dialog = 0;
  // `found` is needed besides the text, since `data.edit` can still hold an edit from an earlier
  // run.
  const bool silent = !recorded.dialog_wished && recorded.found && !data.edit.empty();
  filter_log("%s", silent ? "silent render" : "opening the editor");
  run_filter_job(data, silent);
}

void run_selector(std::int16_t selector, HostAdapter& host, std::intptr_t* slot) {
  filter_log("selector %d (filter %s)", selector, kPluginVersion);
  // The first call that finds the slot zero creates the data; later selectors get the same object
  // through the slot, which is how the flag and the edit pass from one call to the next.
  if (slot && *slot == 0) *slot = reinterpret_cast<std::intptr_t>(new FilterPluginData());
  auto* data = slot ? reinterpret_cast<FilterPluginData*>(*slot) : nullptr;
  switch (selector) {
    case host::kSelectorParameters:
      if (data) data->show_dialog = 1;
      host.ensure_parameters_handle();
      break;
    case host::kSelectorPrepare: host.set_buffer_space(0); break;
    case host::kSelectorStart:
      if (data) start(host, *data);
      break;
    // The whole job ran within the start selector, so empty rectangles ask the host for no further
    // band.
    case host::kSelectorContinue: host.set_all_rects_empty(); break;
    case host::kSelectorFinish:
      // The edit left in `data` by the start selector reaches the scripting parameters only here.
      if (data) record_edit(*data);
      break;
    default: break;
  }
}

}  // namespace

RecordedEdit read_recorded_edit(FilterPluginData& data) {
  RecordedEdit out;
  out.dialog_wished = data.show_dialog != 0;
  const DescriptorEdit d = run_state().host->read_edit_descriptor();
  out.dialog_wished = out.dialog_wished || d.dialog_wished;
  // Trimming comes before the test because a trailing NUL or line end would make it fail; `text`
  // is a view, so the texts themselves stay unchanged.
  for (std::string_view text : d.texts) {
    while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (is_base64_text(text)) {
      // A later valid text replaces an earlier one; when none is valid, `data.edit` keeps its old
      // value.
      data.edit = std::string(text);
      out.found = true;
    }
  }
  return out;
}

void record_edit(const FilterPluginData& data) {
  if (data.edit.empty()) return;
  run_state().host->write_edit_descriptor(data.edit);
}

void plugin_main(std::int16_t selector, host::FilterRecord* record, std::intptr_t* data, std::int16_t* result) {
  RunState& state = run_state();
  // Set before anything else so that `set_result` writes to this call's result code.
  state.result = result;
  try {
    // Answered before the record is looked at, so the about box works without one.
    if (selector == host::kSelectorAbout) {
      show_about();
      return;
    }
    if (!record) {
      filter_log("selector %d (filter %s)", selector, kPluginVersion);
      filter_log("selector %d result %d", selector, result ? *result : 0);
      return;
    }
    HostAdapter host(record);
    // The adapter lives on this call's stack, so the shared pointer is cleared on the normal path
    // and in the handler; otherwise it would dangle once the call returns.
    state.host = &host;
    host.use_32bit_coordinates();
    run_selector(selector, host, data);
    filter_log("selector %d result %d", selector, result ? *result : 0);
    state.host = nullptr;
  } catch (...) {
    state.host = nullptr;
    // Logging can throw too, and no exception may leave through the C entry point into the host.
    try {
      filter_log("selector %d: exception", selector);
    } catch (...) {
    }
    if (result) *result = -1;
  }
}

}  // namespace lq::psfilter

extern "C" __attribute__((visibility("default"))) void PluginMain(std::int16_t selector,
                                                                  lq::psfilter::host::FilterRecord* record,
                                                                  std::intptr_t* data, std::int16_t* result) {
  lq::psfilter::plugin_main(selector, record, data, result);
}
