// Memory for buffers of millions of bytes, such as the reply database's texts and index. Each
// one is a mapping of its own, backed by transparent huge pages where the system grants them on
// request: it is faulted in 2 MB at a time instead of 4 KB, walking it misses the TLB far less,
// and freeing it gives it straight back to the system. Smaller buffers come from the heap.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace novrel {

// Buffers of at least this many bytes are mapped on their own.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{2} << 20;

// Throws std::bad_alloc when the system has no memory to map.
void* map_large_buffer(std::size_t bytes);
void unmap_large_buffer(void* data, std::size_t bytes);

template <class T>
struct LargeBufferAllocator {
  using value_type = T;

  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count * sizeof(T) < kLargeBufferBytes) return std::allocator<T>().allocate(count);
    return static_cast<T*>(map_large_buffer(count * sizeof(T)));
  }
  void deallocate(T* data, std::size_t count) noexcept {
    if (count * sizeof(T) < kLargeBufferBytes) {
      std::allocator<T>().deallocate(data, count);
    } else {
      unmap_large_buffer(data, count * sizeof(T));
    }
  }

  template <class U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;
using LargeString = std::basic_string<char, std::char_traits<char>, LargeBufferAllocator<char>>;

}  // namespace novrel
