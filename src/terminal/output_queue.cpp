/*
 * Sent bytes are tracked by an offset rather than erased one by one; the buffer is emptied once
 * everything has gone.
 */
#include "terminal/output_queue.h"

#include <algorithm>

namespace korvalin::host {

void OutputQueue::Consume(size_t count) {
  sent_ += std::min(count, Size());
  if (sent_ == bytes_.size()) Clear();
}

void OutputQueue::Clear() {
  bytes_.clear();
  sent_ = 0;
}

void OutputQueue::DropUnsent() {
  size_t end = sent_;
  while (end < bytes_.size() && (static_cast<unsigned char>(bytes_[end]) & 0xC0) == 0x80) ++end;
  // Example: with one byte of a three-byte glyph sent, its two remaining bytes are kept and the
  // rest is dropped.
  bytes_.erase(end);
  bytes_.erase(0, sent_);
  sent_ = 0;
}

}  // namespace korvalin::host
