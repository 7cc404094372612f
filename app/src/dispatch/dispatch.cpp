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
#include "lq/app/render/engine_access.h"
#include "lq/app/dispatch/guards.h"
#include "lq/app/host/filter_plugin.h"
#include "lq/app/host/job_result.h"
#include "lq/app/host/panel_package.h"
#include "lq/app/platform/main_window.h"
#include "lq/app/dispatch/records.h"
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


enum class Cmd {
  // documents, previews and saving
  open_image, preview_pixels, render_native, render_region, export_image, full_pixels16, save_rgba16,
  set_watermark, document_path, startup_path, native_effects,
  // analysis
  auto_basic, find_dust, find_waterline, legs_guide, ai_analyse, auto_beauty, face_status,
  // AI tools
  ai_noise_level, ai_restore, ai_restore_remove, ai_restore_area, ai_restore_status, ai_restore_cancel,
  // files, presets and batches
  read_text_file, write_text_file, user_presets_read, user_presets_write, batch_list_folder, batch_open, batch_save,
  open_folder,
  // host round trip and plug-ins
  return_result, cancel_return, install_photoshop_plugin, photoshop_plugin_state, install_filter_plugin,
  filter_plugin_state,
  // shell, settings and information
  gpu_status, gpu_set_mode, check_update, diagnostics, open_website, third_party_notices,
};

struct CommandName {
  std::string_view name;
  Cmd cmd;
  bool sync;
};

#define LQ_ASYNC(n) CommandName{#n, Cmd::n, false}
#define LQ_SYNC(n) CommandName{#n, Cmd::n, true}
constexpr std::array kCommands = {
    LQ_ASYNC(open_image), LQ_ASYNC(preview_pixels), LQ_ASYNC(render_native), LQ_ASYNC(render_region),
    LQ_ASYNC(export_image), LQ_ASYNC(full_pixels16), LQ_ASYNC(save_rgba16), LQ_SYNC(set_watermark),
    LQ_SYNC(document_path), LQ_SYNC(startup_path), LQ_SYNC(native_effects), LQ_ASYNC(auto_basic),
    LQ_ASYNC(find_dust), LQ_ASYNC(find_waterline), LQ_ASYNC(legs_guide), LQ_ASYNC(ai_analyse),
    LQ_ASYNC(auto_beauty), LQ_ASYNC(face_status), LQ_ASYNC(ai_noise_level), LQ_ASYNC(ai_restore),
    LQ_ASYNC(ai_restore_remove), LQ_ASYNC(ai_restore_area), LQ_SYNC(ai_restore_status), LQ_SYNC(ai_restore_cancel),
    LQ_ASYNC(read_text_file), LQ_ASYNC(write_text_file), LQ_ASYNC(user_presets_read), LQ_ASYNC(user_presets_write),
    LQ_ASYNC(batch_list_folder), LQ_ASYNC(batch_open), LQ_ASYNC(batch_save), LQ_SYNC(open_folder),
    LQ_ASYNC(return_result), LQ_SYNC(cancel_return), LQ_ASYNC(install_photoshop_plugin),
    LQ_ASYNC(photoshop_plugin_state), LQ_ASYNC(install_filter_plugin), LQ_SYNC(filter_plugin_state),
    LQ_SYNC(gpu_status), LQ_ASYNC(gpu_set_mode), LQ_ASYNC(check_update), LQ_ASYNC(diagnostics),
    LQ_SYNC(open_website), LQ_SYNC(third_party_notices),
};
#undef LQ_ASYNC
#undef LQ_SYNC

constexpr std::size_t kShortestName = 9;   // find_dust
constexpr std::size_t kLongestName = 24;   // install_photoshop_plugin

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
  for (const auto& c : kCommands) sync += c.sync;
  for (std::size_t n = 0; n <= kLongestName; ++n) widest = std::max(widest, kByLength.start[n + 1] - kByLength.start[n]);
  return sync == 12 && widest <= 8 && kByLength.start[kShortestName] == 0;
}());

const CommandName* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (std::size_t i = kByLength.start[name.size()]; i < kByLength.start[name.size() + 1]; ++i)
    if (kByLength.names[i].name == name) return &kByLength.names[i];
  return nullptr;
}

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

// Reads an async command's arguments in table order, runs its checks and answers its body. A
// command's body is a closure that owns its inputs (copied arguments, shared handles, never a
// held lock); it runs on the blocking pool, and its outcome is the reply.
Prepared prepare_async(Cmd cmd, std::string_view name, AppState& state, const Request& req) {
  const Args a(name, req);
  switch (cmd) {
    case Cmd::open_image: {
      const auto start = Clock::now();
      LQ_TAKE(path, a.text("path"));
      LQ_TAKE(from_command_line, a.optional_flag("fromCommandLine"));
      auto owner = state.shared_from_this();
      return Body([owner, path, fcl = from_command_line.value_or(false), start] {
        return open_image_body(*owner, path, fcl, start);
      });
    }
    case Cmd::preview_pixels: {
      LQ_TAKE(width, a.whole("width"));
      LQ_TAKE(before, a.optional_flag("before"));
      LQ_TAKE(doc, require_document(state));
      return Body([doc, width, before] { return Outcome(preview_pixels_task(*doc, width, before)); });
    }
    case Cmd::render_native: {
      LQ_TAKE(width, a.whole("width"));
      LQ_TAKE(steps, a.steps("steps"));
      LQ_TAKE(doc, require_document(state));
      std::shared_ptr<GpuState> gpu = state.gpu;
      std::shared_ptr<AiState> ai = state.ai;
      const bool allowed = gpu_allowed(gpu.get());
      return Body([doc, gpu, ai, allowed, width, steps = std::move(steps)]() -> Outcome {
        auto reply = render_native_task(*doc, ai.get(), gpu.get(), allowed, width, steps);
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (reply->figures) store_preview_figures(gpu.get(), reply->figures->ms, reply->figures->long_side,
                                                  reply->figures->on_gpu);
        return std::move(reply->body);
      });
    }
    case Cmd::render_region: {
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
    case Cmd::export_image: {
      LQ_TAKE(path, a.text("path"));
      LQ_TAKE(steps, a.steps("steps"));
      LQ_TAKE(on_progress, a.channel("onProgress"));
      return after_ai_changes(state, [owner = state.shared_from_this(), path, steps, on_progress]() -> Prepared {
        AppState& state = *owner;
        LQ_TAKE(doc, require_document(state));
        std::shared_ptr<AiState> ai = state.ai;
        const bool allowed = gpu_allowed(state.gpu.get());
        if (!lq::core::all_steps_supported(steps)) return std::unexpected(std::string("This stack needs the compatibility engine"));
        if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
        if (auto ok = check_path_argument(path); !ok) return std::unexpected(ok.error());
        if (auto ok = refuse_own_file(*doc, path); !ok) return std::unexpected(ok.error());
        auto watermark = copy_stored_watermark(state);
        return Body([doc, ai, allowed, steps, watermark = std::move(watermark), path, on_progress] {
          return export_image_task(*doc, ai.get(), allowed, steps, watermark, path, on_progress);
        });
      });
    }
    case Cmd::full_pixels16: {
      LQ_TAKE(doc, require_document(state));
      return Body([doc] { return full_pixels16_task(*doc); });
    }
    case Cmd::save_rgba16: {
      LQ_TAKE(doc, require_document(state));
      if (state.ai_busy->load()) return std::unexpected(std::string(kWaitForAiTool));
      const auto* raw = std::get_if<RawBody>(&req.payload);
      if (!raw) return std::unexpected(std::string("Expected raw pixel data"));
      LQ_TAKE(request, read_rgba16_request(*raw));
      if (auto ok = check_path_argument(request.path); !ok) return std::unexpected(ok.error());
      if (auto ok = refuse_own_file(*doc, request.path); !ok) return std::unexpected(ok.error());
      auto watermark = copy_stored_watermark(state);
      auto body = std::make_shared<const std::vector<std::uint8_t>>(raw->bytes);
      return Body([doc, request, body, watermark = std::move(watermark)] {
        return save_rgba16_task(*doc, request, *body, watermark);
      });
    }
    case Cmd::ai_noise_level: {
      LQ_TAKE(doc, require_document(state));
      return Body([owner = state.shared_from_this(), doc] { return ai_noise_level_task(*owner, *doc); });
    }
    case Cmd::find_dust: {
      LQ_TAKE(doc, require_document(state));
      return Body([doc] { return find_dust_task(*doc); });
    }
    case Cmd::find_waterline: {
      LQ_TAKE(doc, require_document(state));
      return Body([doc] { return find_waterline_task(*doc); });
    }
    case Cmd::auto_basic: {
      LQ_TAKE(doc, require_document(state));
      const bool allowed = gpu_allowed(state.gpu.get());
      return Body([doc, ai = state.ai, allowed] { return auto_basic_task(*doc, ai.get(), allowed); });
    }
    case Cmd::face_status: {
      LQ_TAKE(doc, require_document(state));
      const bool allowed = gpu_allowed(state.gpu.get());
      return Body([doc, ai = state.ai, allowed] { return face_status_task(*doc, ai.get(), allowed); });
    }
    case Cmd::legs_guide: {
      LQ_TAKE(steps, a.steps("steps"));
      LQ_TAKE(doc, require_document(state));
      const bool allowed = gpu_allowed(state.gpu.get());
      return Body([doc, ai = state.ai, allowed, steps = std::move(steps)] {
        return legs_guide_task(*doc, ai.get(), allowed, steps);
      });
    }
    case Cmd::ai_analyse: {
      LQ_TAKE(depth, a.optional_flag("depth"));
      LQ_TAKE(people, a.optional_flag("people"));
      LQ_TAKE(doc, require_document(state));
      const bool allowed = gpu_allowed(state.gpu.get());
      return Body([doc, ai = state.ai, allowed, depth = depth.value_or(true), people = people.value_or(false)] {
        return ai_analyse_task(*doc, ai.get(), allowed, depth, people);
      });
    }
    case Cmd::auto_beauty: {
      LQ_TAKE(strength, a.optional_number("strength"));
      LQ_TAKE(doc, require_document(state));
      const bool allowed = gpu_allowed(state.gpu.get());
      return Body([doc, ai = state.ai, allowed, strength = strength.value_or(0.5f)] {
        return auto_beauty_task(*doc, ai.get(), allowed, strength);
      });
    }
    case Cmd::ai_restore: {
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
    case Cmd::ai_restore_remove: {
      LQ_TAKE(kind_name, a.text("kind"));
      LQ_TAKE(kind, map_restore_kind(kind_name));
      return Body([owner = state.shared_from_this(), kind] { return ai_restore_remove_body(*owner, kind); });
    }
    case Cmd::ai_restore_area: {
      LQ_TAKE(kind_name, a.text("kind"));
      LQ_TAKE(area, a.area("area"));
      LQ_TAKE(kind, map_restore_kind(kind_name));
      return Body([owner = state.shared_from_this(), kind, area] { return ai_restore_area_body(*owner, kind, area); });
    }
    case Cmd::read_text_file: {
      LQ_TAKE(path, a.text("path"));
      return Body([path] { return read_text_file_task(path); });
    }
    case Cmd::write_text_file: {
      LQ_TAKE(path, a.text("path"));
      LQ_TAKE(text, a.text("text"));
      return Body([path, text] { return write_text_file_task(path, text); });
    }
    case Cmd::user_presets_read: {
      LQ_TAKE(paths, user_presets_paths());
      return Body([paths] { return user_presets_read_task(paths.first, paths.second); });
    }
    case Cmd::user_presets_write: {
      LQ_TAKE(text, a.text("text"));
      LQ_TAKE(paths, user_presets_paths());
      return Body([text, paths] { return user_presets_write_task(text, paths.first, paths.second); });
    }
    case Cmd::batch_list_folder: {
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
    case Cmd::batch_open: {
      const auto start = Clock::now();
      LQ_TAKE(path, a.text("path"));
      LQ_TAKE(long_side, a.optional_whole64("longSide"));
      LQ_TAKE(detect_faces, a.optional_flag("detectFaces"));
      auto owner = state.shared_from_this();
      return Body([owner, path, long_side, faces = detect_faces.value_or(false), start] {
        return batch_open_body(*owner, path, long_side, faces, start);
      });
    }
    case Cmd::batch_save: {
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
    case Cmd::return_result: {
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
    case Cmd::gpu_set_mode: {
      LQ_TAKE(mode, a.mode("mode"));
      std::shared_ptr<GpuState> gpu = state.gpu;
      if (!gpu) return std::unexpected(std::string(kInternalStateError));
      return Body([gpu, mode]() -> Outcome {
        if (auto saved = save_gpu_setting(*gpu, mode); !saved) return std::unexpected(saved.error());
        return JsonText{write_gpu_status(gpu_status_snapshot(*gpu))};
      });
    }
    case Cmd::check_update:
      return Body([] { return check_update_body(); });
    case Cmd::diagnostics:
      return Body([input = gather_diagnostics(state)] { return diagnostics_body(input); });
    case Cmd::install_filter_plugin: {
      LQ_TAKE(shipped, find_plugin_package(state.resources));
      return Body([shipped]() -> Outcome {
        auto done = install_filter_plugin_file(shipped, plugins_folder(), host_installer_system());
        if (!done) return std::unexpected(std::move(done.error()));
        return JsonText{json_string(*done)};
      });
    }
    case Cmd::photoshop_plugin_state:
      return Body([]() -> Outcome { return JsonText{plugin_state_json(panel_package_state())}; });
    case Cmd::install_photoshop_plugin:
      return Body([resources = state.resources]() -> Outcome {
        auto package = find_panel_package(resources);
        if (!package) return std::unexpected(std::move(package.error()));
        auto done = install_panel_package(*package);
        if (!done) return std::unexpected(std::move(done.error()));
        return JsonText{json_string(*done)};
      });
    default:
      return std::unexpected(fmt::format("Command {} not found", name));
  }
}

Outcome set_watermark(AppState& state, std::optional<Watermark> watermark) {
  std::optional<Watermark> old;  // dropped after the lock
  auto lock = state.watermark.lock();
  if (!lock) return std::unexpected(std::string(kInternalStateError));
  old = std::exchange(*lock, std::move(watermark));
  return json_null();
}

Outcome document_path(AppState& state) {
  LQ_TAKE(doc, require_document(state));
  JsonWriter w;
  w.begin_array().string(doc->name).string(folder_text(doc->path)).unsigned_number(doc->key).end_array();
  return JsonText{w.take()};
}

Outcome native_effects() {
  JsonWriter w;
  w.begin_array();
  for (std::string_view id : native_effect_ids()) w.string(id);
  w.end_array();
  return JsonText{w.take()};
}

Outcome startup_path() {
  const auto path = first_existing_file(program_arguments());
  JsonWriter w;
  w.optional_string(path);
  return JsonText{w.take()};
}

Outcome cancel_return(AppState& state) {
  if (auto doc = require_document(state)) answer_job_cancelled(**doc);
  raise_main_window(false);
  return json_null();
}

// Reads a sync command's arguments in table order and runs it on this thread.
Outcome run_sync(Cmd cmd, std::string_view name, AppState& state, const Request& req) {
  const Args a(name, req);
  switch (cmd) {
    case Cmd::set_watermark: {
      LQ_TAKE(watermark, a.watermark("watermark"));
      return set_watermark(state, std::move(watermark));
    }
    case Cmd::document_path: return document_path(state);
    case Cmd::startup_path: return startup_path();
    case Cmd::native_effects: return native_effects();
    case Cmd::ai_restore_cancel:
      state.ai_cancel->store(true);
      return json_null();
    case Cmd::cancel_return: return cancel_return(state);
    case Cmd::ai_restore_status: {
      LQ_TAKE(kind, a.text("kind"));
      return ai_restore_status(state, kind);
    }
    case Cmd::open_folder: {
      LQ_TAKE(folder, a.text("folder"));
      return open_folder(folder);
    }
    case Cmd::open_website: {
      LQ_TAKE(page, a.text("page"));
      return open_website(page);
    }
    case Cmd::gpu_status: return gpu_status(state);
    case Cmd::third_party_notices: return third_party_notices();
    case Cmd::filter_plugin_state:
      return JsonText{json_string(filter_plugin_state(state.resources))};
    default:
      return std::unexpected(fmt::format("Command {} not found", name));
  }
}

// The task of an async command: arguments and checks here, the work on the blocking pool.
void run_async_task(std::uint64_t id, const CommandName& c, const std::shared_ptr<AppState>& state, const Request& req,
                    const std::shared_ptr<ReplyRoute>& route) {
  Prepared body;
  try {
    body = prepare_async(c.cmd, c.name, *state, req);
  } catch (...) {
    return route->reply_error(task_panic_text(id));
  }
  if (!body) return route->reply_error(std::move(body.error()));
  run_blocking<ReplyValue>(task_runtime(), std::move(*body), [route](Outcome outcome) { deliver(*route, std::move(outcome)); });
}

}  // namespace

std::expected<Json, std::string> parse_arguments(std::string_view text) { return parse_json_strict(text); }

bool is_command(std::string_view name) { return find_command(name) != nullptr; }

bool is_async_command(std::string_view name) {
  const CommandName* c = find_command(name);
  return c != nullptr && !c->sync;
}

bool invoke_handler(AppState& state, Request request, std::shared_ptr<ReplyRoute> route) {
  const CommandName* c = find_command(request.name);
  if (!c) {
    route->reply_error(fmt::format("Command {} not found", request.name));
    return false;
  }
  if (c->sync) {
    Outcome out;
    try {
      out = run_sync(c->cmd, c->name, state, request);
    } catch (...) {
      report_panic(current_exception_panic(fmt::format("command {}", c->name)));
      out = std::unexpected(std::string(kInternalStateError));
    }
    deliver(*route, std::move(out));
    return true;
  }
  std::shared_ptr<AppState> owner = state.shared_from_this();
  task_runtime().spawn(
      [c, owner = std::move(owner), request = std::move(request), route](std::uint64_t id) {
        run_async_task(id, *c, owner, request, route);
      },
      [route](std::uint64_t id) { route->reply_error(task_cancelled_text(id)); });
  return true;
}

}  // namespace lq::app
