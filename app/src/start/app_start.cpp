#include "lq/app/start/app_start.h"

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "lq/app/ai/ai_state.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/host/lightroom.h"
#include "lq/app/platform/folders.h"
#include "lq/app/platform/install_kind.h"
#include "lq/core/log_writer.h"

namespace lq::app {

std::shared_ptr<AppState> new_app_state() {
  auto state = std::make_shared<AppState>();
  state->gpu = std::make_shared<GpuState>();
  state->ai = std::make_shared<AiState>();
  state->resources = resource_folder();
  return state;
}

void setup_app(AppState& state) {
  load_app_state(state);
  // Nothing waits for the preset; it touches no shared state. The program's end lets the process
  // go through its ordinary shutdown only once the thread has ended.
  std::thread([] {
    const ProgramThread counted;
    write_lightroom_preset();
  }).detach();
}

void load_app_state(AppState& state) {
  // The application data folder, where "settings.json" lives; the temporary folder's "orvantis"
  // when it cannot be told. Reading the settings and finding the models folder start from it.
  std::filesystem::path folder;
  if (auto f = app_data_folder()) folder = *f;
  else if (auto tmp = temp_folder()) folder = *tmp / "orvantis";
  if (state.gpu) load_settings(state.gpu, folder);
  if (state.ai) find_program_models_folder(*state.ai);
}

void answer_job_at_exit(AppState& state) {
  // An answer that cannot be written is logged; the program ends all the same.
  if (auto doc = require_document(state)) (void)cancel_job(**doc);
}

bool exit_at_once(AppState& state) {
  if (ai_engine_loaded(state.ai.get())) {
    log_line("[app] exit");
    return true;
  }
  // The warm-up start is never waited for; while it runs, the teardown is skipped.
  return state.gpu && gpu_warm_up_running(*state.gpu);
}

void exit_now(int code) {
  // The log's last lines, when its file takes them at once; a log that waits does not hold the leave.
  lq::core::flush_log(std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
  ::_exit(code);
}

}  // namespace lq::app
