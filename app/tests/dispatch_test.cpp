// The dispatcher driven directly: name matching, argument errors in table order, the guards,
// the commands it answers itself, bytes payloads, channels and overlapping calls.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lq/core/filters.h"
#include "lq/core/pipeline.h"

#include <unistd.h>

#include <fstream>
#include <thread>

#include "lq/app/dispatch/commands.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/core/guards.h"
#include "lq/app/start/app_start.h"
#include "lq/core/json.h"
#include "lq/testing/expected.h"
#include "ai_folder.h"
#include "recording.h"

namespace lq::app {
namespace {

using test::call;
using test::RecordingRoute;
using test::Reply;

// Builds a 2 by 2 photo in memory: 2 * 2 * 3 = 12 samples of 16 bits, and a proxy of 2 * 2 * 4 =
// 16 floats. The name is the last part of the path, so "/photos/a.jpg" is named "a.jpg". It has no
// return link, and the key given here is the number that document_path answers later.
DocumentHandle small_document(std::uint32_t key, std::string path = "/photos/a.jpg") {
  lq::core::Rgb16Image source{lq::Samples16(2 * 2 * 3, 1000), 2, 2};
  lq::core::RgbaImage proxy(2, 2, std::vector<float>(16, 0.5f));
  const std::string name = std::filesystem::path(path).filename().string();
  return new_document(key, name, path, 8, PhotoInfo{}, std::move(source), std::move(proxy), std::nullopt, 3);
}

// Leaves the slot poisoned by letting an exception pass while its lock is held. The value inside
// stays as it was; what changes is that later commands needing the slot answer
// kInternalStateError. The exception is caught here, so the calling test goes on.
void poison(Guarded<std::optional<DocumentHandle>>& slot) {
  try {
    // The lock has to be a named local: unwinding then destroys it while the exception is in
    // flight. A temporary would be released at the end of its own statement, before the throw.
    auto lock = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Composes the whole expected text, so the tests compare complete messages. The key "folder" and
// the command "open_folder" give "invalid args `folder` for command `open_folder`: " followed by
// the reason.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The name and arguments point at string literals, which outlive the table. The error owns its
// text because invalid_args composes it at run time.
struct ErrorCase {
  const char* name;
  const char* args;
  std::string error;
};

TEST(Dispatch, UnknownNamesAreNotFoundAndNotHandled) {
  auto state = new_app_state();
  // Near misses of real names: another case, one letter too few or too many, a mere prefix, a
  // trailing newline, a space for the underscore. Each must fail, so names are matched exactly,
  // without trimming or folding case.
  for (const char* name : {"Find_dust", "find_Dust", "FIND_DUST", "find_dus", "find_dustt", "", "x", "open",
                           "install_photoshop_plugins", "render_native\n", "render native"}) {
    auto route = std::make_shared<RecordingRoute>();
    Request req;
    req.name = name;
    // False means that no command had this name, yet the route still gets an answer, so the caller
    // need not send one itself.
    EXPECT_FALSE(invoke_handler(*state, std::move(req), route)) << name;
    // Checked before wait, so an answer that did not arrive by the time the handler returned ends
    // the test here.
    ASSERT_TRUE(route->answered());
    const Reply r = route->wait();
    EXPECT_EQ(r.kind, Reply::Error);
    EXPECT_EQ(r.text, fmt::format("Command {} not found", name));
    EXPECT_FALSE(is_command(name));
    // An unknown name is also "not async", so a false from is_async_command alone does not show
    // that the command exists; is_command tells the two apart.
    EXPECT_FALSE(is_async_command(name));
  }
  // The exact spellings of two names that were refused above in altered form.
  EXPECT_TRUE(is_command("find_dust"));
  EXPECT_TRUE(is_command("install_photoshop_plugin"));
  // Only the commands that run as a task may be dispatched off the window's thread.
  EXPECT_TRUE(is_async_command("render_native"));
  EXPECT_TRUE(is_async_command("export_image"));
  EXPECT_FALSE(is_async_command("set_watermark"));
  EXPECT_FALSE(is_async_command("native_effects"));
  // The commands that look at a user's path run as a task: the window's thread never waits on a
  // share that hangs.
  for (const char* name : {"startup_path", "open_folder", "open_image", "batch_list_folder", "read_text_file"})
    EXPECT_TRUE(is_async_command(name)) << name;
}

// The state is new and has no photo open, so these texts also show that arguments are read before
// the guard: render_native with a bad width reports the width, not the absent photo.
TEST(Dispatch, ArgumentErrorsCarryKeyCommandAndReason) {
  auto state = new_app_state();
  // Some rows differ in small ways that matter. 18446744073709551616 is 2^64, one more than a u64
  // holds, so it is reported as a floating point number, while -1 is an integer with an invalid
  // value. An empty array gives the same missing key as an empty object. The ai_restore rows get
  // one argument further each time: strength, then sharpness, then onProgress, which is reached
  // with sharpness left out because that one is optional.
  const std::vector<ErrorCase> cases = {
      {"open_folder", "{}", invalid_args("folder", "open_folder", "command open_folder missing required key folder")},
      {"open_folder", "[]", invalid_args("folder", "open_folder", "command open_folder missing required key folder")},
      {"open_folder", R"({"folder":null})",
       invalid_args("folder", "open_folder", "invalid type: null, expected a string")},
      {"open_folder", R"({"folder":7})",
       invalid_args("folder", "open_folder", "invalid type: integer `7`, expected a string")},
      {"batch_open", R"({"path":"a.jpg","longSide":-1})",
       invalid_args("longSide", "batch_open", "invalid value: integer `-1`, expected u64")},
      {"batch_open", R"({"path":"a.jpg","longSide":1.5})",
       invalid_args("longSide", "batch_open", "invalid type: floating point `1.5`, expected u64")},
      {"batch_save", R"({"output":"a.jpg","steps":[],"longSide":18446744073709551616})",
       invalid_args("longSide", "batch_save", "invalid type: floating point `1.8446744073709552e+19`, expected u64")},
      {"batch_open", R"({"path":"a.jpg","detectFaces":"yes"})",
       invalid_args("detectFaces", "batch_open", R"(invalid type: string "yes", expected a boolean)")},
      {"render_native", R"({"width":"800","steps":[]})",
       invalid_args("width", "render_native", R"(invalid type: string "800", expected u32)")},
      // Arguments are read in table order: the first failure decides.
      {"render_native", R"({"width":true,"steps":7})",
       invalid_args("width", "render_native", "invalid type: boolean `true`, expected u32")},
      {"render_native", R"({"width":800,"steps":[{"effectId":"core.basic","opacity":1}]})",
       invalid_args("steps", "render_native", "missing field `enabled`")},
      {"render_region", R"({"x":0,"y":0,"width":10,"steps":[]})",
       invalid_args("height", "render_region", "command render_region missing required key height")},
      {"gpu_set_mode", R"({"mode":"fast"})",
       invalid_args("mode", "gpu_set_mode", "unknown variant `fast`, expected `auto` or `off`")},
      {"gpu_set_mode", R"({"mode":"Auto"})",
       invalid_args("mode", "gpu_set_mode", "unknown variant `Auto`, expected `auto` or `off`")},
      {"gpu_set_mode", R"({"mode":1})",
       invalid_args("mode", "gpu_set_mode", "invalid type: integer `1`, expected string or map")},
      {"gpu_set_mode", "{}", invalid_args("mode", "gpu_set_mode", "command gpu_set_mode missing required key mode")},
      {"ai_restore", R"({"kind":"denoise","strength":"x"})",
       invalid_args("strength", "ai_restore", R"(invalid type: string "x", expected f64)")},
      {"ai_restore", R"({"kind":"denoise","strength":1,"sharpness":"s"})",
       invalid_args("sharpness", "ai_restore", R"(invalid type: string "s", expected f32)")},
      {"ai_restore", R"({"kind":"denoise","strength":1})",
       invalid_args("onProgress", "ai_restore", "command ai_restore missing required key onProgress")},
      {"ai_restore", R"({"kind":"denoise","strength":1,"onProgress":"nope"})",
       invalid_args("onProgress", "ai_restore",
                    "invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format")},
      {"ai_restore", R"({"kind":"denoise","strength":1,"onProgress":5})",
       invalid_args("onProgress", "ai_restore",
                    "invalid channel value `5`, expected a string in the `__CHANNEL__:ID` format")},
      {"ai_restore", R"({"kind":"denoise","strength":1,"onProgress":"__CHANNEL__:"})",
       invalid_args("onProgress", "ai_restore",
                    "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format")},
      {"ai_restore_area", R"({"kind":"denoise","area":[1]})",
       invalid_args("area", "ai_restore_area", "invalid type: sequence, expected a map")},
      {"ai_analyse", R"({"depth":1})",
       invalid_args("depth", "ai_analyse", "invalid type: integer `1`, expected a boolean")},
      {"auto_beauty", R"({"strength":{}})", invalid_args("strength", "auto_beauty", "invalid type: map, expected f32")},
      {"return_result", R"({"steps":[],"layer":3})",
       invalid_args("layer", "return_result", "invalid type: integer `3`, expected a string")},
      {"set_watermark", R"({"watermark":5})",
       invalid_args("watermark", "set_watermark", "invalid type: integer `5`, expected struct Watermark")},
      {"write_text_file", R"({"path":"a.txt"})",
       invalid_args("text", "write_text_file", "command write_text_file missing required key text")},
      {"open_website", R"({"page":null})",
       invalid_args("page", "open_website", "invalid type: null, expected a string")},
      {"ai_restore_status", "{}",
       invalid_args("kind", "ai_restore_status", "command ai_restore_status missing required key kind")},
  };
  // The rows share one state. The messages print name and arguments together because the same
  // command stands in several rows.
  for (const auto& c : cases) {
    const Reply r = call(*state, c.name, c.args);
    EXPECT_EQ(r.kind, Reply::Error) << c.name << " " << c.args;
    EXPECT_EQ(r.text, c.error) << c.name << " " << c.args;
  }
}

// The window reads the page's request text as strictly as the command driver does: a member
// given twice, at any depth, and nesting past the reader's limit are refused, however deep the
// page goes.
TEST(Dispatch, RequestTextIsReadStrictly) {
  // A depth of 3 gives "[[[]]]".
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // A depth of 2 gives {"a":{"a":0}}. The number in the middle adds no level, so the depth is the
  // count of opening braces.
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "0" + std::string(depth, '}');
  };
  struct Refused {
    std::string text;
    std::string error;
  };
  // One level past the limit fixes where the refusal starts. The 100000 levels check that the
  // reader stops counting early and reports the same error, instead of using up the stack by
  // recursion.
  const std::vector<Refused> refused = {
      {R"({"path":"a.jpg","path":"b.jpg"})", "duplicate field `path`"},
      {R"({"width":800,"steps":[{"effectId":"core.basic","enabled":true,"enabled":false}]})",
       "duplicate field `enabled`"},
      {arrays(lq::kMaxJsonDepth + 1), "recursion limit exceeded"},
      {arrays(100000), "recursion limit exceeded"},
      {objects(100000), "recursion limit exceeded"},
  };
  // The text is cut to 80 characters for the failure message, since objects(100000) alone is 5 *
  // 100000 + 1 + 100000 = 600001 characters long.
  for (const auto& c : refused) EXPECT_EQ(error_of(parse_arguments(c.text)), c.error) << c.text.substr(0, 80);
  // The same name in sibling objects, and nesting up to the limit, make ordinary requests.
  EXPECT_TRUE(parse_arguments(R"({"steps":[{"enabled":true},{"enabled":false}]})"));
  // With the refusal at kMaxJsonDepth + 1 above, this makes the limit inclusive: exactly that many
  // levels are still read.
  EXPECT_TRUE(parse_arguments(arrays(lq::kMaxJsonDepth)));
  EXPECT_TRUE(parse_arguments(objects(lq::kMaxJsonDepth)));
}

TEST(Dispatch, OptionalArgumentsAbsentAndNullAreTheSame) {
  auto state = new_app_state();
  // Any unsigned 64-bit long side is read (one beyond the photo means no resize).
  for (const char* args :
       {R"({"path":"a.jpg"})", R"({"path":"a.jpg","longSide":null,"detectFaces":null})",
        R"({"path":"a.jpg","longSide":0,"detectFaces":false})", R"({"path":"a.jpg","longSide":4294967296})",
        R"({"path":"a.jpg","longSide":18446744073709551615})"}) {
    // The system's error for a missing file shows that the arguments were accepted and the command
    // went on to the path. It relies on there being no a.jpg in the working directory. 4294967296
    // is 2^32 and 18446744073709551615 is 2^64 - 1, so a long side read into 32 bits would not
    // hold either.
    const Reply r = call(*state, "batch_open", args);
    EXPECT_EQ(r.text, "No such file or directory") << args;
  }
}

TEST(Dispatch, BytesPayloadFailsEveryKeyReadingCommand) {
  auto state = new_app_state();
  // Each command is paired with the key it reads first, since that one is reported: render_native
  // also needs steps, but fails on width.
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{{"render_native", "width"},
                                                                                  {"open_folder", "folder"},
                                                                                  {"set_watermark", "watermark"},
                                                                                  {"batch_open", "path"}}) {
    auto route = std::make_shared<RecordingRoute>();
    Request req;
    req.name = name;
    // The headers do not stand in for arguments: batch_open still misses its path although the
    // request carries an x-path header.
    req.payload = RawBody{{1, 2, 3}, {{"x-path", "a.tif"}}};
    // True although the answer is an error: the name was found, and a failure of its arguments
    // counts as handled.
    EXPECT_TRUE(invoke_handler(*state, std::move(req), route));
    const Reply r = route->wait();
    EXPECT_EQ(r.text,
              invalid_args(key, name,
                           fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       name, key)));
  }
}

TEST(Dispatch, GuardRefusesAfterArgumentsAndBeforeWork) {
  auto state = new_app_state();
  test::TempFolder models;
  test::make_ai_folder(models.path());
  // The models are looked for in the temporary folder, so the answers do not depend on what is
  // installed on the machine. The folder has to stay alive for all the calls below.
  test::set_ai_candidates(*state, {models.path()});
  // The arguments in each row are valid, so a refusal can come only from the guard and not from
  // reading them. The same table is run three times: without a photo, with one, and with the slot
  // poisoned.
  const std::vector<std::pair<const char*, const char*>> guarded = {
      {"preview_pixels", R"({"width":400})"},
      {"render_native", R"({"width":400,"steps":[]})"},
      {"render_region", R"({"x":0,"y":0,"width":4,"height":4,"steps":[]})"},
      {"full_pixels16", "{}"},
      {"find_dust", "{}"},
      {"find_waterline", "{}"},
      {"legs_guide", R"({"steps":[]})"},
      {"auto_basic", "{}"},
      {"auto_beauty", "{}"},
      {"face_status", "{}"},
      {"ai_analyse", "{}"},
      {"ai_noise_level", "{}"},
      {"ai_restore_remove", R"({"kind":"denoise"})"},
      {"ai_restore_area", R"({"kind":"denoise","area":null})"},
      {"document_path", "{}"},
  };
  for (const auto& [name, args] : guarded) EXPECT_EQ(call(*state, name, args).text, kNoPhotoOpen) << name;

  // The same calls must now get past the guard, which shows that the missing photo was the reason
  // for the refusals.
  ASSERT_TRUE(install_document(*state, small_document(1)));
  for (const auto& [name, args] : guarded) {
    const std::string_view n(name);
    // Its exact answer is checked in DocumentPathAndSmallCommands.
    if (n == "document_path") continue;
    // Commands that hand over pixels answer in bytes; the rest answer in JSON.
    if (n == "preview_pixels" || n == "render_native" || n == "render_region" || n == "full_pixels16") {
      EXPECT_EQ(call(*state, name, args).kind, Reply::Bytes) << name;
      continue;
    }
    if (n == "find_dust" || n == "find_waterline" || n == "auto_basic" || n == "auto_beauty" || n == "face_status" ||
        n == "ai_analyse" || n == "legs_guide" || n == "ai_noise_level") {
      EXPECT_EQ(call(*state, name, args).kind, Reply::Json) << name;
      continue;
    }
    // Without AI layers, removing a tool or setting its area answers the tool's state at once.
    EXPECT_EQ(
        call(*state, name, args).text,
        R"({"available":false,"applied":false,"strength":0.6,"sharpness":0.6,"model":null,"info":null,"area":false})")
        << name;
  }

  // This comes last because the guarded commands are refused on this state from here on. A photo
  // is still installed, so the poisoned slot decides the answer and not an empty one.
  poison(state->document);
  for (const auto& [name, args] : guarded) EXPECT_EQ(call(*state, name, args).text, kInternalStateError) << name;
  // Arguments still come first, and cancel_return treats the refusal as nothing to do.
  EXPECT_EQ(call(*state, "render_native", R"({"width":"a","steps":[]})").text,
            invalid_args("width", "render_native", R"(invalid type: string "a", expected u32)"));
  // The slot is still poisoned here, yet the reply is a JSON null and not an error.
  const Reply cancel = call(*state, "cancel_return");
  EXPECT_EQ(cancel.kind, Reply::Json);
  EXPECT_EQ(cancel.text, "null");
}

TEST(Dispatch, ChannelsResolveThroughTheTransport) {
  auto state = new_app_state();
  auto events = std::make_shared<test::Events>();
  std::vector<std::uint64_t> asked;
  // Knows channel 7 alone and records each id it is asked for. A null sender is how a transport
  // says that it has no such channel.
  ChannelResolver resolver = [&](std::uint64_t id) -> std::shared_ptr<ProgressSender> {
    asked.push_back(id);
    return id == 7 ? std::make_shared<test::RecordingSender>(events) : nullptr;
  };
  const std::string known = R"({"path":"o.jpg","steps":[],"onProgress":"__CHANNEL__:7"})";
  // The channel was resolved before the guard found no photo, so the refusal is about the photo
  // and not the channel.
  EXPECT_EQ(call(*state, "export_image", known, resolver).text, kNoPhotoOpen);
  const std::string unknown = R"({"path":"o.jpg","steps":[],"onProgress":"__CHANNEL__:8"})";
  // The value is well formed, but an id that the resolver does not know gives the same text as a
  // malformed one.
  EXPECT_EQ(call(*state, "export_image", unknown, resolver).text,
            invalid_args("onProgress", "export_image",
                         "invalid channel value `__CHANNEL__:8`, expected a string in the `__CHANNEL__:ID` format"));
  // The resolver was asked once per call, with the number that follows the "__CHANNEL__:" prefix.
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{7, 8}));
  // Without a resolver no channel can be read.
  EXPECT_EQ(call(*state, "export_image", known).kind, Reply::Error);
}

TEST(Dispatch, SyncCommandsAnswerBeforeReturning) {
  auto state = new_app_state();
  auto route = std::make_shared<RecordingRoute>();
  Request req;
  req.name = "native_effects";
  EXPECT_TRUE(invoke_handler(*state, std::move(req), route));
  // Checked without waiting: a synchronous command has to have answered on the caller's thread
  // before invoke_handler returns.
  ASSERT_TRUE(route->answered());
  const Reply r = route->wait();
  ASSERT_EQ(r.kind, Reply::Json);
  const Json list = Json::parse(r.text);
  // Only what this build renders itself, in the engine's order: the page renders the rest.
  const auto ids = lq::core::native_effect_ids();
  // JSON arrays compare element by element, so a changed order fails as well as a missing id.
  EXPECT_EQ(list, Json(std::vector<std::string>(ids.begin(), ids.end())));
  for (const auto& id : list)
    EXPECT_TRUE(id == "core.basic" || id == "core.structure" || lq::core::is_native_filter(id.get<std::string>()))
        << id;
  EXPECT_EQ(call(*state, "native_effects").text, r.text);
}

TEST(Dispatch, SetWatermarkReplacesClearsAndRefusesWhenPoisoned) {
  auto state = new_app_state();
  EXPECT_EQ(call(*state, "set_watermark", R"({"watermark":{"light":[1,2],"dark":[],"margin":12,"corner":"br"}})").text,
            "null");
  {
    // The lock lives in a block of its own, because the next set_watermark needs the same slot and
    // would wait for it.
    auto lock = state->watermark.lock();
    ASSERT_TRUE(lock->has_value());
    EXPECT_EQ((*lock)->light, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ((*lock)->corner, "br");
  }
  // A second call replaces the first completely.
  EXPECT_EQ(call(*state, "set_watermark", R"({"watermark":{"light":[],"dark":[9],"margin":0}})").text, "null");
  {
    auto lock = state->watermark.lock();
    // The first star reaches the optional and the second the watermark. Comparing the whole value
    // shows that nothing of the first call is left: its corner "br" is gone, and so is its margin
    // of 12.
    EXPECT_EQ(**lock, (Watermark{{}, {9}, {}, {}, {}, 0, {}, {}, {}}));
  }
  // A failed read leaves the slot as it was.
  EXPECT_EQ(call(*state, "set_watermark", R"({"watermark":{"light":[256],"dark":[],"margin":0}})").kind, Reply::Error);
  // 256 does not fit the 8-bit values of light, so the request failed while its arguments were
  // read, before the slot was touched.
  EXPECT_TRUE(state->watermark.lock()->has_value());
  EXPECT_EQ(call(*state, "set_watermark", R"({"watermark":null})").text, "null");
  EXPECT_FALSE(state->watermark.lock()->has_value());
  // A missing watermark key is read like null and is not reported as a missing required key.
  EXPECT_EQ(call(*state, "set_watermark", R"({})").text, "null");

  // Poisons the slot as poison() does; that helper takes only the type of the document's slot.
  try {
    auto lock = state->watermark.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // The arguments are valid and merely clear the slot, but a poisoned slot refuses that too.
  EXPECT_EQ(call(*state, "set_watermark", R"({"watermark":null})").text, kInternalStateError);
}

TEST(Dispatch, DocumentPathAndSmallCommands) {
  auto state = new_app_state();
  ASSERT_TRUE(install_document(*state, small_document(4, "/photos/trip/a.jpg")));
  // The answer is an array of name, folder and key. The folder has no slash at its end, except for
  // the root in the next case, and is empty when the path is a bare name.
  EXPECT_EQ(call(*state, "document_path").text, R"(["a.jpg","/photos/trip",4])");
  ASSERT_TRUE(install_document(*state, small_document(5, "/b.png")));
  EXPECT_EQ(call(*state, "document_path").text, R"(["b.png","/",5])");
  ASSERT_TRUE(install_document(*state, small_document(6, "c.tif")));
  EXPECT_EQ(call(*state, "document_path").text, R"(["c.tif","",6])");

  // The flag is shared state: the command raises it and answers at once, even with no restoration
  // running.
  EXPECT_FALSE(state->ai_cancel->load());
  EXPECT_EQ(call(*state, "ai_restore_cancel").text, "null");
  EXPECT_TRUE(state->ai_cancel->load());

  // Only the kind is checked, since the text depends on how the test program itself was started.
  const Reply start = call(*state, "startup_path");
  EXPECT_EQ(start.kind, Reply::Json);
  EXPECT_EQ(call(*state, "gpu_status").text,
            R"({"mode":"auto","engine":"starting","name":null,"kind":null,"backend":null,"note":null,"previewMs":null,)"
            R"("previewWidth":null,"previewOnGpu":false})");
  const Reply plugin = call(*state, "filter_plugin_state");
  EXPECT_EQ(plugin.kind, Reply::Json);
  // Which of the four states applies depends on the machine, so each of them is accepted.
  EXPECT_TRUE(plugin.text == R"("unavailable")" || plugin.text == R"("missing")" || plugin.text == R"("installed")" ||
              plugin.text == R"("outdated")")
      << plugin.text;
}

TEST(Dispatch, StartupPathTakesTheFirstExistingFile) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("lq-startup-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto photo = dir / "p.jpg";
  { std::ofstream(photo) << "x"; }
  // The first entry stands for the program. The missing file and the folder must be passed over,
  // and the photo must win over /etc/hostname because it comes earlier.
  const std::vector<std::string> args = {"lumaquill", (dir / "missing.jpg").string(), dir.string(), photo.string(),
                                         "/etc/hostname"};
  EXPECT_EQ(first_existing_file(args), photo.string());
  EXPECT_EQ(first_existing_file(std::vector<std::string>{"lumaquill"}), std::nullopt);
  EXPECT_EQ(first_existing_file(std::vector<std::string>{photo.string()}),
            std::nullopt);  // the program itself is skipped
  std::filesystem::remove_all(dir);
}

TEST(Dispatch, CancelReturnAnswersAJobOnce) {
  auto state = new_app_state();
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("lq-job-{}", ::getpid());
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "done.progress") << R"({"stage":"render","value":0.5})"; }
  { std::ofstream(dir / "edit.lqjob") << "{}"; }
  // The return link names the files of the job: the answer is expected in done.json. The input and
  // output photos are not created, as cancelling needs neither. The 1 by 1 photo has 3 samples and
  // its proxy 4 floats.
  auto doc = new_document(1, "Layer", dir / "input.tif", 16, PhotoInfo{}, lq::core::Rgb16Image{{0, 0, 0}, 1, 1},
                          lq::core::RgbaImage(1, 1, std::vector<float>(4, 0.f)),
                          ReturnLink{PhotoshopJobLink{dir / "output.tif", dir / "done.json", std::string("Doc"), true,
                                                      dir / "edit.lqjob"}},
                          0);
  ASSERT_TRUE(install_document(*state, doc));
  EXPECT_EQ(call(*state, "cancel_return").text, "null");
  std::ifstream in(dir / "done.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"status":"cancelled"})");
  // The test wrote this progress file itself, so cancelling has to remove it along with writing
  // the answer.
  EXPECT_FALSE(std::filesystem::exists(dir / "done.progress"));
  EXPECT_FALSE(std::filesystem::exists(dir / "done.writing"));
  // The answer is taken away so that a second one would show: if cancel_return wrote again,
  // done.json would be back.
  std::filesystem::remove(dir / "done.json");
  EXPECT_EQ(call(*state, "cancel_return").text, "null");
  EXPECT_FALSE(std::filesystem::exists(dir / "done.json"));  // answered before: nothing more
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lq::app
