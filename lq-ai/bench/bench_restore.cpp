// Tiled restoration of a 6000 x 4000 16-bit photo (247 parts) with an identity model: the
// overhead of the part machinery (inputs, checks, blending, composition). "ms_per_part" is the
// wall time of one part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "lq/ai/log.h"
#include "lq/ai/restore.h"
#include "lq/core/par.h"

namespace {

namespace fs = std::filesystem;
// Times restore_tiled on one synthetic photo through two engines: one runs the identity model in
// the ONNX runtime, the other copies its input in process, so the gap between them is the
// runtime's share. The photo and both engines are function-local statics, built on first use and
// shared by later runs. Both are ready before the timed loop starts, which keeps their
// construction out of the figures.
constexpr std::size_t kW = 6000, kH = 4000;

const std::vector<std::uint16_t>& photo() {
  static const std::vector<std::uint16_t> px = [] {
    std::vector<std::uint16_t> v(kW * kH * 3);
    // A multiplicative hash gives varied but repeatable samples without an image file: the cast
    // keeps the low 16 bits after the shift, so i = 0, 1, 2 give 0, 7100, 14201.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>((i * 2654435761u) >> 9);
    return v;
  }();
  return px;
}

// The real runtime with the identity model, in an AI folder of its own.
std::shared_ptr<lq::ai::AiEngine> runtime_engine() {
  static std::shared_ptr<lq::ai::AiEngine> engine = [] {
    // mkdtemp writes the final name over the X's, so it needs this mutable string.
    std::string t = (fs::temp_directory_path() / "lq-ai-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(t.data());
    fs::create_symlink(LQ_AI_RUNTIME_LIBRARY, dir / "libonnxruntime.so.1");
    fs::copy_file(fs::path(LQ_AI_TEST_MODELS) / "restore_identity.onnx", dir / "ai_denoise.onnx");
    // Only denoise is timed, but a folder without a depth model does not qualify in find_ai_files.
    fs::copy_file(fs::path(LQ_AI_TEST_MODELS) / "depth_mean3.onnx", dir / "depth_anything_v2_vits.onnx");
    auto e = lq::ai::create_ai_engine(*lq::ai::find_ai_files(dir), false);
    // Static because atexit takes a plain function, which cannot capture `dir`. It is built before
    // the handler is registered, so it is destroyed only after the handler has run.
    static const fs::path keep = dir;  // the model opens on first use; removed at exit
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(keep, ec);
    });
    // A failed start is kept as null for the whole process; run() then skips the benchmark.
    return e ? *e : nullptr;
  }();
  return engine;
}

// A session that hands its input back without the runtime: the machinery alone.
struct CopySession : lq::ai::ModelSession {
  std::vector<lq::ai::TensorInfo> none;
  const std::vector<lq::ai::TensorInfo>& inputs() const override { return none; }
  const std::vector<lq::ai::TensorInfo>& outputs() const override { return none; }
  lq::ai::RunResult run(std::span<const std::int64_t> shape, std::span<const float> values) override {
    std::vector<lq::ai::RunOutput> out;
    out.push_back({"output", {shape.begin(), shape.end()}, std::vector<float>(values.begin(), values.end())});
    return out;
  }
  std::expected<void, std::string> run_zeros(std::span<const lq::ai::ZeroInput>) override { return {}; }
};

std::shared_ptr<lq::ai::AiEngine> copy_engine() {
  static std::shared_ptr<lq::ai::AiEngine> engine = [] {
    lq::ai::AiFiles files;
    // The name only marks the denoise source as present: the opener below ignores it and opens no
    // file.
    files.denoise = lq::ai::ModelSource::model_file("identity.onnx");
    return lq::ai::make_ai_engine(lq::ai::AiSession{std::make_unique<CopySession>(), "CPU"}, files, false,
                                  [](const lq::ai::ModelSource&, bool, std::uint8_t,
                                     bool) -> std::expected<lq::ai::AiSession, std::string> {
                                    return lq::ai::AiSession{std::make_unique<CopySession>(), "CPU"};
                                  });
  }();
  return engine;
}

void run(benchmark::State& state, lq::ai::AiEngine* engine, std::size_t threads) {
  if (!engine) {
    state.SkipWithError("no AI engine");
    return;
  }
  // The former sink is kept and put back at the end; an error leaves the loop by `break`, not
  // `return`, so that it is still restored.
  auto quiet = lq::ai::set_log_sink([](std::string_view) {});
  std::unique_ptr<lq::par::ThreadLimit> limit;
  if (threads) limit = std::make_unique<lq::par::ThreadLimit>(threads);
  const auto& px = photo();
  std::size_t parts = 0;
  double ms = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = lq::ai::restore_tiled(*engine, lq::ai::RestoreKind::denoise, px, kW, kH, std::nullopt, nullptr, nullptr);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    parts = r->parts;
    benchmark::DoNotOptimize(r->pixels.data());
    // Read before `r` goes out of scope, so freeing the result is not counted.
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["parts"] = static_cast<double>(parts);
  // Total time over iterations, then over parts: 4940 ms for 2 iterations of 247 parts gives 10.
  // The check avoids dividing by zero after a failed first run.
  if (parts) state.counters["ms_per_part"] = ms / static_cast<double>(state.iterations()) / static_cast<double>(parts);
  lq::ai::set_log_sink(std::move(quiet));
}

void BM_RestoreTiledIdentityModel(benchmark::State& state) { run(state, runtime_engine().get(), state.range(0)); }
void BM_RestoreTiledMachineryOnly(benchmark::State& state) { run(state, copy_engine().get(), state.range(0)); }

// Argument: engine threads (0 = all).
BENCHMARK(BM_RestoreTiledIdentityModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// Real time is reported because the main thread's processor time would miss work done on other
// threads.
BENCHMARK(BM_RestoreTiledMachineryOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
