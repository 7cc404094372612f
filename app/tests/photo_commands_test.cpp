// The photo commands driven through the dispatcher: opening (document numbers, the reply's
// members, job files and their cancelled answer), export and the pixel transfer, batches, user
// presets and text files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "files/fs_faults.h"
#include "files/lock_deadline.h"
#include "lq/app/commands/batch.h"
#include "lq/app/commands/files_and_presets.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/core/open_photo.h"
#include "lq/app/dispatch/dispatch.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "lq/core/testing/simd_levels.h"
#include "lq/testing/expected.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::Reply;

using test::read_text;
using test::write_text;

// A small photo with a gradient.
void make_photo(const fs::path& p, std::uint32_t w = 40, std::uint32_t h = 30) {
  // The width is widened before the multiplication, so the product is not worked out in 32 bits.
  std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
  // Sample values climb by 977 and wrap at 65536: sample 67 is 65459, sample 68 is 900.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 977) % 65536);
  ASSERT_TRUE(write_photo(p.string(), w, h, std::move(px), 8, PhotoMeta{}));
}

using test::json_arg;

// Sends a request whose payload is raw bytes with headers instead of JSON arguments, straight to
// the handler, and waits for the reply. The route is shared because the handler gets its own
// reference to it.
Reply call_raw(AppState& state, const std::string& name, std::vector<std::uint8_t> body,
               std::map<std::string, std::string> headers) {
  auto route = std::make_shared<test::RecordingRoute>();
  Request req;
  req.name = name;
  req.payload = RawBody{std::move(body), std::move(headers)};
  invoke_handler(state, std::move(req), route);
  return route->wait();
}

// The longer side is brought down to 2048 and the other one rounded to the nearest pixel: 3000x2
// gives 2 × 2048 / 3000 = 1.37, so 1, and 2049x10 gives 9.995, so 10.
TEST(OpenImage, ProxySizes) {
  const std::pair<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>> cases[] =
      {{{2049, 10}, {2048, 10}},
       {{10, 2049}, {10, 2049}} /* width 10 kept, so the height stays */,
       {{2048, 1000}, {2048, 1000}},
       {{3000, 2}, {2048, 1}}};
  for (const auto& [in, want] : cases) {
    lq::core::Rgb16Image src{lq::Samples16(in.first * in.second * 3, 100), in.first, in.second};
    const auto proxy = make_proxy(src);
    EXPECT_EQ(std::make_pair(proxy.width, proxy.height), want) << in.first << "x" << in.second;
  }
}

TEST(OpenImage, ReplyNumbersAndFailures) {
  test::TempFolder dir;
  make_photo(dir / "a.jpg");
  write_text(dir / "broken.jpg", "\xFF\xD8\xFF garbage");
  auto state = new_app_state();
  Reply r = call(*state, "open_image", R"({"path":)" + json_arg((dir / "a.jpg").string()) + "}");
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  Json info = Json::parse(r.text);
  std::vector<std::string> keys;
  // Collects the member names in the order of the reply's text, which a parsed object need not
  // keep. Each `":` marks the end of a name and the quote before it the start: in `"id":1` the two
  // quotes enclose id. This holds as long as no string value contains `":` itself.
  for (std::size_t at = 0; (at = r.text.find("\":", at)) != std::string::npos; ++at) {
    const std::size_t open = r.text.rfind('"', at - 1);
    keys.push_back(r.text.substr(open + 1, at - open - 1));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "path", "width", "height", "bits", "elapsedMs", "colorProfile",
                                      "colorNote", "hasExif", "returnTo", "filter", "startPreset"}));
  // A new state numbers its documents from 1.
  EXPECT_EQ(info["id"], 1);
  EXPECT_EQ(info["name"], "a.jpg");
  EXPECT_EQ(info["width"], 40);
  EXPECT_EQ(info["colorProfile"], "sRGB");
  EXPECT_TRUE(info["colorNote"].is_null());
  EXPECT_TRUE(info["returnTo"].is_null());
  EXPECT_EQ(info["filter"], false);
  // A damaged photo leaves the open one and takes no number.
  r = call(*state, "open_image", R"({"path":)" + json_arg((dir / "broken.jpg").string()) + "}");
  ASSERT_EQ(r.kind, Reply::Error);
  EXPECT_TRUE(r.text.starts_with("Cannot read this file: ")) << r.text;
  // The third element of this reply is the number of the open document. It is still 1 after the
  // failed open, and the next successful open gets 2.
  EXPECT_EQ(Json::parse(call(*state, "document_path").text)[2], 1);
  r = call(*state, "open_image", R"({"path":)" + json_arg((dir / "a.jpg").string()) + "}");
  EXPECT_EQ(Json::parse(r.text)["id"], 2);
  // The JSON escape puts a NUL inside the path. C file functions read a path only up to its first
  // NUL, so such a name has to end in an error and not in a look at a shorter one.
  r = call(*state, "open_image", R"({"path":"a\u0000.jpg"})");
  EXPECT_EQ(r.kind, Reply::Error);
}

TEST(OpenImage, JobFileOpensTheLayerAndIsCancelledOnce) {
  test::TempFolder dir;
  // The job's paths are written in canonical form, so the comparisons below also hold when the
  // temporary folder is reached through a link.
  const fs::path canon = fs::canonical(dir.path());
  make_photo(canon / "input.tif");
  make_photo(dir / "other.png");
  // The reply takes its name from "document" and its path from "input", not from the job file that
  // was opened; the "preset" object comes back unchanged as startPreset.
  const Json job = {{"version", 1},
                    {"filter", true},
                    {"document", "Layer 1"},
                    {"input", (canon / "input.tif").string()},
                    {"output", (canon / "output.tif").string()},
                    {"done", (canon / "done.json").string()},
                    {"preset", {{"effects", Json::array()}}}};
  write_text(dir / "edit.lqjob", job.dump());
  auto state = new_app_state();
  Reply r = call(*state, "open_image", R"({"path":)" + json_arg((dir / "edit.lqjob").string()) + "}");
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  const Json info = Json::parse(r.text);
  EXPECT_EQ(info["name"], "Layer 1");
  EXPECT_EQ(info["path"], (canon / "input.tif").string());
  EXPECT_EQ(info["returnTo"], "photoshop");
  EXPECT_EQ(info["filter"], true);
  EXPECT_EQ(info["startPreset"], (Json{{"effects", Json::array()}}));
  // Opening another photo ends the job that was still open, and its done file then tells the
  // waiting side that it was cancelled.
  r = call(*state, "open_image", R"({"path":)" + json_arg((dir / "other.png").string()) + "}");
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  EXPECT_EQ(read_text(canon / "done.json"), R"({"status":"cancelled"})");
  // With the done file removed, one more open shows that the cancelled answer is given once: the
  // job was dropped after the first time, so the file does not come back.
  fs::remove(canon / "done.json");
  call(*state, "open_image", R"({"path":)" + json_arg((dir / "other.png").string()) + "}");
  EXPECT_FALSE(fs::exists(canon / "done.json"));
}

TEST(Export, WritesReadsBackAndLeavesTargetsAloneOnFailure) {
  test::TempFolder dir;
  make_photo(dir / "a.png");
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "a.png").string()) + "}").kind, Reply::Json);
  const std::string steps = R"([{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":0.3}}])";
  auto events = std::make_shared<test::Events>();
  // Ignores the channel number it is given and makes a new sender for each export; all of them
  // write to the one shared log, so the log holds the progress of every export in order.
  auto resolver = [events](std::uint64_t) -> std::shared_ptr<ProgressSender> {
    return std::make_shared<test::RecordingSender>(events);
  };
  // The file extension alone chooses the format. Each file is read back, so a reply of success
  // without a readable photo of the right width would fail here.
  for (const char* name : {"out.jpg", "out.tif", "out.png"}) {
    const Reply r = call(*state, "export_image",
                         R"({"path":)" + json_arg((dir / name).string()) + R"(,"steps":)" + steps +
                             R"(,"onProgress":"__CHANNEL__:1"})",
                         resolver);
    ASSERT_EQ(r.kind, Reply::Json) << r.text;
    EXPECT_TRUE(Json::parse(r.text).get<std::string>().starts_with(std::string("Saved ") + name + " (40×30) in "))
        << r.text;
    auto back = read_photo((dir / name).string());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->image.width, 40u);
  }
  // The log ends with the encode stage, which comes after the render and has no steps or effect to
  // report.
  EXPECT_EQ(events->log.back(), R"(progress:{"stage":"encode","step":0,"steps":0,"effect":""})");
  // A failing watermark leaves an existing target as it was and no temporary behind.
  write_text(dir / "keep.jpg", "precious");
  // Three bytes for the light image and none for the dark one are accepted when set; the failure
  // only comes when an export uses them.
  ASSERT_EQ(call(*state, "set_watermark", R"({"watermark":{"light":[1,2,3],"dark":[],"margin":0}})").kind, Reply::Json);
  Reply r = call(*state, "export_image",
                 R"({"path":)" + json_arg((dir / "keep.jpg").string()) + R"(,"steps":[],"onProgress":"__CHANNEL__:1"})",
                 resolver);
  ASSERT_EQ(r.kind, Reply::Error);
  EXPECT_TRUE(r.text.starts_with("watermark: ")) << r.text;
  // The old content must survive a failed export, so the target may not be opened for writing
  // before the new file is complete.
  EXPECT_EQ(read_text(dir / "keep.jpg"), "precious");
  EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  // The open photo's own file, named through a link, is refused.
  fs::create_symlink(dir / "a.png", dir / "alias.png");
  // The link has another name than the open photo, so comparing path texts would miss it; the
  // check has to see that both names lead to one file.
  r = call(*state, "export_image",
           R"({"path":)" + json_arg((dir / "alias.png").string()) + R"(,"steps":[],"onProgress":"__CHANNEL__:1"})",
           resolver);
  EXPECT_EQ(r.text, "Lumaquill does not overwrite the original photo");
  // An effect id that the renderer does not know refuses the whole stack, instead of the export
  // leaving that step out.
  r = call(
      *state, "export_image",
      R"({"path":"x.jpg","steps":[{"effectId":"filter.nope","enabled":true,"opacity":1,"parameters":{}}],"onProgress":"__CHANNEL__:1"})",
      resolver);
  EXPECT_EQ(r.text, "This stack needs the compatibility engine");
}

// The export road (16-bit decode, record pass, tiles, 16-bit and 8-bit encoding) with a typical
// edit writes the same bytes at each vector level as with plain code.
class ExportAtLevel : public lq::core::testing::AtEachSimdLevel {};
// Runs the tests of this fixture once for each vector level.
LQ_AT_EACH_SIMD_LEVEL(ExportAtLevel);

TEST_P(ExportAtLevel, TypicalEditWritesThePlainBytes) {
  test::TempFolder dir;
  const std::uint32_t w = 331, h = 217;
  std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
  // The first term varies from sample to sample, the second adds 131 for each column, so
  // neighbouring pixels and rows differ. Sample 3, the first of column 1, is 3 × 977 + 131 = 3062.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 977 + (i / 3) % w * 131) % 65536);
  ASSERT_TRUE(write_photo((dir / "a.tif").string(), w, h, std::move(px), 16, PhotoMeta{}));
  const std::string steps =
      R"([{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":)"
      R"({"exposure":0.3,"contrast":15,"highlights":-40,"shadows":35,"clarity":20,"texture":10,)"
      R"("dehaze":10,"vibrance":15,"vignette":-20,"grain":10}},)"
      R"({"effectId":"core.structure","enabled":true,"opacity":1,"parameters":{"structure":30}},)"
      R"({"effectId":"filter.local-contrast","enabled":true,"opacity":0.8,"parameters":{"amount":40}}])";
  // The lambda owns the event log through its capture. This test never reads the log; the exports
  // only need a sender to report to.
  auto resolver = [events = std::make_shared<test::Events>()](std::uint64_t) -> std::shared_ptr<ProgressSender> {
    return std::make_shared<test::RecordingSender>(events);
  };
  // Opens and exports the photo in a new state on each call, so that nothing rendered at one level
  // can be reused at the other. The tag keeps the two sets of files apart in the same folder.
  auto export_files = [&](const std::string& tag) {
    auto state = new_app_state();
    EXPECT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "a.tif").string()) + "}").kind, Reply::Json);
    std::vector<std::string> bytes;
    for (const char* ext : {".tif", ".jpg"}) {
      const fs::path out = dir / (tag + ext);
      const Reply r = call(*state, "export_image",
                           R"({"path":)" + json_arg(out.string()) + R"(,"steps":)" + steps +
                               R"(,"onProgress":"__CHANNEL__:1"})",
                           resolver);
      EXPECT_EQ(r.kind, Reply::Json) << r.text;
      bytes.push_back(read_text(out));
    }
    return bytes;
  };
  const std::vector<std::string> at_level = export_files("level");
  std::vector<std::string> plain;
  {
    // Holds the plain code path for this block only; the level of the running test applies again
    // after it. The first export therefore has to run before this line, at the fixture's level.
    const lq::core::testing::ScopedSimdLevel held(SimdLevel::plain);
    plain = export_files("plain");
  }
  ASSERT_EQ(at_level.size(), 2u);
  // The samples alone take 331 × 217 × 6 = 430962 bytes at 16 bits. A larger file shows that the
  // 16-bit road was taken, which an 8-bit TIFF of this photo would not reach.
  EXPECT_GT(at_level[0].size(), std::size_t{w} * h * 6);
  // Compared inside EXPECT_TRUE so that a failure prints the format's name and not hundreds of
  // kilobytes of file content.
  EXPECT_TRUE(at_level[0] == plain[0]) << "16-bit TIFF";
  EXPECT_TRUE(at_level[1] == plain[1]) << "JPEG";
}

TEST(PixelTransfer, FullPixelsAndSaveRequests) {
  test::TempFolder dir;
  // Written with 16 bits, so the samples 1, 2 and 3 come back exactly and can be recognised in the
  // bytes below.
  ASSERT_TRUE(write_photo((dir / "one.tif").string(), 1, 1, {1, 2, 3}, 16, PhotoMeta{}));
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((dir / "one.tif").string()) + "}").kind, Reply::Json);
  Reply px = call(*state, "full_pixels16");
  ASSERT_EQ(px.kind, Reply::Bytes);
  // The reply is width and height as 32-bit little-endian numbers, then four 16-bit samples per
  // pixel: 1, 2, 3 and a full alpha of 65535, which the photo itself does not have. One pixel
  // makes 8 + 8 = 16 bytes.
  EXPECT_EQ(px.bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 3, 0, 255, 255}));

  // Two pixels in one row, four samples of two bytes each: 16 bytes. Only a size of two pixels in
  // all matches this body.
  const std::vector<std::uint8_t> body(2 * 1 * 8, 0x40);
  auto headers = [&](std::string w, std::string h, std::string p = "out.png") {
    return std::map<std::string, std::string>{{"x-path", p}, {"x-width", w}, {"x-height", h}};
  };
  // Text that is not a plain whole number is a bad width; units, signs below zero, exponents,
  // blanks and empty text all count. A number that does parse is then held against the body: 3 × 1
  // × 8 = 24 bytes is not 16. The last case is the largest 64-bit value, which must fail that
  // match as well.
  const std::pair<std::string, std::string> widths[] = {{"640px", "Bad width"},
                                                        {"-640", "Bad width"},
                                                        {"6.4e2", "Bad width"},
                                                        {"", "Bad width"},
                                                        {" 2", "Bad width"},
                                                        {"3", "Pixel data does not match the image size"},
                                                        {"18446744073709551615",
                                                         "Pixel data does not match the image size"}};
  for (const auto& [w, want] : widths)
    EXPECT_EQ(call_raw(*state, "save_rgba16", body, headers(w, "1")).text, want) << w;
  EXPECT_EQ(call_raw(*state, "save_rgba16", body, headers("2", "x")).text, "Bad height");
  // Raw bytes outside ASCII make the header unreadable as text, which answers the same as no
  // header at all. Such a name has to be sent percent-encoded, as below.
  EXPECT_EQ(call_raw(*state, "save_rgba16", body, headers("2", "1", "caf\xC3\xA9.png")).text, "Missing header x-path");
  EXPECT_EQ(call_raw(*state, "save_rgba16", body, {{"x-path", "a.png"}, {"x-height", "1"}}).text,
            "Missing header x-width");
  EXPECT_EQ(call(*state, "save_rgba16", "{}").text, "Expected raw pixel data");
  const std::string path = (dir / "caf%C3%A9.png").string();
  // The escapes %C3%A9 are the UTF-8 bytes of é, so the file on disk carries the decoded name. A
  // leading plus sign is accepted in the width.
  Reply ok = call_raw(*state, "save_rgba16", body, headers("+2", "1", path));
  ASSERT_EQ(ok.kind, Reply::Json) << ok.text;
  EXPECT_TRUE(fs::exists(dir / "café.png"));
  // The check for a NUL has to come after the decoding, since the header's own text contains none.
  EXPECT_EQ(call_raw(*state, "save_rgba16", body, headers("2", "1", (dir / "a%00b.png").string())).kind, Reply::Error);
}

TEST(Batch, ListingOrderAndLongSide) {
  test::TempFolder dir;
  // The endings are matched in any letter case. The file named just .jpg has no stem and is left
  // out, like the text file and the folder made below, whose name ends in .jpg.
  for (const char* f : {"B.JPG", "a.png", "c.txt", "d.Tiff", ".jpg", "Img10.jpg", "img2.jpg"}) write_text(dir / f, "x");
  fs::create_directory(dir / "e.jpg");
  auto list = batch_list_folder_task(dir.path().string());
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& p : *list) names.push_back(fs::path(p).filename().string());
  // The order ignores letter case but compares digits as characters, so Img10 comes before img2.
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "B.JPG", "d.Tiff", "Img10.jpg", "img2.jpg"}));
  auto bad = batch_list_folder_task((dir / "none").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (dir / "none").string() + ": No such file or directory");

  using P = std::pair<std::uint64_t, std::uint64_t>;
  // A long side under 16 counts as no limit, as a missing one does. Otherwise the longer side
  // becomes the limit and the other is rounded: 4000 × 16 / 6000 = 10.67 gives 11, 4000 × 2048 /
  // 6000 = 1365.3 gives 1365.
  EXPECT_EQ(long_side_rule(6000, 4000, 15), (P{6000, 4000}));
  EXPECT_EQ(long_side_rule(6000, 4000, 16), (P{16, 11}));
  EXPECT_EQ(long_side_rule(6000, 4000, 2048), (P{2048, 1365}));
  EXPECT_EQ(long_side_rule(4000, 6000, 2048), (P{1365, 2048}));
  EXPECT_EQ(long_side_rule(2048, 1000, 2048), (P{2048, 1000}));
  // 1 × 100 / 10000 would round to 0; a side never gets smaller than one pixel.
  EXPECT_EQ(long_side_rule(10000, 1, 100), (P{100, 1}));
  EXPECT_EQ(long_side_rule(10, 10, std::nullopt), (P{10, 10}));
}

TEST(Batch, UniqueNamesReplaceNothing) {
  test::TempFolder dir;
  write_text(dir / "x.jpg", "old");
  write_text(dir / "x", "old");
  // A folder takes a name just as a file does, so the number 2 is skipped for x.jpg.
  fs::create_directory(dir / "x (2).jpg");
  // Writes the finished file anew for each call, because a successful call moves it away to the
  // name it found.
  const auto finished = [&](const std::string& text) {
    write_text(dir / "finished", text);
    return (dir / "finished").string();
  };
  auto a = unique_output_path((dir / "x.jpg").string(), finished("a"));
  auto b = unique_output_path((dir / "x.jpg").string(), finished("b"));
  auto c = unique_output_path((dir / "x").string(), finished("c"));
  ASSERT_TRUE(a && b && c);
  // x.jpg and x (2).jpg are taken, so the first result is number 3. That file then takes its name
  // too, and the next result is number 4.
  EXPECT_EQ(*a, (dir / "x (3).jpg").string());
  EXPECT_EQ(*b, (dir / "x (4).jpg").string());
  // Without an extension the number goes at the end. The folder x (2).jpg is another name and does
  // not count here.
  EXPECT_EQ(*c, (dir / "x (2)").string());
  EXPECT_EQ(read_text(*a), "a");
  EXPECT_EQ(read_text(*c), "c");
  EXPECT_EQ(read_text(dir / "x.jpg"), "old");
  EXPECT_FALSE(fs::exists(dir / "finished"));
}

TEST(Batch, NumberedNamesGoUpTo9999) {
  test::TempFolder dir;
  const fs::path requested = dir / "x.jpg";
  write_text(requested, "old");
  // Fills the numbers 2 to 9998, which leaves 9999 as the only free one.
  for (int n = 2; n <= 9998; ++n) write_text(dir / fmt::format("x ({}).jpg", n), "old");
  const auto finished = [&](const std::string& text) {
    write_text(dir / "finished", text);
    return (dir / "finished").string();
  };
  auto last = unique_output_path(requested.string(), finished("last"));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, (dir / "x (9999).jpg").string());
  EXPECT_EQ(read_text(*last), "last");
  // Every name taken: the save fails, its file stays where it was and nothing is replaced.
  auto none = unique_output_path(requested.string(), finished("none"));
  // The file from the call before now holds 9999. The search ends there and does not go on to five
  // digits.
  EXPECT_EQ(error_of(none),
            "No free file name for " + requested.string() + ": the numbered names up to (9999) are all taken");
  EXPECT_EQ(read_text(dir / "finished"), "none");
  EXPECT_EQ(read_text(requested), "old");
  EXPECT_EQ(read_text(dir / "x (9998).jpg"), "old");
  EXPECT_EQ(read_text(dir / "x (9999).jpg"), "last");
  EXPECT_FALSE(fs::exists(dir / "x (10000).jpg"));
}

TEST(Batch, OpenSaveAndRefusals) {
  test::TempFolder dir;
  make_photo(dir / "p.jpg", 64, 32);
  auto state = new_app_state();
  const std::string path = json_arg((dir / "p.jpg").string());
  Reply r = call(*state, "batch_open", R"({"path":)" + path + R"(,"longSide":16})");
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  // The size is worked out when the photo is opened: 32 × 16 / 64 = 8 for the short side.
  EXPECT_EQ(r.text, R"({"width":64,"height":32,"outWidth":16,"outHeight":8,"portrait":false})");
  // The original photo in another letter case is refused, and the slot is then empty.
  std::string upper = (dir / "P.JPG").string();
  // Where letter case matters in file names, P.JPG does not exist, so asking the file system
  // whether both are one file is not enough; the names have to be compared without regard to case.
  r = call(*state, "batch_save", R"({"output":)" + json_arg(upper) + R"(,"steps":[]})");
  EXPECT_EQ(r.text, "Lumaquill does not overwrite the original photo");
  EXPECT_EQ(call(*state, "batch_save", R"({"output":"x.jpg","steps":[]})").text, "Batch: no photo");

  // Each save needs an open of its own before it, since a save uses up the photo in the slot.
  call(*state, "batch_open", R"({"path":)" + path + "}");
  const std::string out = json_arg((dir / "out" / "p-lq.tif").string());
  // The folder "out" does not exist yet; the save makes it. The reply is the path really written,
  // which matters when a number was added to the name, as in the next save.
  r = call(*state, "batch_save", R"({"output":)" + out + R"(,"steps":[],"longSide":16})");
  ASSERT_EQ(r.kind, Reply::Json) << r.text;
  EXPECT_EQ(Json::parse(r.text), (dir / "out" / "p-lq.tif").string());
  call(*state, "batch_open", R"({"path":)" + path + "}");
  r = call(*state, "batch_save", R"({"output":)" + out + R"(,"steps":[]})");
  EXPECT_EQ(Json::parse(r.text), (dir / "out" / "p-lq (2).tif").string());
  auto small = read_photo((dir / "out" / "p-lq.tif").string());
  ASSERT_TRUE(small);
  EXPECT_EQ(small->image.width, 16u);
  EXPECT_EQ(small->image.height, 8u);
  // A write that fails leaves no file behind, not even the reserved name.
  call(*state, "batch_open", R"({"path":)" + path + "}");
  // The name is reserved before the encoder finds that it cannot write this type, so the failure
  // has to take the reserved file away again.
  r = call(*state, "batch_save", R"({"output":)" + json_arg((dir / "out" / "q.bmp").string()) + R"(,"steps":[]})");
  EXPECT_EQ(r.text, "Unsupported file type “.bmp” — use .jpg, .tif or .png");
  EXPECT_FALSE(fs::exists(dir / "out" / "q.bmp"));
  write_text(dir / "job.lqjob", "{}");
  // A job file is something open_image accepts but a batch does not.
  EXPECT_EQ(call(*state, "batch_open", R"({"path":)" + json_arg((dir / "job.lqjob").string()) + "}").text,
            "Not a photo");
}

lq::Samples16 samples_of(const fs::path& p) {
  auto photo = read_photo(p.string());
  if (!photo) {
    // Records the failure without leaving the test, as the ASSERT macros only work in functions
    // that return nothing. The caller then gets an empty list and has to allow for it.
    ADD_FAILURE() << p << ": " << photo.error();
    return {};
  }
  return std::move(photo->image.pixels);
}

double mean_sample(const fs::path& p) {
  const lq::Samples16 samples = samples_of(p);
  double sum = 0.0;
  for (const std::uint16_t v : samples) sum += v;
  // An unreadable photo gives a mean of 0 instead of a division by zero; samples_of has already
  // recorded the failure.
  return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

// A 16-bit photo whose samples are `level(t, channel)` (0..1), t running from 0 to 1 over the
// pixels in reading order.
template <class Level>
void write_ramp_photo(const fs::path& p, std::uint32_t w, std::uint32_t h, Level level) {
  std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) {
    // The last pixel gets exactly t = 1: for 64x48 that is 3071 / 3071. The photo must have more
    // than one pixel, or the divisor is 0. `level` must stay within 0..1, or the sample would not
    // fit 16 bits.
    const double t = static_cast<double>(i / 3) / (w * h - 1);
    px[i] = static_cast<std::uint16_t>(std::lround(65535.0 * level(t, i % 3)));
  }
  ASSERT_TRUE(write_photo(p.string(), w, h, std::move(px), 16, PhotoMeta{}));
}

TEST(Batch, AutomaticToneBrightensADarkPhotoWithoutAiFiles) {
  // A dark 16-bit photo (mostly shadows, a few bright tones), and no AI files: the tone is
  // worked out from the photo alone.
  test::TempFolder dir;
  // The cube keeps most pixels dark: t = 0.5 gives 0.1, and the mean is about 0.8 / 4 = 0.2, while
  // the brightest tone still reaches 0.8.
  write_ramp_photo(dir / "dark.tif", 64, 48, [](double t, std::size_t) { return 0.8 * t * t * t; });
  auto state = new_app_state();
  const std::string path = json_arg((dir / "dark.tif").string());
  // Opens the photo again for each save, because the save before has emptied the slot. `rest`
  // starts with its own comma, as it is joined onto the output member.
  const auto save = [&](const std::string& name, const std::string& rest) {
    call(*state, "batch_open", R"({"path":)" + path + "}");
    const Reply r = call(*state, "batch_save", R"({"output":)" + json_arg((dir / name).string()) + rest + "}");
    EXPECT_EQ(r.kind, Reply::Json) << r.text;
  };
  save("plain.tif", R"(,"steps":[],"autoTone":false)");
  save("toned.tif", R"(,"steps":[],"autoTone":true)");
  // The edit's own steps still apply on top of the automatic tone.
  const std::string darker =
      R"(,"steps":[{"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":-2}}],"autoTone":true)";
  save("toned-darker.tif", darker);
  // The tests ask for clear distances, half as bright again and a fifth darker, and not for exact
  // means, so a small change of the tone curve does not fail them.
  const double plain = mean_sample(dir / "plain.tif"), toned = mean_sample(dir / "toned.tif");
  EXPECT_GT(toned, plain * 1.5) << plain << " " << toned;
  EXPECT_LT(mean_sample(dir / "toned-darker.tif"), toned * 0.8);
}

TEST(Batch, AutomaticToneRendersBeforeTheEditsSteps) {
  // With the automatic tone, a step that clips gives the very samples of an edit whose steps
  // are [core.basic with the photo's `auto_basic` values, that step]; the other order differs.
  test::TempFolder dir;
  // The channels are scaled by 1, 0.8 and 0.6, so the photo is warm and not grey; its brightest
  // pixel is 0.65, 0.52, 0.39.
  write_ramp_photo(dir / "photo.tif", 48, 32,
                   [](double t, std::size_t channel) { return (0.05 + 0.6 * t * t) * (1.0 - 0.2 * channel); });
  auto state = new_app_state();
  const std::string path = json_arg((dir / "photo.tif").string());
  // auto_basic works on the open document, while the batch has a slot of its own, so the same file
  // is opened both ways.
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + path + "}").kind, Reply::Json);
  const Reply tone = call(*state, "auto_basic");
  ASSERT_EQ(tone.kind, Reply::Json) << tone.text;
  const lq::Json values = lq::Json::parse(tone.text).at("values");
  // With no values the automatic step would do nothing, and both orders of the steps could give
  // the same picture.
  ASSERT_FALSE(values.empty()) << tone.text;
  const auto basic = [](const lq::Json& parameters) {
    return lq::Json{{"effectId", "core.basic"}, {"enabled", true}, {"opacity", 1}, {"parameters", parameters}};
  };
  // Clipping is what makes the order visible: tones lost at the limit in one step cannot be
  // brought back by the next.
  const lq::Json automatic = basic(values), clipping = basic({{"exposure", 2.5}, {"contrast", 40}});
  const auto save = [&](const std::string& name, const lq::Json& steps, bool auto_tone) {
    call(*state, "batch_open", R"({"path":)" + path + "}");
    const lq::Json args = {{"output", (dir / name).string()}, {"steps", steps}, {"autoTone", auto_tone}};
    const Reply r = call(*state, "batch_save", args.dump());
    EXPECT_EQ(r.kind, Reply::Json) << r.text;
    return samples_of(dir / name);
  };
  const lq::Samples16 toned = save("toned.tif", lq::Json::array({clipping}), true);
  // samples_of answers an empty list for a photo it cannot read, and two empty lists would compare
  // as equal.
  ASSERT_FALSE(toned.empty());
  EXPECT_TRUE(toned == save("first.tif", lq::Json::array({automatic, clipping}), false));
  EXPECT_FALSE(toned == save("last.tif", lq::Json::array({clipping, automatic}), false));
}

// Points APPDATA at a temporary folder of its own for each test, so the commands read and write
// their preset files there and never the user's own. `main` and `backup` name the two files the
// commands keep in that folder.
class Presets : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("APPDATA");
    // Copies the text before setenv runs, since the pointer from getenv may no longer be valid
    // after the variable changes.
    if (old) saved_ = old;
    ::setenv("APPDATA", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again; an empty value would not be the same
    // thing.
    if (saved_) ::setenv("APPDATA", saved_->c_str(), 1);
    else ::unsetenv("APPDATA");
  }
  fs::path main() const { return dir_.path() / "com.quorvane.lumaquill" / "user-presets.json"; }
  fs::path backup() const { return dir_.path() / "com.quorvane.lumaquill" / "user-presets.bak.json"; }
  test::TempFolder dir_;
  std::optional<std::string> saved_;
};

TEST_F(Presets, BackupRules) {
  auto state = new_app_state();
  auto write = [&](const std::string& text) {
    return call(*state, "user_presets_write", R"({"text":)" + json_arg(text) + "}");
  };
  // With neither file present the read is no error; it answers null.
  EXPECT_EQ(call(*state, "user_presets_read").text, "null");
  const std::string one = R"({"presets":[1]})", two = R"({"presets":[2]})";
  ASSERT_EQ(write(one).text, "null");
  // The first write has no earlier file to keep. From the second on, the backup holds what the
  // main file held just before.
  EXPECT_FALSE(fs::exists(backup()));
  ASSERT_EQ(write(two).text, "null");
  EXPECT_EQ(read_text(backup()), one);
  EXPECT_EQ(read_text(main()), two);
  // Damaged main: the read answers the backup, and a write keeps the good backup.
  write_text(main(), R"({"presets":[)");
  EXPECT_EQ(Json::parse(call(*state, "user_presets_read").text), one);
  // "[]" is valid JSON and is written, but the main file it replaces is damaged and must not push
  // out the good backup.
  ASSERT_EQ(write("[]").text, "null");
  EXPECT_EQ(read_text(backup()), one);
  // The main file now holds "[]", which has no list of presets, so the read still goes to the
  // backup. An object in the place of the list, as below, counts as damaged too.
  EXPECT_EQ(Json::parse(call(*state, "user_presets_read").text), one);
  write_text(main(), R"({"presets":{}})");
  EXPECT_EQ(Json::parse(call(*state, "user_presets_read").text), one);
  // Not JSON: nothing touched.
  const Reply bad = write("{");
  EXPECT_TRUE(bad.text.starts_with("Presets are not valid JSON: ")) << bad.text;
  // The message carries the parser's line and column, so the user can find the place.
  EXPECT_NE(bad.text.find(" at line 1 column "), std::string::npos) << bad.text;
  EXPECT_EQ(read_text(main()), R"({"presets":{}})");
  // A temporary left over by an interrupted write is simply replaced.
  write_text(main().string() + ".tmp", "junk");
  ASSERT_EQ(write(two).text, "null");
  EXPECT_EQ(read_text(main()), two);
  EXPECT_FALSE(fs::exists(main().string() + ".tmp"));
}

TEST_F(Presets, AFileTooLargeOrWithoutEndIsUnreadableAndTheBackupAnswers) {
  auto state = new_app_state();
  auto write = [&](const std::string& text) {
    return call(*state, "user_presets_write", R"({"text":)" + json_arg(text) + "}");
  };
  const std::string one = R"({"presets":[1]})", two = R"({"presets":[2]})", three = R"({"presets":[3]})";
  ASSERT_EQ(write(one).text, "null");
  ASSERT_EQ(write(two).text, "null");
  // Each stands at the main file's name, the good backup beside it. Each call answers at once or
  // its wait runs out: a reader that waits on the pipe, or reads on until memory runs out, fails.
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a sparse file of 100 GB",
       [&] {
         write_text(main(), "");
         // Only the stated size grows, to 100 × 2^30 bytes; the file takes no such space on the
         // disk. Building the number as an off_t keeps the shift from running out of an int's
         // range.
         ASSERT_EQ(::truncate(main().c_str(), off_t{100} << 30), 0);
       }},
      // A regular file that tells no size and reads on for hundreds of gigabytes.
      {"a file without end", [&] { fs::create_symlink("/proc/self/pagemap", main()); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(main().c_str(), 0600), 0); }},
      {"an endless device", [&] { fs::create_symlink("/dev/zero", main()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link or the pipe itself, never what a link points to.
    fs::remove(main());
    c.make();
    EXPECT_EQ(call(*state, "user_presets_read").text, Json(one).dump());
    // The unreadable main file is not copied over the backup, which still holds the first text
    // afterwards.
    EXPECT_EQ(write(three).text, "null");
    EXPECT_EQ(read_text(backup()), one);
    // Reading the new text back shows that the link, pipe or large file was replaced by a regular
    // file and not written through.
    EXPECT_EQ(read_text(main()), three);
  }
}

TEST_F(Presets, AFileOfSeveralMiBReadsAndIsKeptAsTheBackup) {
  // Years of imported presets: 4 MiB of them.
  std::string big = R"({"format":"lumaquill-presets","schemaVersion":1,"presets":[)";
  // The shift binds before the comparison, so the limit is 4194304 bytes, and the loop ends with
  // the first entry that reaches it. Doubled braces stand for single ones in the format text.
  for (int i = 0; big.size() < 4u << 20; ++i)
    big += fmt::format(R"({}{{"id":"user-{}","name":"Imported preset {}","steps":[{{"effectId":"core.basic",)"
                       R"("enabled":true,"opacity":1,"parameters":{{"exposure":0.{}}}}}]}})",
                       i == 0 ? "" : ",", i, i, i % 10);
  big += "]}";
  ASSERT_TRUE(Json::accept(big));
  // No command has written yet in this test, so the folder has to be made here.
  fs::create_directories(main().parent_path());
  write_text(main(), big);
  // (Compared whole, not printed: a failure shows the first bytes.)
  const auto same = [&](const std::string& text) { return text == big ? "the file" : text.substr(0, 40); };
  // Runs the command's body directly with both paths, without the dispatcher and its wait for a
  // reply.
  const Outcome read = user_presets_read_task(main(), backup());
  ASSERT_TRUE(read) << read.error();
  const Json answer = Json::parse(std::get<JsonText>(*read).text);
  // The answer is a JSON string that holds the file's text. If it were null or anything else, its
  // JSON form would show in the failure.
  EXPECT_EQ(answer.is_string() ? same(answer.get<std::string>()) : answer.dump(), "the file");
  // The next save keeps it as the backup.
  const std::string small = R"({"presets":[]})";
  const Outcome written = user_presets_write_task(small, main(), backup());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(same(read_text(backup())), "the file");
  EXPECT_EQ(read_text(main()), small);
}

TEST_F(Presets, ALockRemovedByAnotherComputerIsOpenedAnewAndAFailureNamesTheFile) {
  auto state = new_app_state();
  auto write = [&](const std::string& text) {
    return call(*state, "user_presets_write", R"({"text":)" + json_arg(text) + "}");
  };
  const std::string one = R"({"presets":[1]})", two = R"({"presets":[2]})";
  ASSERT_EQ(write(one).text, "null");
  const std::string lock = main().string() + ".tmp";
  core::test::FileSystemFaults faults({});
  // The lock is the temporary beside the main file. One open of it fails as if the file had just
  // vanished, and the write has to try again instead of giving up.
  faults.fail_open(lock, ENOENT, 1);
  EXPECT_EQ(write(two).text, "null");
  EXPECT_EQ(read_text(main()), two);
  // Still missing when the lock's deadline has passed.
  core::test::LockDeadline deadline(std::chrono::milliseconds(100));
  // About a million failures are more than can be used up in 100 ms, so it is the deadline that
  // ends the attempts. The message names the preset file, which the user knows, and not the lock.
  faults.fail_open(lock, ENOENT, 1 << 20);
  EXPECT_EQ(write(one).text, "Could not write " + main().string() + ": No such file or directory");
  EXPECT_EQ(read_text(main()), two);
}

TEST_F(Presets, TextFiles) {
  auto state = new_app_state();
  // The limit, read by the command's body itself (a 16 MiB reply is slow to wait for on a busy
  // machine).
  const fs::path big = dir_ / "big.json";
  write_text(big, std::string(16 * 1024 * 1024, 'a'));
  const Outcome whole = read_text_file_task(big.string());
  ASSERT_TRUE(whole);
  // The two extra characters are the quotes of the JSON string; the letter a needs no escape. A
  // file of exactly 16 MiB is therefore still accepted.
  EXPECT_EQ(std::get<JsonText>(*whole).text.size(), 16u * 1024 * 1024 + 2);
  // One byte more is over the limit.
  fs::resize_file(big, 16 * 1024 * 1024 + 1);
  EXPECT_EQ(call(*state, "read_text_file", R"({"path":)" + json_arg(big.string()) + "}").text,
            "File is too large for a preset file");
  // The byte E9 alone is é in Latin-1 but not valid UTF-8, so the file cannot become a JSON string
  // and the read fails.
  write_text(dir_ / "latin1.txt", "caf\xE9");
  EXPECT_EQ(call(*state, "read_text_file", R"({"path":)" + json_arg((dir_ / "latin1.txt").string()) + "}").kind,
            Reply::Error);
  EXPECT_EQ(call(*state, "read_text_file", R"({"path":)" + json_arg((dir_ / "none").string()) + "}").text,
            "No such file or directory");
  // What is not a regular file is refused at once: a pipe without a writer, an endless device.
  const fs::path fifo = dir_ / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    // A reader blocked on the pipe would never answer (the call's wait then runs out).
    EXPECT_EQ(call(*state, "read_text_file", R"({"path":)" + json_arg(path) + "}").text, "Not a regular file");
  }
  // The limit holds while reading, whatever size the file stated when it was looked at.
  write_text(dir_ / "ten.txt", "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10, and a limit of 9 refuses them instead of
  // returning the first nine.
  EXPECT_EQ(read_file_bytes(dir_ / "ten.txt", 10).value_or(""), "0123456789");
  EXPECT_EQ(error_of(read_file_bytes(dir_ / "ten.txt", 9)), "File is too large for a preset file");
  // Replaced through a temporary: a private file stays private, and nothing is left behind.
  const fs::path out = dir_ / "export.json";
  ASSERT_EQ(call(*state, "write_text_file", R"({"path":)" + json_arg(out.string()) + R"(,"text":"héllo"})").text,
            "null");
  EXPECT_EQ(read_text(out), "héllo");
  // A new file in its place would get default permissions, so the write has to carry over those of
  // the file it replaces.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(call(*state, "write_text_file", R"({"path":)" + json_arg(out.string()) + R"(,"text":"again"})").text,
            "null");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::temporaries_in(dir_.path()), std::vector<std::string>{});
  // Missing folders are not made for a text file, unlike for a batch's output.
  EXPECT_EQ(call(*state, "write_text_file",
                 R"({"path":)" + json_arg((dir_ / "no/such/x.json").string()) + R"(,"text":"a"})")
                .text,
            "No such file or directory");
}

}  // namespace
}  // namespace lq::app
