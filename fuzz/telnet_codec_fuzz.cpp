// The Telnet decoder on any bytes: no crash or undefined behaviour; what it finds does not depend
// on how the bytes are split across reads; an unfinished subnegotiation never holds more than its
// bound; everything found, encoded again, decodes to the same; every Com Port Control command
// parsed encodes and parses back to itself; and the option negotiation answers each verb in line
// with the state it leaves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "lines/telnet_codec.h"
#include "pieces.h"

namespace telnet = korvalin::pc::telnet;

namespace {

struct Event {
  int kind;  // 0 data, 1 verb, 2 subnegotiation
  uint8_t a;
  uint8_t b;
  std::vector<uint8_t> body;
  bool operator==(const Event&) const = default;
};

class Recorder final : public telnet::Decoder::Handler {
 public:
  void Data(uint8_t byte) override { events.push_back({0, byte, 0, {}}); }
  void Negotiation(telnet::Verb verb, uint8_t option) override {
    events.push_back({1, static_cast<uint8_t>(verb), option, {}});
  }
  void Subnegotiation(uint8_t option, std::span<const uint8_t> body) override {
    if (body.size() > telnet::Decoder::kMaxSubnegotiation) std::abort();
    events.push_back({2, option, 0, std::vector<uint8_t>(body.begin(), body.end())});
  }
  std::vector<Event> events;
};

std::vector<Event> Decode(std::span<const uint8_t> bytes, std::span<const uint8_t> sizes) {
  telnet::Decoder decoder;
  Recorder recorder;
  InPieces(bytes, sizes, [&](std::span<const uint8_t> piece) {
    decoder.Feed(piece, recorder);
    if (decoder.Held() > telnet::Decoder::kMaxSubnegotiation) std::abort();
  });
  return recorder.events;
}

std::vector<uint8_t> Encode(const std::vector<Event>& events) {
  std::vector<uint8_t> out;
  for (const Event& e : events) {
    if (e.kind == 0) {
      telnet::AppendData(out, e.a);
    } else if (e.kind == 1) {
      telnet::AppendVerb(out, static_cast<telnet::Verb>(e.a), e.b);
    } else {
      out.insert(out.end(), {telnet::kIac, telnet::kSb, e.a});  // the option byte as it is, even 255
      for (uint8_t byte : e.body) telnet::AppendData(out, byte);
      out.insert(out.end(), {telnet::kIac, telnet::kSe});
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const PiecedInput input = SplitInput(data, size);
  const std::vector<Event> whole = DecodedAlike(input, Decode);
  if (Decode(Encode(whole), {}) != whole) std::abort();

  telnet::Negotiation negotiation;
  for (uint8_t option : {telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort}) {
    negotiation.Allow(telnet::Negotiation::Side::Us, option);
    negotiation.Allow(telnet::Negotiation::Side::Him, option);
  }
  negotiation.Ask(telnet::Negotiation::Side::Us, telnet::kComPort);
  for (const Event& e : whole) {
    if (e.kind == 1) {
      const auto verb = static_cast<telnet::Verb>(e.a);
      const auto side = verb == telnet::Verb::Do || verb == telnet::Verb::Dont ? telnet::Negotiation::Side::Us
                                                                              : telnet::Negotiation::Side::Him;
      const auto answer = negotiation.Receive(verb, e.b);
      if (answer) {
        const bool yes = *answer == telnet::Verb::Will || *answer == telnet::Verb::Do;
        if (yes != negotiation.On(side, e.b)) std::abort();
      }
      continue;
    }
    if (e.kind != 2 || e.a != telnet::kComPort) continue;
    const auto command = telnet::ParseComPort(e.body);
    if (!command) continue;
    if (telnet::ComPortName(*command).empty()) std::abort();
    std::vector<uint8_t> again;
    telnet::AppendComPort(again, *command);
    const std::vector<Event> back = Decode(again, {});
    if (back.size() != 1 || back[0].kind != 2 || back[0].a != telnet::kComPort) std::abort();
    if (telnet::ParseComPort(back[0].body) != command) std::abort();
  }
  return 0;
}
