// Bytes handed to a decoder in pieces, as reads split them: the piece sizes come from sizes
// (cycled, each 1 to 16), or all at once where there are none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

template <typename Feed>
void InPieces(std::span<const uint8_t> bytes, std::span<const uint8_t> sizes, Feed&& feed) {
  size_t at = 0;
  size_t piece = 0;
  while (at < bytes.size()) {
    size_t size = sizes.empty() ? bytes.size() : 1 + sizes[piece++ % sizes.size()] % 16;
    if (size > bytes.size() - at) size = bytes.size() - at;
    feed(bytes.subspan(at, size));
    at += size;
  }
}
