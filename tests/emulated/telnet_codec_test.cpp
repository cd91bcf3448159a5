// The Telnet codec: what a byte stream carries, however it is split; the bytes of each command
// Korvalin sends; the option negotiation of both ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lines/telnet_codec.h"

namespace korvalin::pc::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

// Every event as text: "d 41" for a data byte, "WILL 44", "sb 44 [65 00 01]".
class Recorder final : public Decoder::Handler {
 public:
  void Data(uint8_t byte) override { events.push_back("d " + Hex(byte)); }
  void Negotiation(Verb verb, uint8_t option) override { events.push_back(VerbName(verb, option)); }
  void Subnegotiation(uint8_t option, std::span<const uint8_t> body) override {
    std::string text = "sb " + std::to_string(option) + " [";
    for (size_t i = 0; i < body.size(); ++i) text += (i == 0 ? "" : " ") + Hex(body[i]);
    events.push_back(text + "]");
  }

  static std::string Hex(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
  }

  std::vector<std::string> events;
};

std::vector<std::string> DecodeInPieces(const Bytes& bytes, const std::vector<size_t>& cuts) {
  Decoder decoder;
  Recorder recorder;
  size_t from = 0;
  for (size_t cut : cuts) {
    decoder.Feed(std::span<const uint8_t>(bytes.data() + from, cut - from), recorder);
    from = cut;
  }
  decoder.Feed(std::span<const uint8_t>(bytes.data() + from, bytes.size() - from), recorder);
  return recorder.events;
}

struct DecodeCase {
  const char* name;
  Bytes bytes;
  std::vector<std::string> events;
};

const std::vector<DecodeCase>& DecodeCases() {
  static const std::vector<DecodeCase> cases = {
      {"plain data", {'o', 'k'}, {"d 6f", "d 6b"}},
      {"IAC IAC is one 0xFF", {kIac, kIac}, {"d ff"}},
      {"0xFF next to data and to itself", {0x00, kIac, kIac, kIac, kIac, 0xFE}, {"d 00", "d ff", "d ff", "d fe"}},
      {"each verb", {kIac, kWill, 1, kIac, kWont, 3, kIac, kDo, 44, kIac, kDont, 0},
       {"WILL ECHO", "WONT SUPPRESS-GO-AHEAD", "DO COM-PORT-OPTION", "DONT BINARY"}},
      {"a verb on option 255", {kIac, kDo, kIac, 'x'}, {"DO option 255", "d 78"}},
      {"NOP, GA, DM, BRK and a stray SE pass over", {'a', kIac, 241, kIac, 249, kIac, 242, kIac, 243, kIac, kSe, 'b'},
       {"d 61", "d 62"}},
      {"a subnegotiation with 0xFF in its value",
       {kIac, kSb, 44, 101, 0x00, 0x01, kIac, kIac, 0x00, kIac, kSe, 'z'}, {"sb 44 [65 00 01 ff 00]", "d 7a"}},
      {"an empty subnegotiation", {kIac, kSb, 44, kIac, kSe}, {"sb 44 []"}},
      {"a subnegotiation cut short by a command is dropped, the command counts",
       {kIac, kSb, 44, 1, 2, kIac, kWill, 3, 'q'}, {"WILL SUPPRESS-GO-AHEAD", "d 71"}},
      {"a subnegotiation cut short by IAC NOP is dropped", {kIac, kSb, 44, 1, kIac, 241, 'q'}, {"d 71"}},
      {"data right after SE", {kIac, kSb, 24, 0, kIac, kSe, kIac, kIac}, {"sb 24 [00]", "d ff"}},
  };
  return cases;
}

TEST(TelnetDecoder, CarriesDataCommandsAndSubnegotiationsWhole) {
  for (const DecodeCase& c : DecodeCases()) {
    EXPECT_EQ(DecodeInPieces(c.bytes, {}), c.events) << c.name;
  }
}

TEST(TelnetDecoder, TheSameWhereverAReadEnds) {
  for (const DecodeCase& c : DecodeCases()) {
    // Cut once at every position (so an IAC ends a read at every place it can), and byte by byte.
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(DecodeInPieces(c.bytes, {cut}), c.events) << c.name << ", cut at " << cut;
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < c.bytes.size(); ++i) every.push_back(i);
    EXPECT_EQ(DecodeInPieces(c.bytes, every), c.events) << c.name << ", byte by byte";
  }
}

TEST(TelnetDecoder, AnOverlongOrUnendedSubnegotiationIsDroppedInBoundedMemory) {
  Decoder decoder;
  Recorder recorder;
  const Bytes start = {kIac, kSb, 44, 1};
  decoder.Feed(start, recorder);
  // A megabyte that never ends the subnegotiation, with escaped 0xFF among it.
  Bytes chunk(4096, 0x41);
  chunk[100] = kIac;
  chunk[101] = kIac;
  for (int i = 0; i < 256; ++i) {
    decoder.Feed(chunk, recorder);
    ASSERT_LE(decoder.Held(), Decoder::kMaxSubnegotiation);
  }
  EXPECT_TRUE(recorder.events.empty());
  // Its end, then data again.
  decoder.Feed(Bytes{kIac, kSe, 'k', kIac, kDo, 0}, recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"d 6b", "DO BINARY"}));

  // One just too long is dropped; a command ends it as it ends a short one.
  Bytes justOver = {kIac, kSb, 44};
  justOver.insert(justOver.end(), Decoder::kMaxSubnegotiation + 1, 0x07);
  justOver.insert(justOver.end(), {kIac, kWont, 1, 'e'});
  EXPECT_EQ(DecodeInPieces(justOver, {}), (std::vector<std::string>{"WONT ECHO", "d 65"}));
  // One exactly at the limit (an escaped 0xFF last) is whole.
  Bytes atLimit = {kIac, kSb, 44};
  atLimit.insert(atLimit.end(), Decoder::kMaxSubnegotiation - 1, 0x07);
  atLimit.insert(atLimit.end(), {kIac, kIac, kIac, kSe});
  const std::vector<std::string> events = DecodeInPieces(atLimit, {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, 9), "sb 44 [07");
  EXPECT_EQ(events[0].substr(events[0].size() - 4), " ff]");

  // After Reset a new connection starts in data.
  decoder.Feed(Bytes{kIac, kSb, 44}, recorder);
  decoder.Reset();
  recorder.events.clear();
  decoder.Feed(Bytes{'n'}, recorder);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"d 6e"});
}

struct EncodeCase {
  ComPortCommand command;
  Bytes bytes;
  const char* name;
};

TEST(TelnetEncoder, ComPortCommandsAsTheyGoOnTheWire) {
  const auto sb = [](std::initializer_list<uint8_t> body) {
    Bytes bytes = {kIac, kSb, kComPort};
    bytes.insert(bytes.end(), body);
    bytes.insert(bytes.end(), {kIac, kSe});
    return bytes;
  };
  const EncodeCase cases[] = {
      {SetBaudrate(115200), sb({1, 0x00, 0x01, 0xC2, 0x00}), "SET-BAUDRATE 115200"},
      {SetBaudrate(0xFF00FFFF), sb({1, kIac, kIac, 0x00, kIac, kIac, kIac, kIac}), "SET-BAUDRATE 4278255615"},
      {SetDatasize(7), sb({2, 7}), "SET-DATASIZE 7"},
      {SetParity(Parity::None), sb({3, 1}), "SET-PARITY none"},
      {SetParity(Parity::Odd), sb({3, 2}), "SET-PARITY odd"},
      {SetParity(Parity::Even), sb({3, 3}), "SET-PARITY even"},
      {SetParity(Parity::Mark), sb({3, 4}), "SET-PARITY mark"},
      {SetParity(Parity::Space), sb({3, 5}), "SET-PARITY space"},
      {SetStopsize(StopBits::One), sb({4, 1}), "SET-STOPSIZE 1"},
      {SetStopsize(StopBits::Two), sb({4, 2}), "SET-STOPSIZE 2"},
      {SetStopsize(StopBits::OneAndHalf), sb({4, 3}), "SET-STOPSIZE 1.5"},
      {SetControl(control::kNoFlowControl), sb({5, 1}), "SET-CONTROL no flow control"},
      {SetControl(control::kHardwareFlowControl), sb({5, 3}), "SET-CONTROL hardware flow control"},
      {SetControl(control::kBreakOn), sb({5, 5}), "SET-CONTROL break on"},
      {SetControl(control::kBreakOff), sb({5, 6}), "SET-CONTROL break off"},
      {SetControl(control::kDtrOn), sb({5, 8}), "SET-CONTROL DTR on"},
      {SetControl(control::kDtrOff), sb({5, 9}), "SET-CONTROL DTR off"},
      {SetControl(control::kRtsOn), sb({5, 11}), "SET-CONTROL RTS on"},
      {SetControl(control::kRtsOff), sb({5, 12}), "SET-CONTROL RTS off"},
      {{.code = ComPortCode::SetLinestateMask, .value = 0x1C}, sb({10, 0x1C}), "SET-LINESTATE-MASK 1c"},
      {{.code = ComPortCode::SetModemstateMask, .value = 0xFF}, sb({11, kIac, kIac}), "SET-MODEMSTATE-MASK ff"},
      {{.code = ComPortCode::FlowcontrolSuspend}, sb({8}), "FLOWCONTROL-SUSPEND"},
      {{.code = ComPortCode::FlowcontrolResume, .fromServer = true}, sb({109}), "FLOWCONTROL-RESUME"},
      {{.code = ComPortCode::SetBaudrate, .fromServer = true, .value = 9600}, sb({101, 0, 0, 0x25, 0x80}),
       "SET-BAUDRATE 9600"},
      {{.code = ComPortCode::NotifyModemstate, .fromServer = true, .value = 0xB1}, sb({107, 0xB1}),
       "NOTIFY-MODEMSTATE b1 (CTS DSR DCD)"},
      {{.code = ComPortCode::NotifyLinestate, .fromServer = true, .value = 0x1C}, sb({106, 0x1C}),
       "NOTIFY-LINESTATE 1c (parity error framing error break)"},
  };
  for (const EncodeCase& c : cases) {
    Bytes out;
    AppendComPort(out, c.command);
    EXPECT_EQ(out, c.bytes) << c.name;
    EXPECT_EQ(ComPortName(c.command), c.name);

    // Decoded and parsed, the command comes back as it was.
    Decoder decoder;
    struct Parsed final : Decoder::Handler {
      std::vector<ComPortCommand> commands;
      int others = 0;
      void Data(uint8_t) override { ++others; }
      void Negotiation(Verb, uint8_t) override { ++others; }
      void Subnegotiation(uint8_t option, std::span<const uint8_t> body) override {
        if (option != kComPort) ++others;
        if (const auto command = ParseComPort(body)) commands.push_back(*command);
      }
    } parsed;
    decoder.Feed(out, parsed);
    EXPECT_EQ(parsed.others, 0) << c.name;
    EXPECT_EQ(parsed.commands, std::vector<ComPortCommand>{c.command}) << c.name;
  }
}

TEST(TelnetEncoder, DataAndVerbs) {
  Bytes out;
  for (uint8_t byte : {uint8_t{'a'}, kIac, uint8_t{0}, kIac, kIac}) AppendData(out, byte);
  EXPECT_EQ(out, (Bytes{'a', kIac, kIac, 0, kIac, kIac, kIac, kIac}));
  out.clear();
  AppendVerb(out, Verb::Will, kComPort);
  AppendVerb(out, Verb::Dont, 24);
  EXPECT_EQ(out, (Bytes{kIac, kWill, 44, kIac, kDont, 24}));
}

TEST(TelnetEncoder, AServersGarbageParsesToNothing) {
  const Bytes cases[] = {
      {},                      // no code
      {101, 0x00, 0x01},       // a rate cut short
      {102},                   // a size without its value
      {13, 1},                 // codes past PURGE-DATA, client's and server's
      {99, 1},
      {113, 1},
      {255, 1},
  };
  for (const Bytes& body : cases) {
    EXPECT_EQ(ParseComPort(body), std::nullopt) << testing::PrintToString(body);
  }
  // More than the value is taken as the value alone; a signature's text is not kept.
  EXPECT_EQ(ParseComPort(Bytes{103, 3, 9, 9}), (ComPortCommand{ComPortCode::SetParity, true, 3}));
  EXPECT_EQ(ParseComPort(Bytes{100, 'h', 'i'}), (ComPortCommand{ComPortCode::Signature, true, 0}));
  EXPECT_EQ(ParityOf(0), std::nullopt);
  EXPECT_EQ(ParityOf(6), std::nullopt);
  EXPECT_EQ(StopBitsOf(3), StopBits::OneAndHalf);
  EXPECT_EQ(StopBitsOf(4), std::nullopt);
}

using Side = Negotiation::Side;
using State = Negotiation::State;

struct Step {
  Verb received;
  uint8_t option;
  std::optional<Verb> answer;
  State after;  // on the side the verb is about
};

TEST(TelnetNegotiation, AnswersOnlyWhatChangesAndRefusesWhatIsNotAllowed) {
  struct Case {
    const char* name;
    std::vector<uint8_t> asked;  // asked on the side the steps are about, first
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"our request agreed", {kComPort}, {{Verb::Do, kComPort, std::nullopt, State::Yes}}},
      {"our request refused", {kComPort}, {{Verb::Dont, kComPort, std::nullopt, State::No}}},
      {"his request agreed, once",
       {},
       {{Verb::Will, kBinary, Verb::Do, State::Yes}, {Verb::Will, kBinary, std::nullopt, State::Yes}}},
      {"his option turned off, answered once",
       {},
       {{Verb::Will, kBinary, Verb::Do, State::Yes},
        {Verb::Wont, kBinary, Verb::Dont, State::No},
        {Verb::Wont, kBinary, std::nullopt, State::No}}},
      {"an option not allowed is refused each time and stays off",
       {},
       {{Verb::Do, 24, Verb::Wont, State::No},
        {Verb::Will, 24, Verb::Dont, State::No},
        {Verb::Dont, 24, std::nullopt, State::No},
        {Verb::Do, 24, Verb::Wont, State::No}}},
      {"an agreed option of ours turned off and on again",
       {kBinary},
       {{Verb::Do, kBinary, std::nullopt, State::Yes},
        {Verb::Dont, kBinary, Verb::Wont, State::No},
        {Verb::Do, kBinary, Verb::Will, State::Yes}}},
  };
  for (const Case& c : cases) {
    Negotiation n;
    n.Allow(Side::Us, kBinary);
    n.Allow(Side::Us, kComPort);
    n.Allow(Side::Him, kBinary);
    for (uint8_t option : c.asked) {
      EXPECT_EQ(n.Ask(Side::Us, option), Verb::Will) << c.name;
      EXPECT_EQ(n.Ask(Side::Us, option), std::nullopt) << c.name << ": asked once";
      EXPECT_TRUE(n.Awaiting());
    }
    for (const Step& step : c.steps) {
      EXPECT_EQ(n.Receive(step.received, step.option), step.answer) << c.name << ": " << VerbName(step.received, step.option);
      const Side side = step.received == Verb::Do || step.received == Verb::Dont ? Side::Us : Side::Him;
      EXPECT_EQ(n.StateOf(side, step.option), step.after) << c.name << ": " << VerbName(step.received, step.option);
    }
    EXPECT_FALSE(n.Awaiting()) << c.name;
  }
}

TEST(TelnetNegotiation, GivingUpCountsUnansweredRequestsAsRefused) {
  Negotiation n;
  n.Allow(Side::Us, kComPort);
  n.Allow(Side::Him, kBinary);
  EXPECT_EQ(n.Ask(Side::Us, kComPort), Verb::Will);
  EXPECT_EQ(n.Ask(Side::Him, kBinary), Verb::Do);
  EXPECT_EQ(n.Receive(Verb::Will, kBinary), std::nullopt);
  EXPECT_TRUE(n.Awaiting());
  n.GiveUp();
  EXPECT_FALSE(n.Awaiting());
  EXPECT_EQ(n.StateOf(Side::Us, kComPort), State::No);
  EXPECT_TRUE(n.On(Side::Him, kBinary));
  // One answer given up alone.
  EXPECT_EQ(n.Ask(Side::Him, kSuppressGoAhead), Verb::Do);
  EXPECT_EQ(n.Ask(Side::Us, kBinary), Verb::Will);
  n.GiveUp(Side::Him, kSuppressGoAhead);
  EXPECT_EQ(n.StateOf(Side::Him, kSuppressGoAhead), State::No);
  EXPECT_EQ(n.StateOf(Side::Us, kBinary), State::WantYes);
  n.GiveUp(Side::Us, kComPort);
  EXPECT_EQ(n.StateOf(Side::Us, kComPort), State::No) << "nothing awaited: nothing changes";
  n.GiveUp();
  // A late agreement still counts.
  EXPECT_EQ(n.Receive(Verb::Do, kComPort), Verb::Will);
  EXPECT_TRUE(n.On(Side::Us, kComPort));
  n.Reset();
  EXPECT_FALSE(n.On(Side::Him, kBinary));
  EXPECT_EQ(n.Ask(Side::Him, kBinary), Verb::Do) << "a new connection asks again";
}

// Two ends wired to each other, each with options of its own allowed and some asked at once by
// both: the exchange always ends, and both ends agree on every option.
TEST(TelnetNegotiation, TwoEndsNeverLoopAndEndInAgreement) {
  std::mt19937 random(2217);
  for (int round = 0; round < 200; ++round) {
    Negotiation ends[2];
    for (auto& end : ends) {
      for (uint8_t option = 0; option < 8; ++option) {
        if (random() % 2) end.Allow(Side::Us, option);
        if (random() % 2) end.Allow(Side::Him, option);
      }
    }
    struct Message {
      int to;
      Verb verb;
      uint8_t option;
    };
    std::vector<Message> wire;
    for (int i = 0; i < 6; ++i) {
      const int from = static_cast<int>(random() % 2);
      const auto option = static_cast<uint8_t>(random() % 8);
      const Side side = random() % 2 ? Side::Us : Side::Him;
      if (const auto verb = ends[from].Ask(side, option)) wire.push_back({1 - from, *verb, option});
    }
    size_t delivered = 0;
    while (delivered < wire.size()) {
      ASSERT_LT(delivered, 1000u) << "the ends answer each other for ever";
      const Message m = wire[delivered++];
      if (const auto answer = ends[m.to].Receive(m.verb, m.option)) wire.push_back({1 - m.to, *answer, m.option});
    }
    for (uint8_t option = 0; option < 8; ++option) {
      EXPECT_EQ(ends[0].On(Side::Us, option), ends[1].On(Side::Him, option)) << "round " << round;
      EXPECT_EQ(ends[1].On(Side::Us, option), ends[0].On(Side::Him, option)) << "round " << round;
    }
    EXPECT_FALSE(ends[0].Awaiting());
    EXPECT_FALSE(ends[1].Awaiting());
  }
}

}  // namespace
}  // namespace korvalin::pc::telnet
