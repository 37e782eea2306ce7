#pragma once
// The bytes of a host call's output. Their size comes from the application's
// host-exchange description, which may ask for more than memory holds; the
// allocator reports that as std::bad_alloc on every runtime, also where the
// standard operator new would abort instead (the address sanitizer's).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace zuv::driver {

template <typename T>
struct FallibleAllocator {
  using value_type = T;

  FallibleAllocator() noexcept = default;
  template <typename U>
  FallibleAllocator(const FallibleAllocator<U>&) noexcept {
  }  // NOLINT: rebinding converts implicitly

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    void* memory = ::operator new(count * sizeof(T), std::nothrow);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept { ::operator delete(memory); }

  template <typename U>
  bool operator==(const FallibleAllocator<U>&) const noexcept {
    return true;
  }
};

using HostBytes = std::vector<std::uint8_t, FallibleAllocator<std::uint8_t>>;

}  // namespace zuv::driver
