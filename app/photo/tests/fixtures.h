#pragma once
// Test photos and profiles from Debian packages (scripts/install-deps --test), and small
// helpers shared by the photo tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lq::app::test {

// The folder of unpacked packages: $LQ_FIXTURES, else the folder the build was configured with.
std::filesystem::path fixtures_root();
// A file inside it, or an empty path when it is missing.
std::filesystem::path fixture(const std::string& relative);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);

// A private temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// While one lives, the memory operator new hands out comes filled with 0xA5, as memory that held
// another photo would: a decoder that leaves any of what it allocated unwritten shows it.
class PoisonedAllocations {
 public:
  PoisonedAllocations();
  ~PoisonedAllocations();
  PoisonedAllocations(const PoisonedAllocations&) = delete;
  PoisonedAllocations& operator=(const PoisonedAllocations&) = delete;
};

inline const char* kGoexif = "usr/share/gocode/src/github.com/rwcarlsen/goexif";
inline const char* kOpencvHtml = "usr/share/doc/opencv-doc/opencv4/html";
inline const char* kOpencvData = "usr/share/doc/opencv-doc/examples/data";
inline const char* kIcc = "usr/share/color/icc";

}  // namespace lq::app::test

// Skips the test when a fixture file is missing (the test photos are not installed).
#define LQ_REQUIRE_FIXTURE(var, rel)                               \
  const std::filesystem::path var = ::lq::app::test::fixture(rel); \
  if (var.empty()) GTEST_SKIP() << "test photo missing: " << (rel) << " (run scripts/install-deps --test)"
