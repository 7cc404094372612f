#include "lq/app/dispatch/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "lq/app/dispatch/args.h"
#include "lq/app/dispatch/commands.h"
#include "lq/app/commands/batch.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/commands/files_and_presets.h"
#include "lq/app/commands/ai_restore.h"
#include "lq/app/commands/analysis.h"
#include "lq/app/commands/noise_level.h"
#include "lq/app/commands/send_back.h"
#include "lq/app/commands/shell_info.h"
#include "lq/app/info/diagnostics.h"
#include "lq/app/gpu/gpu_access.h"
#include "lq/app/core/guards.h"
#include "lq/app/host/filter_plugin.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/host/panel_package.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/render/renders.h"
#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/core/pipeline.h"

// Reads one argument (or runs one check); the first failure is the command's answer.
#define LQ_TAKE(var, expr)                                                  \
  auto var##_taken = (expr);                                                \
  if (!var##_taken) return std::unexpected(std::move(var##_taken.error())); \
  [[maybe_unused]] auto var = std::move(*var##_taken)

namespace lq::app {
namespace {

// The blocking work of a command, made after its arguments and checks passed.
using Body = std::function<Outcome()>;
using Prepared = std::expected<Body, std::string>;

// Runs `rest` (a command's checks, answering its body) once no AI tool change holds the work
// lock: at once when the lock is free, else on the blocking pool after waiting for it, so that a
// long AI run never holds up a task thread. The lock is released at once either way.
Prepared after_ai_changes(AppState& state, std::function<Prepared()> rest) {
  std::shared_ptr<WorkLock> lock = state.work_lock;
  if (lock->try_lock()) {
    lock->unlock();
    return rest();
  }
  return Body([lock = std::move(lock), rest = std::move(rest)]() -> Outcome {
    { const std::lock_guard wait(*lock); }
    auto body = rest();
    if (!body) return std::unexpected(std::move(body.error()));
    return (*body)();
  });
}

// The async commands, one `prepare_<command>` each: reads the command's arguments in table order
// (the first bad one is the answer), runs its checks and answers its body. A body is a closure
// that owns its inputs (copied arguments, shared handles, never a held lock); it runs on the
// blocking pool, and its outcome is the reply.

// The commands whose whole work is `task` on the open document.
template <Outcome (*task)(const Document&)>
Prepared prepare_document_task(AppState& state, const Args&, const Request&) {
  LQ_TAKE(doc, require_document(state));
  return Body([doc] { return task(*doc); });
}

// The commands whose work is `task` on the open document with the AI runtime, on the graphics card
// when allowed.
template <Outcome (*task)(const Document&, AiState*, bool)>
Prepared prepare_ai_document_task(AppState& state, const Args&, const Request&) {
  LQ_TAKE(doc, require_document(state));
  const bool allowed = gpu_allowed(state.gpu.get());
  return Body([doc, ai = state.ai, allowed] { return task(*doc, ai.get(), allowed); });
}

// --- documents, previews and saving

Prepared prepare_open_image(AppState& state, const Args& a, const Request&) {
  const auto start = Clock::now();
  LQ_TAKE(path, a.text("path"));
  LQ_TAKE(from_command_line, a.optional_flag("fromCommandLine"));
  auto owner = state.shared_from_this();
  return Body([owner, path, fcl = from_command_line.value_or(false), start] {
    return open_image_body(*owner, path, fcl, start);
  });
}

// The photo named on the command line: the arguments are looked at on the blocking pool, as one
// may lie on a share that hangs.
Prepared prepare_startup_path(AppState&, const Args&, const Request&) {
  return Body([]() -> Outcome {
    JsonWriter w;
    w.optional_string(first_existing_file(program_arguments()));
    return JsonText{w.take()};
  });
}

Prepared prepare_preview_pixels(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(width, a.whole("width"));
  LQ_TAKE(before, a.optional_flag("before"));
  LQ_TAKE(doc, require_document(state));
  return Body([doc, width, before] { return Outcome(preview_pixels_task(*doc, width, before)); });
}

Prepared prepare_render_native(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(width, a.whole("width"));
  LQ_TAKE(steps, a.steps("steps"));
  LQ_TAKE(doc, require_document(state));
  std::shared_ptr<GpuState> gpu = state.gpu;
  std::shared_ptr<AiState> ai = state.ai;
  const bool allowed = gpu_allowed(gpu.get());
  return Body([doc, gpu, ai, allowed, width, steps = std::move(steps)]() -> Outcome {
    auto reply = render_native_task(*doc, ai.get(), gpu.get(), allowed, width, steps);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->figures)
      store_preview_figures(gpu.get(), reply->figures->ms, reply->figures->long_side, reply->figures->on_gpu);
    return std::move(reply->body);
  });
}

Prepared prepare_render_region(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(x, a.whole("x"));
  LQ_TAKE(y, a.whole("y"));
  LQ_TAKE(width, a.whole("width"));
  LQ_TAKE(height, a.whole("height"));
  LQ_TAKE(steps, a.steps("steps"));
  LQ_TAKE(doc, require_document(state));
  std::shared_ptr<AiState> ai = state.ai;
  const bool allowed = gpu_allowed(state.gpu.get());
  return Body([doc, ai, allowed, x, y, width, height, steps = std::move(steps)]() -> Outcome {
    auto reply = render_region_task(*doc, ai.get(), allowed, x, y, width, height, steps);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return std::move(*reply);
  });
}

Prepared prepare_export_image(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(path, a.text("path"));
  LQ_TAKE(steps, a.steps("steps"));
  LQ_TAKE(on_progress, a.channel("onProgress"));
  return after_ai_changes(state, [owner = state.shared_from_this(), path, steps, on_progress]() -> Prepared {
    AppState& state = *owner;
    LQ_TAKE(doc, require_document(state));
    std::shared_ptr<AiState> ai = state.ai;
    const bool allowed = gpu_allowed(state.gpu.get());
    if (!lq::core::all_steps_supported(steps))
      return std::unexpected(std::string("This stack needs the compatibility engine"));
    if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
    if (auto ok = check_path_argument(path); !ok) return std::unexpected(ok.error());
    if (auto ok = refuse_own_file(*doc, path); !ok) return std::unexpected(ok.error());
    auto watermark = copy_stored_watermark(state);
    return Body([doc, ai, allowed, steps, watermark = std::move(watermark), path, on_progress] {
      return export_image_task(*doc, ai.get(), allowed, steps, watermark, path, on_progress);
    });
  });
}

constexpr auto prepare_full_pixels16 = prepare_document_task<full_pixels16_task>;

Prepared prepare_save_rgba16(AppState& state, const Args&, const Request& req) {
  LQ_TAKE(doc, require_document(state));
  if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
  const auto* raw = std::get_if<RawBody>(&req.payload);
  if (!raw) return std::unexpected(std::string("Expected raw pixel data"));
  LQ_TAKE(request, read_rgba16_request(raw->headers, raw->bytes.size()));
  if (auto ok = check_path_argument(request.path); !ok) return std::unexpected(ok.error());
  if (auto ok = refuse_own_file(*doc, request.path); !ok) return std::unexpected(ok.error());
  auto watermark = copy_stored_watermark(state);
  auto body = std::make_shared<const std::vector<std::uint8_t>>(raw->bytes);
  return Body([doc, request, body, watermark = std::move(watermark)] {
    return save_rgba16_task(*doc, request, *body, watermark);
  });
}

// --- analysis

constexpr auto prepare_auto_basic = prepare_ai_document_task<auto_basic_task>;
constexpr auto prepare_find_dust = prepare_document_task<find_dust_task>;
constexpr auto prepare_find_waterline = prepare_document_task<find_waterline_task>;

Prepared prepare_legs_guide(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(steps, a.steps("steps"));
  LQ_TAKE(doc, require_document(state));
  const bool allowed = gpu_allowed(state.gpu.get());
  return Body([doc, ai = state.ai, allowed, steps = std::move(steps)] {
    return legs_guide_task(*doc, ai.get(), allowed, steps);
  });
}

Prepared prepare_ai_analyse(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(depth, a.optional_flag("depth"));
  LQ_TAKE(people, a.optional_flag("people"));
  LQ_TAKE(doc, require_document(state));
  const bool allowed = gpu_allowed(state.gpu.get());
  return Body([doc, ai = state.ai, allowed, depth = depth.value_or(true), people = people.value_or(false)] {
    return ai_analyse_task(*doc, ai.get(), allowed, depth, people);
  });
}

Prepared prepare_auto_beauty(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(strength, a.optional_number("strength"));
  LQ_TAKE(doc, require_document(state));
  const bool allowed = gpu_allowed(state.gpu.get());
  return Body([doc, ai = state.ai, allowed, strength = strength.value_or(0.5f)] {
    return auto_beauty_task(*doc, ai.get(), allowed, strength);
  });
}

constexpr auto prepare_face_status = prepare_ai_document_task<face_status_task>;

// --- AI tools

Prepared prepare_ai_noise_level(AppState& state, const Args&, const Request&) {
  LQ_TAKE(doc, require_document(state));
  return Body([owner = state.shared_from_this(), doc] { return ai_noise_level_task(*owner, *doc); });
}

Prepared prepare_ai_restore(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(kind_name, a.text("kind"));
  LQ_TAKE(strength, a.number("strength"));
  LQ_TAKE(sharpness, a.optional_number("sharpness"));
  LQ_TAKE(on_progress, a.channel("onProgress"));
  LQ_TAKE(kind, map_restore_kind(kind_name));
  const std::optional<double> given = sharpness ? std::optional<double>(*sharpness) : std::nullopt;
  return Body([owner = state.shared_from_this(), kind, strength, given, on_progress] {
    return ai_restore_body(*owner, kind, strength, given, on_progress);
  });
}

Prepared prepare_ai_restore_remove(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(kind_name, a.text("kind"));
  LQ_TAKE(kind, map_restore_kind(kind_name));
  return Body([owner = state.shared_from_this(), kind] { return ai_restore_remove_body(*owner, kind); });
}

Prepared prepare_ai_restore_area(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(kind_name, a.text("kind"));
  LQ_TAKE(area, a.area("area"));
  LQ_TAKE(kind, map_restore_kind(kind_name));
  return Body([owner = state.shared_from_this(), kind, area] { return ai_restore_area_body(*owner, kind, area); });
}

// --- files, presets and batches

Prepared prepare_read_text_file(AppState&, const Args& a, const Request&) {
  LQ_TAKE(path, a.text("path"));
  return Body([path] { return read_text_file_task(path); });
}

Prepared prepare_write_text_file(AppState&, const Args& a, const Request&) {
  LQ_TAKE(path, a.text("path"));
  LQ_TAKE(text, a.text("text"));
  return Body([path, text] { return write_text_file_task(path, text); });
}

Prepared prepare_user_presets_read(AppState&, const Args&, const Request&) {
  LQ_TAKE(paths, user_presets_paths());
  return Body([paths] { return user_presets_read_task(paths.first, paths.second); });
}

Prepared prepare_user_presets_write(AppState&, const Args& a, const Request&) {
  LQ_TAKE(text, a.text("text"));
  LQ_TAKE(paths, user_presets_paths());
  return Body([text, paths] { return user_presets_write_task(text, paths.first, paths.second); });
}

Prepared prepare_batch_list_folder(AppState&, const Args& a, const Request&) {
  LQ_TAKE(folder, a.text("folder"));
  return Body([folder]() -> Outcome {
    auto list = batch_list_folder_task(folder);
    if (!list) return std::unexpected(std::move(list.error()));
    JsonWriter w;
    w.begin_array();
    for (const auto& p : *list) w.string(p);
    w.end_array();
    return JsonText{w.take()};
  });
}

Prepared prepare_batch_open(AppState& state, const Args& a, const Request&) {
  const auto start = Clock::now();
  LQ_TAKE(path, a.text("path"));
  LQ_TAKE(long_side, a.optional_whole64("longSide"));
  LQ_TAKE(detect_faces, a.optional_flag("detectFaces"));
  auto owner = state.shared_from_this();
  return Body([owner, path, long_side, faces = detect_faces.value_or(false), start] {
    return batch_open_body(*owner, path, long_side, faces, start);
  });
}

Prepared prepare_batch_save(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(output, a.text("output"));
  LQ_TAKE(steps, a.steps("steps"));
  LQ_TAKE(auto_tone, a.optional_flag("autoTone"));
  LQ_TAKE(long_side, a.optional_whole64("longSide"));
  LQ_TAKE(watermark, a.watermark("watermark"));
  BatchSaveJob job;
  job.steps = std::move(steps);
  job.auto_tone = auto_tone.value_or(false);
  job.long_side = long_side;
  job.watermark = std::move(watermark);
  job.output = std::move(output);
  LQ_TAKE(checked, batch_save_checks(state, std::move(job)));
  auto shared = std::make_shared<BatchSaveJob>(std::move(checked));
  return Body([shared] { return batch_save_task(std::move(*shared)); });
}

// The folder is looked at, and its file manager found, on the blocking pool: the folder may lie on
// a share that hangs.
Prepared prepare_open_folder(AppState&, const Args& a, const Request&) {
  LQ_TAKE(folder, a.text("folder"));
  return Body([folder] { return open_folder(folder); });
}

// --- host round trip and plug-ins

Prepared prepare_return_result(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(steps, a.steps("steps"));
  LQ_TAKE(layer, a.optional_text("layer"));
  LQ_TAKE(edit, a.optional_text("edit"));
  LQ_TAKE(on_progress, a.channel("onProgress"));
  return after_ai_changes(state, [owner = state.shared_from_this(), steps, layer, edit, on_progress]() -> Prepared {
    AppState& state = *owner;
    LQ_TAKE(doc, require_document(state));
    if (auto ok = return_result_checks(state, *doc, steps); !ok) return std::unexpected(ok.error());
    auto job = std::make_shared<SendBackJob>(
        SendBackJob{doc, steps, state.ai, gpu_allowed(state.gpu.get()), layer, edit, on_progress});
    return Body([job] { return return_result_task(*job); });
  });
}

// A cancel waits while a send-back of this photo gives its answer, which on a share that stalls
// may take long: on the blocking pool, never on the window's thread.
Prepared prepare_cancel_return(AppState& state, const Args&, const Request&) {
  // Without a photo there is nothing to answer.
  auto doc = require_document(state);
  return Body([doc = doc ? *doc : nullptr]() -> Outcome {
    if (doc)
      if (auto answered = cancel_job(*doc); !answered) return std::unexpected(answered.error());
    raise_main_window(false);
    return json_null();
  });
}

Prepared prepare_install_photoshop_plugin(AppState& state, const Args&, const Request&) {
  return Body([resources = state.resources]() -> Outcome {
    auto package = find_panel_package(resources);
    if (!package) return std::unexpected(std::move(package.error()));
    auto done = install_panel_package(*package);
    if (!done) return std::unexpected(std::move(done.error()));
    return JsonText{json_string(*done)};
  });
}

// It looks at the AI files, which may be on a share that hangs: a task, never on the window's thread.
Prepared prepare_ai_restore_status(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(name, a.text("kind"));
  LQ_TAKE(kind, map_restore_kind(name));
  const auto doc = require_document(state);
  return Body([ai = state.ai, doc = doc ? *doc : nullptr, kind]() -> Outcome {
    return ai_restore_status(ai.get(), doc.get(), kind);
  });
}

Prepared prepare_photoshop_plugin_state(AppState&, const Args&, const Request&) {
  return Body([]() -> Outcome { return JsonText{plugin_state_json(panel_package_state())}; });
}

Prepared prepare_install_filter_plugin(AppState& state, const Args&, const Request&) {
  LQ_TAKE(shipped, find_plugin_package(state.resources));
  return Body([shipped]() -> Outcome {
    auto done = install_filter_plugin_file(shipped, plugins_folder(), host_installer_system());
    if (!done) return std::unexpected(std::move(done.error()));
    return JsonText{json_string(*done)};
  });
}

// --- shell, settings and information

Prepared prepare_gpu_set_mode(AppState& state, const Args& a, const Request&) {
  LQ_TAKE(mode, a.mode("mode"));
  std::shared_ptr<GpuState> gpu = state.gpu;
  if (!gpu) return std::unexpected(std::string(kInternalStateError));
  return Body([gpu, mode]() -> Outcome {
    if (auto saved = save_gpu_setting(*gpu, mode); !saved) return std::unexpected(saved.error());
    return JsonText{write_gpu_status(gpu_status_snapshot(*gpu))};
  });
}

Prepared prepare_check_update(AppState&, const Args&, const Request&) {
  return Body([] { return check_update_body(); });
}

Prepared prepare_diagnostics(AppState& state, const Args&, const Request&) {
  return Body([input = gather_diagnostics(state)] { return diagnostics_body(input); });
}

// The sync commands, one `run_<command>` each: reads the command's arguments in table order and
// runs it on the calling thread, which in the window is the window's own. None of them makes a
// file-system call on a user's path (a share can hang): a command that looks at one is async.

Outcome run_set_watermark(AppState& state, const Args& a) {
  LQ_TAKE(watermark, a.watermark("watermark"));
  std::optional<Watermark> old;  // dropped after the lock
  auto lock = state.watermark.lock();
  if (!lock) return std::unexpected(std::string(kInternalStateError));
  old = std::exchange(*lock, std::move(watermark));
  return json_null();
}

Outcome run_document_path(AppState& state, const Args&) {
  LQ_TAKE(doc, require_document(state));
  JsonWriter w;
  w.begin_array().string(doc->name).string(folder_text(doc->path)).unsigned_number(doc->key).end_array();
  return JsonText{w.take()};
}

Outcome run_native_effects(AppState&, const Args&) {
  JsonWriter w;
  w.begin_array();
  for (std::string_view id : native_effect_ids()) w.string(id);
  w.end_array();
  return JsonText{w.take()};
}

Outcome run_ai_restore_cancel(AppState& state, const Args&) {
  state.ai_cancel->store(true);
  return json_null();
}

Outcome run_filter_plugin_state(AppState& state, const Args&) {
  return JsonText{json_string(filter_plugin_state(state.resources))};
}

Outcome run_gpu_status(AppState& state, const Args&) { return gpu_status(state); }

Outcome run_open_website(AppState&, const Args& a) {
  LQ_TAKE(page, a.text("page"));
  return open_website(page);
}

Outcome run_third_party_notices(AppState&, const Args&) { return third_party_notices(); }

// A command of the table: async ones prepare a body for the blocking pool, sync ones run on the
// calling thread.
struct CommandName {
  std::string_view name;
  Prepared (*prepare)(AppState&, const Args&, const Request&);
  Outcome (*run)(AppState&, const Args&);
  constexpr bool sync() const { return run != nullptr; }
};

// clang-format off
#define LQ_ASYNC(n) CommandName{#n, prepare_##n, nullptr}
#define LQ_SYNC(n) CommandName{#n, nullptr, run_##n}
constexpr std::array kCommands = {
    LQ_ASYNC(open_image), LQ_ASYNC(preview_pixels), LQ_ASYNC(render_native), LQ_ASYNC(render_region),
    LQ_ASYNC(export_image), LQ_ASYNC(full_pixels16), LQ_ASYNC(save_rgba16), LQ_SYNC(set_watermark),
    LQ_SYNC(document_path), LQ_ASYNC(startup_path), LQ_SYNC(native_effects), LQ_ASYNC(auto_basic),
    LQ_ASYNC(find_dust), LQ_ASYNC(find_waterline), LQ_ASYNC(legs_guide), LQ_ASYNC(ai_analyse),
    LQ_ASYNC(auto_beauty), LQ_ASYNC(face_status), LQ_ASYNC(ai_noise_level), LQ_ASYNC(ai_restore),
    LQ_ASYNC(ai_restore_remove), LQ_ASYNC(ai_restore_area), LQ_ASYNC(ai_restore_status), LQ_SYNC(ai_restore_cancel),
    LQ_ASYNC(read_text_file), LQ_ASYNC(write_text_file), LQ_ASYNC(user_presets_read), LQ_ASYNC(user_presets_write),
    LQ_ASYNC(batch_list_folder), LQ_ASYNC(batch_open), LQ_ASYNC(batch_save), LQ_ASYNC(open_folder),
    LQ_ASYNC(return_result), LQ_ASYNC(cancel_return), LQ_ASYNC(install_photoshop_plugin),
    LQ_ASYNC(photoshop_plugin_state), LQ_ASYNC(install_filter_plugin), LQ_SYNC(filter_plugin_state),
    LQ_SYNC(gpu_status), LQ_ASYNC(gpu_set_mode), LQ_ASYNC(check_update), LQ_ASYNC(diagnostics),
    LQ_SYNC(open_website), LQ_SYNC(third_party_notices),
};
// clang-format on
#undef LQ_ASYNC
#undef LQ_SYNC

constexpr std::size_t kShortestName = 9;  // find_dust
constexpr std::size_t kLongestName = 24;  // install_photoshop_plugin

// The table grouped by name length, made at compile time: a lookup compares only the names of
// the request's length (at most eight).
struct ByLength {
  std::array<CommandName, kCommands.size()> names{};
  std::array<std::size_t, kLongestName + 2> start{};  // names of length n: [start[n], start[n + 1])
};

constexpr ByLength group_by_length() {
  ByLength g;
  std::size_t at = 0;
  for (std::size_t n = 0; n <= kLongestName; ++n) {
    g.start[n] = at;
    for (const CommandName& c : kCommands)
      if (c.name.size() == n) g.names[at++] = c;
  }
  g.start[kLongestName + 1] = at;
  return g;
}
constexpr ByLength kByLength = group_by_length();

static_assert(kCommands.size() == 44);
static_assert(kByLength.start[kLongestName + 1] == 44, "every name is 9 to 24 bytes long");
static_assert([] {
  std::size_t sync = 0, widest = 0;
  for (const auto& c : kCommands) sync += c.sync();
  for (std::size_t n = 0; n <= kLongestName; ++n)
    widest = std::max(widest, kByLength.start[n + 1] - kByLength.start[n]);
  return sync == 8 && widest <= 8 && kByLength.start[kShortestName] == 0;
}());

const CommandName* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (std::size_t i = kByLength.start[name.size()]; i < kByLength.start[name.size() + 1]; ++i)
    if (kByLength.names[i].name == name) return &kByLength.names[i];
  return nullptr;
}

// The task of an async command: arguments and checks here, the work on the blocking pool.
void run_async_task(std::uint64_t id, const CommandName& c, const std::shared_ptr<AppState>& state, const Request& req,
                    const std::shared_ptr<ReplyRoute>& route) {
  Prepared body;
  try {
    body = c.prepare(*state, Args(c.name, req), req);
  } catch (...) {
    return route->reply_error(task_panic_text(id));
  }
  if (!body) return route->reply_error(std::move(body.error()));
  run_blocking<ReplyValue>(task_runtime(), std::move(*body),
                           [route](Outcome outcome) { deliver(*route, std::move(outcome)); });
}

}  // namespace

std::expected<Json, std::string> parse_arguments(std::string_view text) { return parse_json_strict(text); }

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

bool is_async_command(std::string_view name) {
  const CommandName* c = find_command(name);
  return c != nullptr && !c->sync();
}

bool is_preview_render(std::string_view name) { return name == "render_native" || name == "render_region"; }

bool invoke_handler(AppState& state, Request request, std::shared_ptr<ReplyRoute> route) {
  const CommandName* c = find_command(request.name);
  if (!c) {
    route->reply_error(fmt::format("Command {} not found", request.name));
    return false;
  }
  if (c->sync()) {
    Outcome out;
    try {
      out = c->run(state, Args(c->name, request));
    } catch (...) {
      report_panic(current_exception_panic(fmt::format("command {}", c->name)));
      out = std::unexpected(std::string(kInternalStateError));
    }
    deliver(*route, std::move(out));
    return true;
  }
  std::shared_ptr<AppState> owner = state.shared_from_this();
  task_runtime().spawn([c, owner = std::move(owner), request = std::move(request),
                        route](std::uint64_t id) { run_async_task(id, *c, owner, request, route); },
                       [route](std::uint64_t id) { route->reply_error(task_cancelled_text(id)); });
  return true;
}

}  // namespace lq::app
