// Building the AI maps of a 6000 x 4000 photo (maps at 1280 x 853): the first stage (working
// size, luma, focus), the depth regions from a 784 x 518 model output, the people planes from a
// whole-photo and a zoomed segmentation, and the face-part maps of one face; one thread against
// all threads, each stage alone and the four together. The analysis hands the first stage the
// photo's working proxy (2048 x 1365 for this photo); the full 24-megapixel picture is measured
// too (second argument 1), since the focus map's blurs scale with the picture it is given.
// Real time is the figure to read; the CPU column counts the calling thread only.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "lq/core/par.h"
#include "lq/core/portrait/ai_maps.h"
#include "lq/core/portrait/depth.h"
#include "lq/core/portrait/face_maps.h"
#include "lq/core/portrait/people.h"
#include "lq/core/testing/synthetic_maps.h"

namespace {

using namespace lq::core;

// A textured photo: smooth gradients with fine noise on its left half, so the focus map has work.
RgbaImage textured(std::size_t kWidth, std::size_t kHeight) {
  {
    RgbaImage img = new_image(kWidth, kHeight);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t y = 0; y < kHeight; ++y) {
      float* row = img.row(y);
      for (std::size_t x = 0; x < kWidth; ++x) {
        const float base = 0.3f + 0.2f * std::sin(x * 12.0f / kWidth) * std::cos(y * 12.0f / kHeight);
        const float n = x < kWidth / 2 ? noise(rng) : 0.0f;
        row[x * 4] = base + n;
        row[x * 4 + 1] = base * 0.9f + n;
        row[x * 4 + 2] = base * 0.8f + n;
        row[x * 4 + 3] = 1.0f;
      }
    }
    return img;
  }
}

// Argument 1: 0 for the working proxy, 1 for the full picture.
const RgbaImage& photo(const benchmark::State& state) {
  if (state.range(1) == 1) {
    static const RgbaImage full = textured(6000, 4000);
    return full;
  }
  static const RgbaImage proxy = textured(2048, 1365);
  return proxy;
}

const Plane& depth_output() {
  static const Plane p = [] {
    constexpr std::size_t w = 784, h = 518;
    std::vector<float> v(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        v[y * w + x] = y < h / 3 ? 0.001f : 1.0f + 5.0f * y / h + 0.5f * std::sin(x * 0.05f);
    return Plane(w, h, v);
  }();
  return p;
}

const std::vector<PeopleMap>& people_results() {
  static const std::vector<PeopleMap> results = [] {
    auto disc = testing::disc_plane(256, 256, 128, 140, 90);
    return std::vector<PeopleMap>{testing::people_map_from(256, 256, disc),
                                  testing::people_map_from(256, 256, disc, {0.3, 0.1, 0.7, 0.95})};
  }();
  return results;
}

std::unique_ptr<lq::par::ThreadLimit> limit(const benchmark::State& state) {
  return state.range(0) == 1 ? std::make_unique<lq::par::ThreadLimit>(1) : nullptr;
}

void finish(benchmark::State& state) { state.counters["threads"] = static_cast<double>(lq::par::thread_count()); }

AiMaps first_stage() {
  static const AiMaps maps = new_ai_maps(textured(2048, 1365));
  return maps;
}

AiMaps all_stages(const RgbaImage& picture, const std::vector<FacePoint>& points) {
  AiMaps maps = new_ai_maps(picture);
  add_depth_maps(maps, depth_output());
  build_people_planes(maps, people_results(), 2);
  build_face_maps(maps, points);
  return maps;
}

// One untimed run first: the first run in a process also faults in the buffer pool's blocks,
// which a long-running application has done long before; a single slow run would otherwise be
// all that the full-size cases measure.
void BM_AiMapsAllStages(benchmark::State& state) {
  const auto l = limit(state);
  const RgbaImage& picture = photo(state);
  const auto points = testing::synthetic_face_points();
  benchmark::DoNotOptimize(all_stages(picture, points).face_parts.data());
  for (auto _ : state) {
    AiMaps maps = all_stages(picture, points);
    benchmark::DoNotOptimize(maps.face_parts.data());
  }
  finish(state);
}

void BM_NewAiMaps(benchmark::State& state) {
  const auto l = limit(state);
  const RgbaImage& picture = photo(state);
  benchmark::DoNotOptimize(new_ai_maps(picture).focus.data());
  for (auto _ : state) {
    AiMaps maps = new_ai_maps(picture);
    benchmark::DoNotOptimize(maps.focus.data());
  }
  finish(state);
}

void BM_AddDepthMaps(benchmark::State& state) {
  const auto l = limit(state);
  AiMaps maps = first_stage();
  for (auto _ : state) add_depth_maps(maps, depth_output());
  finish(state);
}

void BM_BuildPeoplePlanes(benchmark::State& state) {
  const auto l = limit(state);
  AiMaps maps = first_stage();
  for (auto _ : state) build_people_planes(maps, people_results(), 2);
  finish(state);
}

void BM_BuildFaceMaps(benchmark::State& state) {
  const auto l = limit(state);
  AiMaps maps = first_stage();
  const auto points = testing::synthetic_face_points();
  for (auto _ : state) build_face_maps(maps, points);
  finish(state);
}

}  // namespace

// Arguments: threads (1, or 0 for all), picture (0 proxy, 1 full size).
void threads_and_picture(benchmark::internal::Benchmark* b) {
  b->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_AiMapsAllStages)->Apply(threads_and_picture);
BENCHMARK(BM_NewAiMaps)->Apply(threads_and_picture);
BENCHMARK(BM_AddDepthMaps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildPeoplePlanes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildFaceMaps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
