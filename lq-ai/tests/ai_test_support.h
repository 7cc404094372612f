#pragma once
// Test helpers of the AI runtime: AI folders made of the committed tiny models, a capture of the
// diagnostic lines and a scripted stand-in for a model session.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lq/ai/engine.h"
#include "lq/ai/log.h"

namespace lq::ai::testing {

namespace fs = std::filesystem;

inline fs::path models_dir() { return LQ_AI_TEST_MODELS; }
inline fs::path runtime_library() { return LQ_AI_RUNTIME_LIBRARY; }
inline fs::path model(const std::string& name) { return models_dir() / (name + ".onnx"); }

// A fresh private folder, removed with the object.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "lq-ai-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
// While it lives, no file of this process grows past `bytes`: a write beyond fails with "File
// too large" (the signal that would end the process ignored), as on a full disk.
struct FileSizeLimit {
  rlimit previous{};
  void (*previous_handler)(int);
  explicit FileSizeLimit(rlim_t bytes) : previous_handler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const rlimit limit{bytes, previous.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};
// An AI folder: the runtime (a link to the installed library) and models copied under the
// names given (loose file name -> test model name).
inline void make_ai_folder(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& models,
                           bool runtime = true) {
  if (runtime) fs::create_symlink(runtime_library(), dir / "libonnxruntime.so.1");
  for (const auto& [file, name] : models) fs::copy_file(model(name), dir / file);
}

// Collects the "[ai]" lines while it lives.
struct LogCapture {
  std::mutex m;
  std::vector<std::string> lines;
  LogSink previous;
  LogCapture() {
    previous = set_log_sink([this](std::string_view l) {
      std::lock_guard g(m);
      lines.emplace_back(l);
    });
  }
  ~LogCapture() { set_log_sink(std::move(previous)); }
  std::size_t count(const std::string& needle) {
    std::lock_guard g(m);
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
  bool has(const std::string& needle) { return count(needle) > 0; }
  std::string all() {
    std::lock_guard g(m);
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

// A session whose runs are scripted: each run calls `behaviour` with the run number (from 0)
// and the input, and returns what it gives.
struct ScriptedSession : ModelSession {
  using Behaviour =
      std::function<RunResult(std::size_t run, std::span<const std::int64_t> shape, std::span<const float> values)>;
  std::vector<TensorInfo> ins{{"input", true, element::float32, {1, 3, 384, 384}}};
  std::vector<TensorInfo> outs{{"output", true, element::float32, {1, 3, 384, 384}}};
  Behaviour behaviour;
  std::shared_ptr<std::size_t> runs = std::make_shared<std::size_t>(0);
  explicit ScriptedSession(Behaviour b) : behaviour(std::move(b)) {}
  const std::vector<TensorInfo>& inputs() const override { return ins; }
  const std::vector<TensorInfo>& outputs() const override { return outs; }
  RunResult run(std::span<const std::int64_t> shape, std::span<const float> values) override {
    return behaviour((*runs)++, shape, values);
  }
  std::expected<void, std::string> run_zeros(std::span<const ZeroInput>) override { return {}; }
};

inline RunResult float_output(std::vector<float> values, std::vector<std::int64_t> shape = {1, 3, 384, 384},
                              std::string name = "output") {
  std::vector<RunOutput> out;
  out.push_back(RunOutput{std::move(name), std::move(shape), std::move(values)});
  return out;
}
inline RunResult run_failure(std::string text) {
  return std::unexpected(RunFailure{RunFailure::Stage::run, std::move(text)});
}

inline AiSession scripted(ScriptedSession::Behaviour b, std::string device = std::string(kDeviceCpu)) {
  return AiSession{std::make_unique<ScriptedSession>(std::move(b)), std::move(device)};
}

}  // namespace lq::ai::testing
