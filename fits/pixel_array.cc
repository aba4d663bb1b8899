#include "pixel_array.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Under AddressSanitizer every array comes from calloc, so that a pixel
// written past the end is caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CCDMORPH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CCDMORPH_ASAN 1
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(CCDMORPH_ASAN)
#define CCDMORPH_MAP_PIXELS 1
#endif

namespace fits {
namespace {

// What FreePixels needs, kept just before the array.
struct Block {
  void *base;
  std::size_t length;  // 0: from calloc
};
// Room for the Block. A multiple of every alignment malloc gives, so an array
// from calloc is as aligned as calloc's memory (16 bytes on x86-64, not
// more); a mapped array starts on a huge page.
constexpr std::size_t kPrefix = 64;

bool Bytes(std::uint64_t count, std::size_t *bytes) {
  if (count > (SIZE_MAX - (std::size_t{8} << 20)) / sizeof(double)) return false;
  *bytes = static_cast<std::size_t>(count) * sizeof(double);
  return true;
}

double *Place(void *base, unsigned char *array, std::size_t length) {
  auto *block = reinterpret_cast<Block *>(array - kPrefix);
  block->base = base;
  block->length = length;
  return reinterpret_cast<double *>(array);
}

#if defined(CCDMORPH_MAP_PIXELS)
constexpr std::size_t kHuge = std::size_t{2} << 20;

// Anonymous memory is zero-filled by the kernel. The array starts on a huge
// page boundary so that all of it can be backed by huge pages; the unused
// head and tail of the mapping are returned at once.
double *MapPixels(std::size_t bytes) {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t length = bytes + kHuge + page;
  void *m = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(m);
  std::uintptr_t array = (start + page + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t head = array - page;  // the page that holds the Block
  std::uintptr_t end = (array + bytes + page - 1) & ~(page - 1);
  if (head > start) munmap(m, head - start);
  if (start + length > end) munmap(reinterpret_cast<void *>(end), start + length - end);
  madvise(reinterpret_cast<void *>(array), end - array, MADV_HUGEPAGE);
  return Place(reinterpret_cast<void *>(head),
               reinterpret_cast<unsigned char *>(array), end - head);
}
#endif

}  // namespace

double *AllocPixels(std::uint64_t count) {
  std::size_t bytes;
  if (!Bytes(count, &bytes)) return nullptr;
#if defined(CCDMORPH_MAP_PIXELS)
  // Small arrays are not worth a mapping of their own.
  if (bytes >= kHuge) return MapPixels(bytes);
#endif
  void *m = std::calloc(1, bytes + kPrefix);
  if (!m) return nullptr;
  return Place(m, static_cast<unsigned char *>(m) + kPrefix, 0);
}

void FreePixels(double *pixels) {
  if (!pixels) return;
  Block block = *reinterpret_cast<Block *>(
      reinterpret_cast<unsigned char *>(pixels) - kPrefix);
#if defined(CCDMORPH_MAP_PIXELS)
  if (block.length) {
    munmap(block.base, block.length);
    return;
  }
#endif
  std::free(block.base);
}

}  // namespace fits
