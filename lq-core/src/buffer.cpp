#include "lq/core/buffer.h"

#include <sys/mman.h>

namespace lq {

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
  // Only advice: without transparent huge pages the block works as it is.
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
}

}  // namespace lq
