// A stand-in for the desktop program in the simulated host's tests. Started with the job file as
// its one argument, it answers the way LQ_FAKE_MODE says:
//   apply        the input inverted as the result, status "applied" with the edit of LQ_FAKE_EDIT
//   bad-output   status "applied" with a result picture that is no TIFF
//   fail         status "failed" with a message
//   cancel       status "cancelled"
//   crash        ends by a signal without an answer
//   exit3        ends with code 3 without an answer
//   silent-exit  ends with code 0 without an answer (as after a refused job)
// LQ_FAKE_RECORD names a file that receives its arguments and working folder, one per line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lq/psfilter/job_text.h"
#include "lq/psfilter/job_tiff.h"
#include "lq/psfilter/shared/base64.h"

namespace {
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whole file under a temporary name, then renamed, as the desktop program does.
void write_final(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".fake-writing";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(tmp, p);
}

std::string inverted_input(const std::string& in) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(in.data());
  if (in.size() < 40) return {};
  const std::uint32_t w = b[18] | b[19] << 8 | b[20] << 16 | static_cast<std::uint32_t>(b[21]) << 24;
  const std::uint32_t h = b[30] | b[31] << 8 | b[32] << 16 | static_cast<std::uint32_t>(b[33]) << 24;
  std::vector<std::uint16_t> px;
  if (!lq::psfilter::read_result_tiff({b, in.size()}, w, h, px)) return {};
  for (auto& v : px) v = static_cast<std::uint16_t>(65535 - v);
  std::string out;
  lq::psfilter::write_job_tiff(
      [&](const char* d, std::size_t n) {
        out.append(d, n);
        return true;
      },
      w, h, px, {});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("LQ_FAKE_RECORD")) {
    std::ofstream out(record, std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << fs::current_path().string() << "\n";
  }
  if (argc != 2) return 2;
  const std::string mode = std::getenv("LQ_FAKE_MODE") ? std::getenv("LQ_FAKE_MODE") : "apply";
  const std::string job = read_text(argv[1]);
  const fs::path input = lq::psfilter::json_string_field(job, "input");
  const fs::path output = lq::psfilter::json_string_field(job, "output");
  const fs::path done = lq::psfilter::json_string_field(job, "done");
  if (mode == "crash") std::abort();
  if (mode == "exit3") return 3;
  if (mode == "silent-exit") return 0;
  if (mode == "fail") {
    write_final(done, R"({"status":"failed","error":"the fake could not render"})");
  } else if (mode == "cancel") {
    write_final(done, R"({"status":"cancelled"})");
  } else if (mode == "bad-output") {
    write_final(output, "not a picture");
    write_final(done, R"({"status":"applied"})");
  } else {
    write_final(output, inverted_input(read_text(input)));
    const char* edit = std::getenv("LQ_FAKE_EDIT");
    std::string result = R"({"status":"applied","timing":{"openMs":0,"renderMs":0,"writeMs":0})";
    if (edit) {
      const std::string e = edit;
      result += R"(,"editB64":")" +
                lq::psfilter::encode_base64({reinterpret_cast<const std::uint8_t*>(e.data()), e.size()}) + "\"";
    }
    write_final(done, result + "}");
  }
  return 0;
}
