/*
 * Gives the photo tests their files, temporary folders and a heap that can be filled with a
 * pattern. The replaced operator new forms all end in the nothrow one, which reads a shared
 * counter that each PoisonedAllocations raises and lowers. A fixture path comes back empty when no
 * regular file is there, so a test checks it before reading.
 */
#include "fixtures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace {
// A count, not a flag: with two PoisonedAllocations alive the filling goes on until both have
// ended.
std::atomic<int> poisoning{0};
}  // namespace

// The test program's own operator new and delete, every form but the over-aligned ones: malloc
// and free, as the library's, but for the filling while a PoisonedAllocations lives.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // malloc(0) may return null, which would read as a failed allocation, so one byte is asked for;
  // the memset still covers n bytes, here none.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p && poisoning.load(std::memory_order_relaxed) > 0) std::memset(p, 0xA5, n);
  return p;
}
void* operator new(std::size_t n) {
  void* p = operator new(n, std::nothrow);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace lq::app::test {

std::filesystem::path fixtures_root() {
  if (const char* env = std::getenv("LQ_FIXTURES"); env && *env) return env;
  return LQ_PHOTO_FIXTURES;
}

std::filesystem::path fixture(const std::string& relative) {
  auto p = fixtures_root() / relative;
  return std::filesystem::is_regular_file(p) ? p : std::filesystem::path();
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

PoisonedAllocations::PoisonedAllocations() { ++poisoning; }
PoisonedAllocations::~PoisonedAllocations() { --poisoning; }

TempDir::TempDir() {
  // mkdtemp overwrites the six X in place, so the template must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "lq-photo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a file system error there instead of throwing out of
  // the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace lq::app::test
