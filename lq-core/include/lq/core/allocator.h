#pragma once
// The process's memory settings and first touches of large buffers.
#include <cstddef>

namespace lq {

// Sets the C library allocator for the engine's work, once per process: blocks from 4 MiB are
// mapped on their own (and kept in the buffer pool), heaps keep up to 64 MiB freed at their
// tops, and the pool's threads share a few heaps instead of one each. Programs call it first
// thing; the buffer pool calls it too, so that libraries and tests get the same settings.
void tune_allocator() noexcept;

// Writes a zero byte into every page of [p, p + bytes) on the pool's threads, so that the
// system clears the fresh pages of a large buffer in parallel rather than in the one thread
// that writes it first (a decoder). Only for buffers whose contents are about to be written.
void touch_pages(void* p, std::size_t bytes);

}  // namespace lq
