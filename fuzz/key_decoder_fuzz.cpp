// The key decoder on any bytes: no crash or undefined behaviour, and the keys do not depend on how
// the same bytes are split across reads (all arriving within the escape timeout).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "pieces.h"
#include "terminal/key_decoder.h"

using korvalin::host::InputEvent;
using korvalin::host::KeyDecoder;

namespace {

bool Same(const std::vector<InputEvent>& a, const std::vector<InputEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    if (a[i].kind != InputEvent::Pointer) {  // a key word or a scroll step
      if (a[i].key != b[i].key) return false;
    } else if (a[i].pointer.column != b[i].pointer.column || a[i].pointer.row != b[i].pointer.row ||
               a[i].pointer.buttons != b[i].pointer.buttons) {
      return false;
    }
  }
  return true;
}

// Feeds bytes in pieces whose sizes come from sizes (cycled), then lets the timeout run out.
std::vector<InputEvent> Decode(std::span<const uint8_t> bytes, std::span<const uint8_t> sizes) {
  KeyDecoder decoder;
  std::vector<InputEvent> out;
  InPieces(bytes, sizes, [&](std::span<const uint8_t> piece) { decoder.Feed(piece, korvalin::pc::HostTime{}, out); });
  decoder.Tick(korvalin::pc::HostTime{} + KeyDecoder::kEscapeTimeoutNs, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte says how many of the following bytes give the split sizes.
  if (size == 0) return 0;
  const size_t splitCount = std::min<size_t>(data[0] % 8, size - 1);
  std::span<const uint8_t> sizes(data + 1, splitCount);
  std::span<const uint8_t> bytes(data + 1 + splitCount, size - 1 - splitCount);

  const std::vector<InputEvent> whole = Decode(bytes, {});
  const uint8_t one[] = {0};
  if (!Same(whole, Decode(bytes, one))) std::abort();    // byte by byte
  if (!Same(whole, Decode(bytes, sizes))) std::abort();  // in the input's own pieces
  for (const InputEvent& event : whole) {
    if (event.kind == InputEvent::Pointer &&
        (event.pointer.column < 0 || event.pointer.row < 0 || event.pointer.column > 9999 ||
         event.pointer.row > 9999)) {
      std::abort();
    }
  }
  return 0;
}
