// The silent filter job end to end on a 24-megapixel 16-bit TIFF layer with a typical recorded
// "core.basic" edit: reading the job file, decoding the input, the full-size render, writing the
// 16-bit result through its temporary name and the job's answer. On one thread and on every
// thread of the machine; each run prints its "[silent] done in …s" line on standard error.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "lq/app/host/job_file.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/photo.h"
#include "lq/core/par.h"
#include "bench_photos.h"

namespace {

namespace fs = std::filesystem;
using namespace lq::app;

// A job folder with "input.tif" (6000 x 4000, 16 bits) and a silent "edit.lqjob", inside the
// benchmarks' private folder.
struct JobFolder {
  fs::path dir = bench::bench_folder() / "silent-job";
  JobFolder() {
    fs::create_directories(dir);
    const std::uint32_t w = 6000, h = 4000;
    if (!write_photo((dir / "input.tif").string(), w, h, bench::photo_pixels(w, h, 0.0), 16, PhotoMeta{}))
      throw std::runtime_error("cannot write the input");
    const std::string edit =
        R"({"effects":[{"effect":"core.basic","enabled":true,"opacity":1,"params":{"exposure":0.3,"contrast":20,)"
        R"("highlights":-40,"shadows":35,"whites":10,"blacks":-10,"clarity":25,"texture":15,"dehaze":10,)"
        R"("vibrance":20,"vignette":-25}}],"aiTools":[]})";
    std::ofstream(dir / "edit.lqjob") << R"({"version":1,"filter":true,"silent":true,"document":"Layer 1","input":")"
                                      << (dir / "input.tif").string() << R"(","output":")"
                                      << (dir / "output.tif").string() << R"(","done":")"
                                      << (dir / "done.json").string() << R"(","preset":)" << edit << "}";
  }
};

void BM_SilentJob24MP(benchmark::State& state) {
  static const JobFolder folder;
  const std::size_t threads = state.range(0) == 0 ? std::thread::hardware_concurrency()
                                                  : static_cast<std::size_t>(state.range(0));
  lq::par::ThreadLimit limit(threads);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(folder.dir / "done.json");
    fs::remove(folder.dir / "output.tif");
    state.ResumeTiming();
    auto job = read_job_file(folder.dir / "edit.lqjob");
    if (!job || run_silent_job(*job, std::chrono::steady_clock::now()) != 0) state.SkipWithError("the job failed");
  }
  state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_SilentJob24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
