// The model self-check: every ONNX file of a folder opened and run on the graphics card at each
// optimisation level, with no processor fallback.
#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "lq/ai/engine.h"
#include "lq/ai/gpu_check.h"
#include "lq/ai/log.h"

namespace lq::ai {
namespace {

namespace fs = std::filesystem;

// Runs each listed ".onnx" entry once on zero inputs and turns the outcomes into one text block
// per optimisation level. self_check_models loads the runtime, collects paths through
// next_onnx_file and hands each to check_one, which opens a session, shapes its inputs with
// dummy_inputs and runs it. Errors travel as text: a failing model becomes a line of the report
// and the loop goes on, while a runtime, environment or folder that cannot be opened ends the
// whole check.
std::expected<void, std::string> check_one(Environment& env, const fs::path& file, std::uint8_t level) {
  // Levels above 3 are opened as 3, so 7 becomes 3.
  SessionConfig config{SessionConfig::Device::directml, static_cast<std::uint8_t>(std::min<int>(level, 3)), true, 0};
  auto session = create_runtime_session(env, config, nullptr, file);
  if (!session) return std::unexpected(fmt::format("open: {}", session.error().text));
  auto inputs = dummy_inputs((*session)->inputs());
  if (!inputs) return std::unexpected(inputs.error());
  if (auto run = (*session)->run_zeros(*inputs); !run) return std::unexpected(fmt::format("run: {}", run.error()));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> next_onnx_file(std::filesystem::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path p = listing->path();
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    // The match is on the text after the last dot and is case-sensitive: "x.y.onnx" passes,
    // "B.ONNX" does not. A bare ".onnx" is left out because its dot is at 0. The entry's type is
    // not looked at, so a folder can match.
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "onnx") {
      // Steps past the match before returning; otherwise the next call with the same iterator
      // would give this entry again.
      listing.increment(ec);
      return p;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<ZeroInput>, std::string> dummy_inputs(const std::vector<TensorInfo>& inputs) {
  std::vector<ZeroInput> out;
  for (const auto& in : inputs) {
    if (!in.is_tensor) return std::unexpected(std::string("input is not a tensor"));
    if (in.element_type != element::float32 && in.element_type != element::int64 && in.element_type != element::boolean)
      return std::unexpected(fmt::format("input type {} not handled", element_type_name(in.element_type)));
    ZeroInput z{in.name, in.element_type, {}};
    // Free dimensions are reported as negative numbers, and anything below 2 becomes 1: {-1, 3,
    // -1, -1} gives {1, 3, 1, 1}. An input without dimensions keeps an empty shape.
    for (const auto d : in.dims) z.shape.push_back(d < 2 ? 1 : d);
    out.push_back(std::move(z));
  }
  return out;
}

std::expected<std::string, std::string> self_check_models(const std::filesystem::path& runtime_folder,
                                                          const std::filesystem::path& models,
                                                          std::span<const std::uint8_t> levels) {
  const fs::path runtime = runtime_folder / kRuntimeFileName;
  load_directml(runtime);
  if (auto loaded = load_runtime(runtime); !loaded)
    return std::unexpected(fmt::format("Could not load the AI runtime ({}): {}", runtime.string(), loaded.error()));
  auto env = runtime_environment("orvantis-check");
  if (!env) return std::unexpected(fmt::format("AI runtime: {}", env.error()));
  std::vector<std::string> blocks;
  for (const std::uint8_t level : levels) {
    std::error_code ec;
    fs::directory_iterator listing(models, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", models.string(), ec.message()));
    std::vector<fs::path> files;
    while (auto f = next_onnx_file(listing)) files.push_back(std::move(*f));
    // Directory order is unspecified; sorting keeps reports comparable between levels and
    // machines.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    std::vector<std::string> failed, passed;
    for (const auto& file : files) {
      const std::string name = file.filename().string();
      const auto t0 = std::chrono::steady_clock::now();
      auto r = check_one(**env, file, level);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      if (r) {
        passed.push_back(fmt::format("ok    {} ({} ms)", name, ms));
      } else {
        // The cut to one line of at most 300 characters keeps each model on a single report line.
        std::string line = fmt::format("FAIL  {}: {}", name, first_line(r.error(), 300));
        log_line(line);
        failed.push_back(std::move(line));
      }
    }
    std::string block = fmt::format("{} of {} operations failed on the graphics card (optimisation level {})",
                                    failed.size(), files.size(), level);
    for (const auto& l : failed) block += "\n" + l;
    for (const auto& l : passed) block += "\n" + l;
    blocks.push_back(std::move(block));
  }
  std::string report;
  // The blank line goes between blocks only; with no levels the report is empty.
  for (std::size_t i = 0; i < blocks.size(); ++i) report += (i ? "\n\n" : "") + blocks[i];
  return report;
}

}  // namespace lq::ai
