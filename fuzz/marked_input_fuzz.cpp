// The decoder of a marking device's input (\377 \0 X, \377 \377) on any bytes: no crash or
// undefined behaviour; the characters do not depend on how the bytes are split across reads; no
// read gives more than one character beyond its bytes; and marking the characters again as the
// kernel would gives back bytes that decode to the same characters. Then the classification of
// each marked character with counts taken from the input: one count taken off at most, never
// below zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "linux/lines/marked_input.h"
#include "pieces.h"

using korvalin::host::ClassifyMark;
using korvalin::host::MarkedInputDecoder;
using korvalin::host::ReceiveErrorCounts;

namespace {

struct Character {
  uint8_t byte;
  bool marked;
  bool operator==(const Character&) const = default;
};

// Decodes bytes in pieces whose sizes come from sizes (cycled; none: all at once).
std::vector<Character> Decode(std::span<const uint8_t> bytes, std::span<const uint8_t> sizes) {
  MarkedInputDecoder decoder;
  std::vector<Character> out;
  InPieces(bytes, sizes, [&](std::span<const uint8_t> piece) {
    const size_t before = out.size();
    decoder.Decode(piece.data(), piece.size(), [&](uint8_t byte, bool marked) { out.push_back({byte, marked}); });
    if (out.size() - before > piece.size() + 1) std::abort();
    if (decoder.Held() > 2) std::abort();
  });
  return out;
}

// The kernel's marking of the characters.
std::vector<uint8_t> Mark(const std::vector<Character>& characters) {
  std::vector<uint8_t> bytes;
  for (const Character& c : characters) {
    if (c.marked) {
      bytes.insert(bytes.end(), {0xFF, 0x00, c.byte});
    } else if (c.byte == 0xFF) {
      bytes.insert(bytes.end(), {0xFF, 0xFF});
    } else {
      bytes.push_back(c.byte);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const PiecedInput input = SplitInput(data, size);
  const std::span<const uint8_t> sizes = input.sizes;
  const std::vector<Character> whole = DecodedAlike(input, Decode);
  const std::vector<uint8_t> marked = Mark(whole);
  if (Decode(marked, {}) != whole) std::abort();

  ReceiveErrorCounts counts{sizes.size() > 0 ? sizes[0] % 4u : 0u, sizes.size() > 1 ? sizes[1] % 4u : 0u,
                            sizes.size() > 2 ? sizes[2] % 4u : 0u};
  for (const Character& c : whole) {
    if (!c.marked) continue;
    const ReceiveErrorCounts before = counts;
    const auto parity = static_cast<korvalin::pc::Parity>(c.byte % 5);
    const korvalin::pc::LineConditions got = ClassifyMark(c.byte, parity, &counts);
    if (got.breakReceived + got.framingError + got.parityError != 1) std::abort();
    const uint64_t taken = (before.breaks - counts.breaks) + (before.framing - counts.framing) +
                           (before.parity - counts.parity);
    if (taken > 1 || counts.breaks > before.breaks || counts.framing > before.framing ||
        counts.parity > before.parity) {
      std::abort();
    }
    if (got.breakReceived && c.byte != 0) std::abort();
  }
  return 0;
}
