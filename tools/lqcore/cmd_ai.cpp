// lqcore's AI commands: writing a model pack, the inventory of an AI folder and a restore run
// of a photo on the processor.
#include <cstdio>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "lq/ai/files.h"
#include "lq/ai/pack.h"
#include "lq/ai/restore.h"
#include "lq/app/photo.h"

namespace lqcore {

// Answers 2 for a malformed call, 1 when an input cannot be opened or the pack cannot be written,
// and 0 on success. All inputs are read into memory before write_pack is called, so a bad argument
// late in the list ends the command with the output not yet touched. OUT alone passes the check
// and hands write_pack an empty list.
int cmd_pack_write(Args args) {
  if (args.size() < 1) {
    std::fprintf(stderr, "usage: lqcore pack-write OUT NAME=FILE...\n");
    return 2;
  }
  std::vector<lq::ai::PackItem> items;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Splits at the first '=', so a path may hold more of them: "net=a=b.bin" gives the name "net"
    // and the file "a=b.bin". An empty name, as in "=a.bin", goes on to write_pack as it is.
    const auto eq = args[i].find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "expected NAME=FILE, got %s\n", args[i].c_str());
      return 2;
    }
    std::ifstream f(args[i].substr(eq + 1), std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", args[i].substr(eq + 1).c_str());
      return 1;
    }
    items.push_back({args[i].substr(0, eq), {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()}});
  }
  if (auto r = lq::ai::write_pack(args[0], items); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

// Finding no models is an answer here, not a failure: `out` then stays unset and prints as null,
// the reason (if there is one) goes to standard error, and the exit code is still 0.
int cmd_ai_files(Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: lqcore ai-files FOLDER\n");
    return 2;
  }
  const auto files = lq::ai::find_ai_files(args[0]);
  nlohmann::ordered_json out;
  if (!files && !files.error().reason.empty()) std::fprintf(stderr, "%s\n", files.error().reason.c_str());
  if (files) {
    using lq::ai::AiFiles;
    // Pairs each output key with a pointer to the member it reports. The ordered JSON keeps
    // insertion order, so the order of this table is the order of the printed keys.
    const std::pair<const char*, lq::ai::ModelSource AiFiles::*> fields[] = {
        {"depth", &AiFiles::depth},
        {"people", &AiFiles::people},
        {"face", &AiFiles::face},
        {"face_detect", &AiFiles::face_detect},
        {"denoise", &AiFiles::denoise},
        {"denoise16", &AiFiles::denoise16},
        {"denoise_smooth", &AiFiles::denoise_smooth},
        {"denoise_smooth16", &AiFiles::denoise_smooth16},
        {"detail", &AiFiles::detail},
        {"detail16", &AiFiles::detail16},
        {"sharpen", &AiFiles::sharpen},
        {"sharpen16", &AiFiles::sharpen16},
    };
    out["runtime"] = files->runtime.string();
    for (const auto& [name, field] : fields) {
      const auto& source = (*files).*field;
      // A model that is not there is written as null instead of being left out, so each key of the
      // table appears whenever files were found.
      out[name] = source.present() ? nlohmann::ordered_json(lq::ai::model_source_text(source)) : nullptr;
    }
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int cmd_restore(Args args) {
  std::string kind_text, models, in, out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes the argument after an option and moves `i` past it, so the loop does not read the
    // value as another word; false when the option came last.
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    bool ok = true;
    if (args[i] == "--models") ok = value(models);
    else if (args[i] == "--in") ok = value(in);
    else if (args[i] == "--out") ok = value(out);
    else if (kind_text.empty()) kind_text = args[i];
    else ok = false;
    if (!ok) kind_text.clear(), models.clear();
  }
  const auto kind = lq::ai::parse_restore_kind(kind_text);
  if (!kind || models.empty() || in.empty() || out.empty()) {
    std::fprintf(stderr,
                 "usage: lqcore restore denoise|sharpen|denoise-smooth|detail --models FOLDER --in IN --out OUT\n");
    return 2;
  }
  // The models and the engine come before the photo, so a wrong folder is reported without
  // decoding the picture.
  const auto files = lq::ai::find_ai_files(models);
  if (!files) {
    const std::string& reason = files.error().reason;
    std::fprintf(stderr, "No AI models in %s%s%s%s\n", models.c_str(), reason.empty() ? "" : " (", reason.c_str(),
                 reason.empty() ? "" : ")");
    return 1;
  }
  auto engine = lq::ai::create_ai_engine(*files, false);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    return 1;
  }
  auto photo = lq::app::read_photo(in);
  if (!photo) {
    std::fprintf(stderr, "%s\n", photo.error().c_str());
    return 1;
  }
  const auto& image = photo->image;
  auto result = lq::ai::restore_tiled(**engine, *kind, image.pixels, image.width, image.height, std::nullopt, nullptr,
                                      nullptr);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  // The result is written at the input's width and height and with the metadata read from the
  // input.
  if (auto w = lq::app::write_photo(out, static_cast<std::uint32_t>(image.width),
                                    static_cast<std::uint32_t>(image.height),
                                    {result->pixels.begin(), result->pixels.end()}, 16, photo->meta);
      !w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace lqcore
