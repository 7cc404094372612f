#include "lq/app/start/app_start.h"

#include <fmt/format.h>
#include <unistd.h>

#include <optional>

#include "lq/app/ai/ai_state.h"
#include "lq/app/core/guards.h"
#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "lq/app/gpu/gpu_state.h"
#include "lq/app/host/job_answer.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/lightroom.h"
#include "lq/app/platform/folders.h"
#include "lq/app/platform/install_kind.h"
#include "lq/core/log/log_writer.h"

namespace lq::app {
namespace fs = std::filesystem;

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
  start_program_thread(write_lightroom_preset);
}

namespace {

// The job file named on the command line, if any: written once by the start, before any thread
// that reads it starts.
std::optional<fs::path>& start_job() {
  static std::optional<fs::path> job;
  return job;
}

// Answers the job named on the command line "cancelled" when no other answer was given: the end
// may come before the page has opened it. Its claim keeps it from a second answer, as it keeps a
// job that another session, or this one's own document, answered.
void answer_start_job() {
  if (!start_job()) return;
  auto job = read_job_file(*start_job());
  if (!job) return;
  Document unopened;
  unopened.return_link = ReturnLink{job->link};
  (void)cancel_job(unopened);
}

}  // namespace

void note_start_job(std::span<char* const> args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] != nullptr && is_job_file(args[i])) {
      start_job() = fs::path(args[i]);
      return;
    }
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
  auto doc = require_document(state);
  if (doc) (void)cancel_job(**doc);
  if (!doc || !job_link((*doc)->return_link)) answer_start_job();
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
