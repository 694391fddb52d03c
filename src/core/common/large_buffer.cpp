#include "core/common/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace novrel {
namespace {

std::size_t whole_pages(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

// The mapping starts on a huge-page boundary, so that every whole 2 MB of it can be one huge
// page; its last part, short of a huge page, keeps small pages and so costs no more than it holds.
void* map_large_buffer(std::size_t bytes) {
  const std::size_t size = whole_pages(bytes);
  const std::size_t span = size + kLargeBufferBytes;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* const raw = static_cast<char*>(mapped);
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  char* const start = raw + (kLargeBufferBytes - address % kLargeBufferBytes) % kLargeBufferBytes;
  if (start != raw) ::munmap(raw, static_cast<std::size_t>(start - raw));
  const std::size_t tail = static_cast<std::size_t>(raw + span - (start + size));
  if (tail != 0) ::munmap(start + size, tail);
#ifdef MADV_HUGEPAGE
  ::madvise(start, size, MADV_HUGEPAGE);  // a refusal leaves small pages
#endif
  return start;
}

void unmap_large_buffer(void* data, std::size_t bytes) {
  ::munmap(data, whole_pages(bytes));
}

}  // namespace novrel
