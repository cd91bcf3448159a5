// A small allocator over one fixed region: blocks of power-of-two sizes, each size with its own
// free list, so a block freed is used again by the next request of its size and memory does not
// run away under a program that allocates and frees the same shapes over and over. No locking:
// the caller keeps interrupts off around each call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin::baremetal {

class Heap {
 public:
  static constexpr std::size_t kAlignment = 16;       // of every block handed out
  static constexpr std::size_t kHeaderBytes = 16;     // before each block: its size class
  static constexpr int kSmallestShift = 5;            // 32 bytes with the header
  static constexpr int kClasses = 27;                 // up to 2 GiB, more than any region

  Heap(void* region, std::size_t bytes);

  // Null when the region has no room (or bytes is absurd).
  void* Allocate(std::size_t bytes);
  // A null pointer is ignored.
  void Free(void* block);

  std::size_t BytesInUse() const { return inUse_; }
  std::size_t BytesUntouched() const { return static_cast<std::size_t>(end_ - next_); }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr uint32_t kMark = 0x4B6F7248;  // set in every header handed out

  static int ClassOf(std::size_t bytes);

  uint8_t* next_;  // start of the part never handed out
  uint8_t* end_;
  FreeBlock* free_[kClasses] = {};
  std::size_t inUse_ = 0;
};

}  // namespace korvalin::baremetal
