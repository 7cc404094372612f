// The yardstick of the Gaussian blur: OpenCV's GaussianBlur beside gaussian_blur_plane in the
// same run, one thread each, on the same 24-megapixel plane with the same kernel (2r + 1 taps,
// sigma max(r / 2.2, 0.65), edges repeating the nearest pixel). The radii are those core.structure
// uses on a full-size photo (fine, medium, large) and the largest at full size.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "lq/core/blur.h"
#include "lq/core/par.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const std::vector<float>& plane() {
  static const std::vector<float> p = [] {
    std::vector<float> v(static_cast<std::size_t>(kWidth) * kHeight);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& x : v) x = d(rng);
    return v;
  }();
  return p;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight *
                          static_cast<std::int64_t>(sizeof(float)));
}

void BM_GaussianOurs(benchmark::State& state) {
  const lq::par::ThreadLimit one(1);
  const double radius = static_cast<double>(state.range(0));
  (void)plane();
  for (auto _ : state) {
    auto out = lq::core::gaussian_blur_plane(plane(), kWidth, kHeight, radius, nullptr);
    benchmark::DoNotOptimize(out->data());
  }
  finish(state);
}

void BM_GaussianOpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const int r = static_cast<int>(state.range(0));
  const double sigma = std::max(r / 2.2, 0.65);
  const cv::Mat src(kHeight, kWidth, CV_32F, const_cast<float*>(plane().data()));
  cv::Mat out;
  for (auto _ : state) {
    cv::GaussianBlur(src, out, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  finish(state);
}

}  // namespace

// Ours and OpenCV's alternate radius by radius, so that both see the same machine load. Read the
// medians: the first repetition also pays for the process's first mappings.
BENCHMARK(BM_GaussianOurs)
    ->Arg(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianOpenCV)
    ->Arg(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianOurs)
    ->Arg(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianOpenCV)
    ->Arg(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianOurs)
    ->Arg(33)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianOpenCV)
    ->Arg(33)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
