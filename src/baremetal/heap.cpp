/*
 * Hands out blocks carved from one region, in power-of-two size classes. Allocate takes a block
 * from its class's free list first. Only when that list is empty does it cut a new block off the
 * untouched end at next_. Free puts a block back on its class's list, never back on the untouched
 * part, so a freed block is reused only for a request of the same class. A header in front of each
 * block records its class and a mark, and Free checks both.
 */
#include "baremetal/heap.h"

namespace korvalin::baremetal {

namespace {

struct Header {
  uint32_t mark;
  uint32_t sizeClass;
};
static_assert(sizeof(Header) <= Heap::kHeaderBytes);

}  // namespace

Heap::Heap(void* region, std::size_t bytes) {
  auto start = reinterpret_cast<uintptr_t>(region);
  // Rounds the start up to a multiple of 16, so every block starts 16-aligned, since block sizes
  // are multiples of 32; if the region is shorter than the padding, next_ is clamped to end_ and
  // nothing is ever handed out.
  const uintptr_t aligned = (start + kAlignment - 1) & ~uintptr_t{kAlignment - 1};
  next_ = static_cast<uint8_t*>(region) + (aligned - start);
  end_ = static_cast<uint8_t*>(region) + bytes;
  if (next_ > end_) next_ = end_;
}

int Heap::ClassOf(std::size_t bytes) {
  // The largest class holds 1 << 31 bytes with its header, so a request above 2 GiB minus 16 gets
  // -1.
  if (bytes > (std::size_t{1} << (kSmallestShift + kClasses - 1)) - kHeaderBytes) return -1;
  const std::size_t whole = bytes + kHeaderBytes;
  int sizeClass = 0;
  while ((std::size_t{1} << (kSmallestShift + sizeClass)) < whole) ++sizeClass;
  return sizeClass;
}

void* Heap::Allocate(std::size_t bytes) {
  const int sizeClass = ClassOf(bytes);
  if (sizeClass < 0) return nullptr;
  const std::size_t blockBytes = std::size_t{1} << (kSmallestShift + sizeClass);
  uint8_t* block;
  if (free_[sizeClass] != nullptr) {
    FreeBlock* taken = free_[sizeClass];
    free_[sizeClass] = taken->next;
    // The free-list link sits where the caller's data was, just after the header, so stepping back
    // by the header size gives the block start.
    block = reinterpret_cast<uint8_t*>(taken) - kHeaderBytes;
  } else {
    if (static_cast<std::size_t>(end_ - next_) < blockBytes) return nullptr;
    block = next_;
    next_ += blockBytes;
  }
  auto* header = reinterpret_cast<Header*>(block);
  header->mark = kMark;
  header->sizeClass = static_cast<uint32_t>(sizeClass);
  inUse_ += blockBytes;
  return block + kHeaderBytes;
}

void Heap::Free(void* pointer) {
  if (pointer == nullptr) return;
  auto* header = reinterpret_cast<Header*>(static_cast<uint8_t*>(pointer) - kHeaderBytes);
  const uint32_t sizeClass = header->sizeClass;
  // Rejects any pointer whose header lacks the mark or holds a class out of range.
  if (header->mark != kMark || sizeClass >= static_cast<uint32_t>(kClasses)) return;  // not ours
  header->mark = 0;  // a second free of the same block is ignored
  auto* freed = static_cast<FreeBlock*>(pointer);
  freed->next = free_[sizeClass];
  free_[sizeClass] = freed;
  inUse_ -= std::size_t{1} << (kSmallestShift + sizeClass);
}

}  // namespace korvalin::baremetal
