// What compiled C++ expects from its runtime when there is no C library under it: the memory and
// string routines the compiler and the library headers call, operator new and delete over a fixed
// heap, and the hooks for pure virtual calls, static objects and the library's error paths (with
// exceptions off each of these ends in a message and a halt).
#include <cstddef>
#include <cstdint>
#include <new>

#include "baremetal/heap.h"
#include "baremetal/panic.h"
#include "baremetal/x86.h"

using korvalin::baremetal::Heap;
using korvalin::baremetal::Panic;

namespace {

constexpr std::size_t kHeapBytes = 4u << 20;

alignas(Heap::kAlignment) uint8_t g_heapRegion[kHeapBytes];

Heap& TheHeap() {
  // Made on first use: operator new may be called by a constructor that runs before this file's.
  static Heap heap(g_heapRegion, kHeapBytes);
  return heap;
}

void* Allocate(std::size_t bytes) {
  korvalin::baremetal::x86::InterruptsOff off;
  void* block = TheHeap().Allocate(bytes == 0 ? 1 : bytes);
  if (block == nullptr) Panic("out of memory: request of bytes", static_cast<uint32_t>(bytes));
  return block;
}

void Release(void* block) {
  korvalin::baremetal::x86::InterruptsOff off;
  TheHeap().Free(block);
}

void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) {
  if (static_cast<std::size_t>(alignment) > Heap::kAlignment) {
    Panic("allocation with an alignment beyond the heap's", static_cast<uint32_t>(alignment));
  }
  return Allocate(bytes);
}

}  // namespace

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) {
  void* result = to;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return result;
}

void* memmove(void* to, const void* from, std::size_t count) {
  auto* dst = static_cast<uint8_t*>(to);
  const auto* src = static_cast<const uint8_t*>(from);
  if (dst <= src || dst >= src + count) return memcpy(to, from, count);
  // Overlap with the destination above: copy backwards.
  const uint8_t* lastFrom = src + count - 1;
  uint8_t* lastTo = dst + count - 1;
  asm volatile("std; rep movsb; cld" : "+D"(lastTo), "+S"(lastFrom), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, std::size_t count) {
  void* result = to;
  asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return result;
}

int memcmp(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (std::size_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* where, int value, std::size_t count) {
  const auto* p = static_cast<const uint8_t*>(where);
  for (std::size_t i = 0; i < count; ++i) {
    if (p[i] == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(p + i);
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

[[noreturn]] void abort() { Panic("aborted"); }

// Static objects are never destroyed: the program ends by switching the machine off or halting.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
int atexit(void (*)()) { return 0; }

[[noreturn]] void __cxa_pure_virtual() { Panic("pure virtual function called"); }

// One thread of control: a local static is made by whoever gets there first.
int __cxa_guard_acquire(int64_t* guard) { return *reinterpret_cast<uint8_t*>(guard) == 0 ? 1 : 0; }
void __cxa_guard_release(int64_t* guard) { *reinterpret_cast<uint8_t*>(guard) = 1; }
void __cxa_guard_abort(int64_t*) {}

}  // extern "C"

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) { return AllocateAligned(bytes, alignment); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) { return AllocateAligned(bytes, alignment); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }

// The library's error paths, reached with exceptions off: each would have thrown.
namespace std {
[[noreturn]] void __throw_bad_alloc() { Panic("out of memory (bad_alloc)"); }
[[noreturn]] void __throw_bad_array_new_length() { Panic("bad array new length"); }
[[noreturn]] void __throw_length_error(const char* what) { Panic(what); }
[[noreturn]] void __throw_logic_error(const char* what) { Panic(what); }
[[noreturn]] void __throw_out_of_range(const char* what) { Panic(what); }
[[noreturn]] void __throw_out_of_range_fmt(const char* what, ...) { Panic(what); }
[[noreturn]] void __throw_invalid_argument(const char* what) { Panic(what); }
[[noreturn]] void __throw_range_error(const char* what) { Panic(what); }
[[noreturn]] void __throw_overflow_error(const char* what) { Panic(what); }
[[noreturn]] void __throw_bad_function_call() { Panic("bad function call"); }
}  // namespace std
