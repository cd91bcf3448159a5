// Bytes handed to a decoder in pieces, as reads split them: the piece sizes come from sizes
// (cycled, each 1 to 16), or all at once where there are none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// A decoder's input: its first byte says how many of the following bytes (up to 7) give the piece
// sizes; the bytes after those are fed to the decoder.
struct PiecedInput {
  std::span<const uint8_t> sizes;
  std::span<const uint8_t> bytes;
};

inline PiecedInput SplitInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const size_t splitCount = data[0] % 8 < size - 1 ? data[0] % 8 : size - 1;
  return {std::span<const uint8_t>(data + 1, splitCount),
          std::span<const uint8_t>(data + 1 + splitCount, size - 1 - splitCount)};
}

// What decode(bytes, sizes) finds in the bytes fed all at once; aborts unless it finds the same fed
// byte by byte and in the input's own pieces.
template <typename Decode>
auto DecodedAlike(const PiecedInput& input, Decode&& decode) {
  auto whole = decode(input.bytes, std::span<const uint8_t>());
  static constexpr uint8_t kOne[] = {0};
  if (decode(input.bytes, std::span<const uint8_t>(kOne)) != whole) std::abort();  // byte by byte
  if (decode(input.bytes, input.sizes) != whole) std::abort();
  return whole;
}
