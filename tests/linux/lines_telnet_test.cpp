// The Telnet lines (telnet:HOST:PORT, rfc2217:HOST:PORT) against a server played by the test on a
// loopback listener: what the server reads is decoded into events ("WILL COM-PORT-OPTION",
// "SET-BAUDRATE 9600", "d 61" for a data byte), and it answers as each test tells it.
#include <netinet/tcp.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lines/telnet_codec.h"
#include "linux/lines/line_factory.h"
#include "linux/lines/line_watch.h"
#include "linux/lines/telnet_line.h"
#include "lines_support.h"

namespace korvalin::host {
namespace {

namespace telnet = pc::telnet;
using test::LineService;
using test::Listener;
using Events = std::vector<std::string>;

const pc::LineFormat k9600_7E1 = pc::Uart::DecodeLineFormat(12, 0x1A);
const pc::LineFormat k115200_8N1 = pc::Uart::DecodeLineFormat(1, 0x03);

std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

// The server's side of the connection.
class FakeServer final : public telnet::Decoder::Handler {
 public:
  // The value to answer a Com Port Control command with (nothing: no answer); by default the value
  // asked for.
  using Answering = std::function<std::optional<uint32_t>(const telnet::ComPortCommand&)>;

  explicit FakeServer(int fd) : fd_(fd) {
    const int on = 1;  // each answer goes at once, as a server's would
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  // Reads and decodes what has arrived, answering the commands.
  void Read() {
    std::string raw;
    test::ReadAvailable(fd_, raw);
    wire += raw;
    decoder_.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()), *this);
  }
  // The events since the last call.
  Events TakeEvents() { return std::exchange(events, {}); }

  void Write(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::WriteAll(fd_, bytes.data(), bytes.size()));
  }
  void WriteVerbs(std::initializer_list<std::pair<telnet::Verb, uint8_t>> verbs) {
    std::vector<uint8_t> out;
    for (const auto& [verb, option] : verbs) telnet::AppendVerb(out, verb, option);
    Write(out);
  }
  void WriteComPort(telnet::ComPortCode code, uint32_t value = 0) {
    std::vector<uint8_t> out;
    telnet::AppendComPort(out, {.code = code, .fromServer = true, .value = value});
    Write(out);
  }
  void WriteData(const std::string& text) {
    std::vector<uint8_t> out;
    for (char c : text) telnet::AppendData(out, static_cast<uint8_t>(c));
    Write(out);
  }
  // Agrees to everything the line asks for at the start.
  void Agree(bool comPort = true) {
    WriteVerbs({{telnet::Verb::Will, telnet::kBinary},
                {telnet::Verb::Do, telnet::kBinary},
                {telnet::Verb::Will, telnet::kSuppressGoAhead},
                {telnet::Verb::Do, telnet::kSuppressGoAhead}});
    if (comPort) WriteVerbs({{telnet::Verb::Do, telnet::kComPort}});
  }

  Answering answering = [](const telnet::ComPortCommand& c) { return c.value; };
  Events events;
  std::string data;  // the data bytes, decoded
  std::string wire;  // everything, as it came

 private:
  void Data(uint8_t byte) override {
    events.push_back("d " + Hex(byte));
    data += static_cast<char>(byte);
  }
  void Negotiation(telnet::Verb verb, uint8_t option) override { events.push_back(telnet::VerbName(verb, option)); }
  void Subnegotiation(uint8_t option, std::span<const uint8_t> body) override {
    const auto command = option == telnet::kComPort ? telnet::ParseComPort(body) : std::nullopt;
    if (!command) {
      events.push_back("subnegotiation " + std::to_string(option));
      return;
    }
    events.push_back(telnet::ComPortName(*command));
    if (const auto value = answering(*command)) WriteComPort(command->code, *value);
  }

  int fd_;
  telnet::Decoder decoder_;
};

const Events kAskedAtStart = {"DO BINARY", "WILL BINARY", "DO SUPPRESS-GO-AHEAD", "WILL SUPPRESS-GO-AHEAD",
                              "WILL COM-PORT-OPTION"};

// The settings at the start of a connection, for 9600 7E1 with DTR on and RTS off.
const Events kSettings7E1 = {"SET-LINESTATE-MASK 1c",  "SET-MODEMSTATE-MASK ff", "SET-CONTROL no flow control",
                             "SET-BAUDRATE 9600",      "SET-DATASIZE 7",         "SET-PARITY even",
                             "SET-STOPSIZE 1",         "SET-CONTROL break off",  "SET-CONTROL DTR on",
                             "SET-CONTROL RTS off"};

Events Joined(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Events DataEvents(const std::string& data) {
  Events events;
  for (char c : data) events.push_back("d " + Hex(static_cast<uint8_t>(c)));
  return events;
}

// A Telnet line behind a LineWatch (as the host has it), connected to a fake server.
class TelnetLineTest : public testing::Test {
 protected:
  void Open(const std::string& kind = "rfc2217", pc::TraceLog* trace = nullptr) {
    // A new server each time.
    server_.reset();
    service_.reset();
    watch_.reset();
    listener_ = std::make_unique<Listener>();
    ASSERT_TRUE(listener_->Ok());
    std::string error;
    std::unique_ptr<pc::SerialLine> line = OpenLine(listener_->Spec(kind), trace, error);
    ASSERT_NE(line, nullptr) << error;
    telnet_ = dynamic_cast<TelnetLine*>(line.get());
    ASSERT_NE(telnet_, nullptr);
    watch_ = std::make_unique<LineWatch>(std::move(line));
    service_ = std::make_unique<LineService>(*watch_);
    Accept();
  }
  void Accept() {
    ASSERT_TRUE(service_->Until([&] { return listener_->TryAccept(); }));
    server_ = std::make_unique<FakeServer>(listener_->Peer());
  }
  // Services the line, the server reading all along, until done().
  bool Until(const std::function<bool()>& done) {
    return service_->Until([&] {
      server_->Read();
      return done();
    });
  }
  // Services the line a number of rounds, the server reading all along.
  void Rounds(int count) {
    for (int i = 0; i < count; ++i) {
      service_->Once(0);
      server_->Read();
    }
  }
  // Everything the server has written so far has been read by the line: a marker byte after it
  // has reached the card (the bytes before it are dropped).
  void Sync() {
    server_->WriteData("#");
    std::string got;
    ASSERT_TRUE(Until([&] {
      got += service_->Take();
      return got.find('#') != std::string::npos;
    }));
  }
  // The server has read events (counting only the events since the last TakeEvents).
  bool Read(size_t count) {
    return Until([&] { return server_->events.size() >= count; });
  }
  // Opens, has the server agree, with the card at 9600 7E1, DTR on and RTS off; the settings are
  // taken off the server's events.
  void OpenAgreed() {
    Open();
    if (HasFatalFailure()) return;
    watch_->SetFormat(k9600_7E1, service_->Now());
    watch_->SetModemOutputs({.dtr = true}, service_->Now());
    server_->Agree();
    ASSERT_TRUE(Read(kAskedAtStart.size() + kSettings7E1.size()));
    ASSERT_EQ(server_->TakeEvents(), Joined(kAskedAtStart, kSettings7E1));
    ASSERT_TRUE(Until([&] { return telnet_->NegotiationOver(); }));
  }
  pc::MachineTime Now() const { return service_->Now(); }

  std::unique_ptr<Listener> listener_;
  TelnetLine* telnet_ = nullptr;
  std::unique_ptr<LineWatch> watch_;
  std::unique_ptr<LineService> service_;
  std::unique_ptr<FakeServer> server_;
};

TEST_F(TelnetLineTest, SettingsGoToThePortBeforeAnyByteAtStartAndOnReconnect) {
  Open();
  // The card is set up and sends before the server has said anything: the bytes wait.
  watch_->SetFormat(k9600_7E1, Now());
  watch_->SetModemOutputs({.dtr = true}, Now());
  service_->Send("early");
  ASSERT_TRUE(Read(kAskedAtStart.size()));
  Rounds(20);
  EXPECT_EQ(server_->TakeEvents(), kAskedAtStart) << "nothing but the requests before the answers";
  EXPECT_EQ(watch_->State(), pc::LineState::Connected);

  server_->Agree();
  const Events expected = Joined(kSettings7E1, DataEvents("early"));
  ASSERT_TRUE(Read(expected.size()));
  EXPECT_EQ(server_->TakeEvents(), expected);
  EXPECT_TRUE(telnet_->PortSettingsAgreed());

  // The server goes; what is sent meanwhile goes nowhere; the title says reconnecting.
  listener_->DropPeer();
  ASSERT_TRUE(service_->Until([&] { return watch_->State() == pc::LineState::Reconnecting; }));
  service_->Send("lost");
  service_->SetStep(50'000'000);
  Accept();
  ASSERT_TRUE(service_->Until([&] { return watch_->State() == pc::LineState::Connected; }));
  service_->SetStep(1'000'000);
  service_->Send("again");
  ASSERT_TRUE(Read(kAskedAtStart.size()));
  Rounds(20);
  EXPECT_EQ(server_->TakeEvents(), kAskedAtStart);
  server_->Agree();
  const Events again = Joined(kSettings7E1, DataEvents("again"));
  ASSERT_TRUE(Read(again.size()));
  EXPECT_EQ(server_->TakeEvents(), again) << "the same settings again, before the first byte";
}

TEST_F(TelnetLineTest, EachChangeBecomesItsCommandInItsPlaceAmongTheBytes) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  struct Step {
    std::function<void()> act;
    Events events;
  };
  const pc::LineFormat breakOn = pc::Uart::DecodeLineFormat(12, 0x1A | 0x40);
  const Step steps[] = {
      {[&] { service_->Send("a"); }, {"d 61"}},
      {[&] { watch_->SetModemOutputs({.dtr = true, .rts = true}, Now()); }, {"SET-CONTROL RTS on"}},
      {[&] { service_->Send("b"); }, {"d 62"}},
      {[&] { watch_->SetModemOutputs({.dtr = true}, Now()); }, {"SET-CONTROL RTS off"}},
      {[&] { watch_->SetModemOutputs({.dtr = true, .out2 = true}, Now()); }, {}},  // OUT2 is no modem line
      {[&] { watch_->SetModemOutputs({.rts = true}, Now()); }, {"SET-CONTROL DTR off", "SET-CONTROL RTS on"}},
      {[&] { watch_->SetFormat(k9600_7E1, Now()); }, {}},  // the same again: nothing
      {[&] { watch_->SetFormat(breakOn, Now()); }, {"SET-CONTROL break on"}},
      {[&] { watch_->SetFormat(k9600_7E1, Now()); }, {"SET-CONTROL break off"}},
      {[&] { watch_->SetFormat(k115200_8N1, Now()); },
       {"SET-BAUDRATE 115200", "SET-DATASIZE 8", "SET-PARITY none"}},
      {[&] { watch_->SetFormat(pc::Uart::DecodeLineFormat(1, 0x2F), Now()); },  // 8M2
       {"SET-PARITY mark", "SET-STOPSIZE 2"}},
      {[&] { watch_->SetFormat(pc::Uart::DecodeLineFormat(3, 0x3C), Now()); },  // 38400 5S1.5
       {"SET-BAUDRATE 38400", "SET-DATASIZE 5", "SET-PARITY space", "SET-STOPSIZE 1.5"}},
      {[&] { watch_->SetFormat(pc::Uart::DecodeLineFormat(3, 0x0C), Now()); },  // 5O1.5
       {"SET-PARITY odd"}},
  };
  for (const Step& step : steps) {
    step.act();
    service_->Send("|");
    const Events expected = Joined(step.events, {"d 7c"});
    ASSERT_TRUE(Read(expected.size()));
    EXPECT_EQ(server_->TakeEvents(), expected);
  }
}

TEST_F(TelnetLineTest, TheServersAnswersAreWhatTheTitleSays) {
  struct Case {
    const char* name;
    FakeServer::Answering answering;
    std::function<void(LineWatch&, pc::MachineTime)> act;
    std::string refusals;
  };
  const auto asAsked = [](const telnet::ComPortCommand& c) -> std::optional<uint32_t> { return c.value; };
  const Case cases[] = {
      {"all taken", asAsked, nullptr, ""},
      {"8N1 held",
       [](const telnet::ComPortCommand& c) -> std::optional<uint32_t> {
         if (c.code == telnet::ComPortCode::SetDatasize) return 8;
         if (c.code == telnet::ComPortCode::SetParity) return 1;
         return c.value;
       },
       nullptr, "line holds 8N1, not 7E1"},
      {"another rate",
       [](const telnet::ComPortCommand& c) -> std::optional<uint32_t> {
         return c.code == telnet::ComPortCode::SetBaudrate ? 19200 : c.value;
       },
       nullptr, "line holds 19200 bit/s, not 9600"},
      {"a rate within the tolerance", 
       [](const telnet::ComPortCommand& c) -> std::optional<uint32_t> {
         return c.code == telnet::ComPortCode::SetBaudrate ? 9615 : c.value;
       },
       nullptr, ""},
      {"no answers at all say nothing", [](const telnet::ComPortCommand&) { return std::nullopt; },
       [](LineWatch& w, pc::MachineTime now) { w.SetFormat(pc::Uart::DecodeLineFormat(12, 0x5A), now); }, ""},
      {"break refused",
       [](const telnet::ComPortCommand& c) -> std::optional<uint32_t> {
         return c.code == telnet::ComPortCode::SetControl && c.value == telnet::control::kBreakOn
                    ? telnet::control::kBreakOff
                    : c.value;
       },
       [](LineWatch& w, pc::MachineTime now) { w.SetFormat(pc::Uart::DecodeLineFormat(12, 0x5A), now); },
       "no break"},
      {"DTR refused",
       [](const telnet::ComPortCommand& c) -> std::optional<uint32_t> {
         return c.code == telnet::ComPortCode::SetControl && c.value == telnet::control::kDtrOff
                    ? telnet::control::kDtrOn
                    : c.value;
       },
       [](LineWatch& w, pc::MachineTime now) { w.SetModemOutputs({}, now); }, "no modem lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    ASSERT_FALSE(HasFatalFailure());
    server_->answering = c.answering;
    watch_->SetFormat(k9600_7E1, Now());
    watch_->SetModemOutputs({.dtr = true}, Now());
    server_->Agree();
    ASSERT_TRUE(Read(kAskedAtStart.size() + kSettings7E1.size()));
    if (c.act) {
      c.act(*watch_, Now());
      ASSERT_TRUE(Read(kAskedAtStart.size() + kSettings7E1.size() + 1));
    }
    Sync();
    EXPECT_EQ(watch_->Refusals(), c.refusals);
  }
}

TEST_F(TelnetLineTest, AnAnswerToAnEarlierRequestIsNotTakenForTheLatest) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  // The server answers only when told; 7E1 then 8N1 asked at once.
  std::vector<telnet::ComPortCommand> asked;
  server_->answering = [&](const telnet::ComPortCommand& c) -> std::optional<uint32_t> {
    asked.push_back(c);
    return std::nullopt;
  };
  watch_->SetFormat(k115200_8N1, Now());
  watch_->SetFormat(k9600_7E1, Now());
  ASSERT_TRUE(Read(6));
  ASSERT_EQ(asked.size(), 6u);
  // The first three answered: the port is said to hold 7E1 only once its own answers come.
  for (size_t i = 0; i < 3; ++i) server_->WriteComPort(asked[i].code, asked[i].value);
  Sync();
  EXPECT_EQ(watch_->Refusals(), "");
  // The last three answered differently: that is what the port holds.
  server_->WriteComPort(telnet::ComPortCode::SetBaudrate, 9600);
  server_->WriteComPort(telnet::ComPortCode::SetDatasize, 8);
  server_->WriteComPort(telnet::ComPortCode::SetParity, 3);
  ASSERT_TRUE(Until([&] { return !watch_->Refusals().empty(); }));
  EXPECT_EQ(watch_->Refusals(), "line holds 8E1, not 7E1");
}

TEST_F(TelnetLineTest, NotificationsGiveModemInputsBreaksAndErrors) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  const std::pair<uint8_t, pc::ModemInputs> modem[] = {
      {0xB0, {.cts = true, .dsr = true, .dcd = true}},
      {0x40 | 0x04, {.ri = true}},
      {0x11, {.cts = true}},
      {0x00, {}},
  };
  for (const auto& [bits, expected] : modem) {
    server_->WriteComPort(telnet::ComPortCode::NotifyModemstate, bits);
    const pc::ModemInputs inputs = expected;  // a copy the lambda can take (no binding in clang 14)
    ASSERT_TRUE(Until([&] { return watch_->Inputs() == inputs; })) << Hex(bits);
  }

  server_->WriteData("a");
  server_->WriteComPort(telnet::ComPortCode::NotifyLinestate, telnet::linestate::kBreak | telnet::linestate::kFramingError);
  server_->WriteData("b");
  server_->WriteComPort(telnet::ComPortCode::NotifyLinestate, telnet::linestate::kFramingError);
  server_->WriteData("cd");
  server_->WriteComPort(telnet::ComPortCode::NotifyLinestate, telnet::linestate::kParityError);
  server_->WriteComPort(telnet::ComPortCode::NotifyLinestate, 0x01);  // data ready: nothing
  server_->WriteData("ef");
  test::TakingReceiver taken;
  ASSERT_TRUE(Until([&] {
    watch_->Deliver(taken);
    return taken.bytes.size() >= 7;
  }));
  EXPECT_EQ(taken.bytes, std::string("a\0bcdef", 7));
  const std::vector<pc::LineConditions> conditions = {
      {}, {.breakReceived = true}, {}, {.framingError = true}, {}, {.parityError = true}, {}};
  EXPECT_EQ(taken.conditions, conditions);
}

TEST_F(TelnetLineTest, SuspendHoldsEverythingTowardsTheServerUntilResume) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  server_->WriteComPort(telnet::ComPortCode::FlowcontrolSuspend);
  ASSERT_TRUE(Until([&] { return telnet_->Suspended(); }));
  service_->Send("wait");
  watch_->SetModemOutputs({.dtr = true, .rts = true}, Now());
  service_->Send("!");
  Rounds(50);
  EXPECT_EQ(server_->TakeEvents(), Events{});
  EXPECT_GT(watch_->QueuedForTransmit(), 0u);

  server_->WriteComPort(telnet::ComPortCode::FlowcontrolResume);
  const Events expected = Joined(Joined(DataEvents("wait"), {"SET-CONTROL RTS on"}), DataEvents("!"));
  ASSERT_TRUE(Read(expected.size()));
  EXPECT_EQ(server_->TakeEvents(), expected);

  // A suspension that lasts: what is sent meanwhile is held up to the queue's bound, then dropped,
  // and the settings changed meanwhile go once there is room.
  server_->WriteComPort(telnet::ComPortCode::FlowcontrolSuspend);
  ASSERT_TRUE(Until([&] { return telnet_->Suspended(); }));
  const std::string lots = test::Pattern(StreamLine::kTransmitCapacity + 1000, 3);
  for (int i = 0; i < 2; ++i) {
    service_->Send(lots);
    watch_->SetModemOutputs({.dtr = true, .rts = i == 0 ? false : true}, Now());
    watch_->SetModemOutputs({.dtr = true}, Now());
    Rounds(5);
    EXPECT_LE(watch_->QueuedForTransmit(), StreamLine::kTransmitCapacity + 1) << i;
  }
  EXPECT_GT(watch_->DroppedForTransmit(), 0u);
  server_->WriteComPort(telnet::ComPortCode::FlowcontrolResume);
  ASSERT_TRUE(Until([&] { return watch_->QueuedForTransmit() == 0; }));
  service_->Send("end");
  ASSERT_TRUE(Until([&] { return server_->data.size() >= 3 && server_->data.substr(server_->data.size() - 3) == "end"; }));
  const Events events = server_->TakeEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "SET-CONTROL RTS off"), 1) << "RTS is back off, once";
  EXPECT_EQ(std::count(events.begin(), events.end(), "SET-CONTROL RTS on"), 0);
}

TEST_F(TelnetLineTest, AServerThatRefusesThePortsSettingsGetsPlainTelnet) {
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> answer;
  };
  const Case cases[] = {
      {"refused", [](FakeServer& s) {
         s.Agree(false);
         s.WriteVerbs({{telnet::Verb::Dont, telnet::kComPort}});
       }},
      {"refused with WONT", [](FakeServer& s) {
         s.Agree(false);
         s.WriteVerbs({{telnet::Verb::Wont, telnet::kComPort}});
       }},
      {"never answered", [](FakeServer&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    ASSERT_FALSE(HasFatalFailure());
    watch_->SetFormat(k9600_7E1, Now());
    service_->Send("hi\xff");
    c.answer(*server_);
    service_->SetStep(100'000'000);  // the wait for answers passes in a few rounds
    ASSERT_TRUE(Until([&] { return server_->data.size() >= 3; }));
    EXPECT_EQ(server_->data, "hi\xff");
    EXPECT_FALSE(telnet_->PortSettingsAgreed());
    EXPECT_EQ(watch_->Refusals(), "settings do not reach the port");
    EXPECT_EQ(watch_->Inputs(), pc::ModemInputs{});
    // Later settings stay here; the bytes flow.
    server_->TakeEvents();
    watch_->SetFormat(pc::Uart::DecodeLineFormat(1, 0x1B), Now());  // 8E1
    service_->Send("x");
    ASSERT_TRUE(Read(1));
    Rounds(5);
    EXPECT_EQ(server_->TakeEvents(), DataEvents("x"));
    EXPECT_EQ(watch_->Refusals(), "line holds 8N1, not 8E1; settings do not reach the port")
        << "bytes only, as on a TCP line";
  }
}

TEST_F(TelnetLineTest, ThePlainTelnetLineAsksNoPortSettingsAndRefusesThem) {
  Open("telnet");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(telnet_->LineKind(), TelnetLine::Kind::Telnet);
  const Events asked(kAskedAtStart.begin(), kAskedAtStart.end() - 1);
  ASSERT_TRUE(Read(asked.size()));
  Rounds(5);
  EXPECT_EQ(server_->TakeEvents(), asked);
  server_->Agree();  // DO COM-PORT-OPTION among the rest
  server_->WriteVerbs({{telnet::Verb::Do, 24}, {telnet::Verb::Will, 1}});
  const Events refused = {"WONT COM-PORT-OPTION", "WONT option 24", "DONT ECHO"};
  ASSERT_TRUE(Read(refused.size()));
  EXPECT_EQ(server_->TakeEvents(), refused);
  watch_->SetFormat(k9600_7E1, Now());
  watch_->SetModemOutputs({.dtr = true, .rts = true}, Now());
  service_->Send("ok");
  ASSERT_TRUE(Read(2));
  Rounds(5);
  EXPECT_EQ(server_->TakeEvents(), DataEvents("ok"));
  EXPECT_EQ(watch_->Refusals(), "") << "bytes only, as a TCP line: nothing to say of the first frame";
  EXPECT_FALSE(telnet_->PortSettingsAgreed());
}

TEST_F(TelnetLineTest, EveryByteValuePassesBothWays) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  const std::string all = test::Pattern(256) + "\xff\xff\r\n\r";
  const size_t from = server_->wire.size();
  service_->Send(all);
  ASSERT_TRUE(Until([&] { return server_->data.size() >= all.size(); }));
  EXPECT_EQ(server_->data, all);
  EXPECT_EQ(server_->wire.size() - from, all.size() + 3);
  size_t doubled = 0;
  for (size_t i = from; i + 1 < server_->wire.size(); ++i) {
    if (server_->wire.compare(i, 2, "\xff\xff") == 0) ++doubled, ++i;
  }
  EXPECT_EQ(doubled, 3u) << "each 0xFF doubled on the wire, nothing else";

  // From the server, with each IAC IAC split across writes, and commands between the bytes.
  std::string ours;
  for (char c : all) {
    if (static_cast<uint8_t>(c) == telnet::kIac) {
      server_->Write({telnet::kIac});
      service_->Once(0);
      server_->Write({telnet::kIac, telnet::kIac, 241});  // the byte, then a NOP
    } else {
      server_->WriteData(std::string(1, c));
    }
  }
  ASSERT_TRUE(Until([&] {
    ours += service_->Take();
    return ours.size() >= all.size();
  }));
  EXPECT_EQ(ours, all);
}

TEST_F(TelnetLineTest, WithoutBinaryACarriageReturnIsFollowedByNul) {
  Open();
  ASSERT_FALSE(HasFatalFailure());
  server_->WriteVerbs({{telnet::Verb::Dont, telnet::kBinary},
                       {telnet::Verb::Wont, telnet::kBinary},
                       {telnet::Verb::Will, telnet::kSuppressGoAhead},
                       {telnet::Verb::Do, telnet::kSuppressGoAhead},
                       {telnet::Verb::Do, telnet::kComPort}});
  service_->Send("a\rb\r\n");
  ASSERT_TRUE(Until([&] { return server_->data.size() >= 7; }));
  EXPECT_EQ(server_->data, std::string("a\r\0b\r\0\n", 7)) << "each CR with its NUL: what follows is not known";
  server_->Write({'x', '\r', 0, 'y', '\r', '\n', '\r'});
  server_->Write({0, 0});
  std::string ours;
  ASSERT_TRUE(Until([&] {
    ours += service_->Take();
    return ours.size() >= 7;
  }));
  EXPECT_EQ(ours, std::string("x\ry\r\n\r\0", 7)) << "the NUL after a CR dropped, also across reads";
}

TEST_F(TelnetLineTest, AFloodFromTheServerIsHeldAndLosesNothing) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  // Every byte value, 0xFF doubled, with a modem note every 1000 bytes.
  test::ExpectFloodHeldAndDelivered(*telnet_, listener_->Peer(), 16 << 20, SIZE_MAX, [](const std::string& flood) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < flood.size(); ++i) {
      if (i % 1000 == 999) {
        telnet::AppendComPort(out, {.code = telnet::ComPortCode::NotifyModemstate, .fromServer = true,
                                    .value = static_cast<uint32_t>(i & 0xF0)});
      }
      telnet::AppendData(out, static_cast<uint8_t>(flood[i]));
    }
    return std::string(out.begin(), out.end());
  });
}

TEST_F(TelnetLineTest, AServerThatAsksWithoutEverReadingCostsBoundedMemory) {
  OpenAgreed();
  ASSERT_FALSE(HasFatalFailure());
  // Requests that each get a refusal, written as fast as the line takes them; nothing is read.
  std::vector<uint8_t> asks;
  for (int i = 0; i < 4096; ++i) telnet::AppendVerb(asks, telnet::Verb::Do, 99);
  uint64_t written = 0;
  test::StallWatch watch;
  while (written < (8u << 20) && watch.Moving(written)) {
    const ssize_t n = write(listener_->Peer(), asks.data(), asks.size());
    if (n > 0) written += static_cast<uint64_t>(n);
    service_->Once(0);
    ASSERT_LE(watch_->QueuedForTransmit(), StreamLine::kTransmitCapacity + 3);
  }
  EXPECT_GE(written, 8u << 20);
}

TEST_F(TelnetLineTest, TheTraceSaysEachOptionAndCommandInWords) {
  test::ScratchDir dir;
  pc::TraceLog trace;
  std::string error;
  ASSERT_TRUE(trace.Open(dir.File("trace"), error)) << error;
  Open("rfc2217", &trace);
  ASSERT_FALSE(HasFatalFailure());
  watch_->SetFormat(k9600_7E1, Now());
  server_->Agree();
  ASSERT_TRUE(Read(kAskedAtStart.size() + 8));
  server_->WriteComPort(telnet::ComPortCode::NotifyModemstate, 0x30);
  ASSERT_TRUE(Until([&] { return watch_->Inputs().cts; }));
  Rounds(5);
  trace.Flush();
  ASSERT_TRUE(trace.File().WaitWritten(10'000'000'000));
  std::ifstream in(dir.File("trace"));
  std::stringstream text;
  text << in.rdbuf();
  for (const char* line : {"sent WILL COM-PORT-OPTION\n", "received DO COM-PORT-OPTION\n", "sent SET-BAUDRATE 9600\n",
                           "received SET-BAUDRATE 9600\n", "sent SET-PARITY even\n", "received SET-PARITY even\n",
                           "received NOTIFY-MODEMSTATE 30 (CTS DSR)\n"}) {
    EXPECT_NE(text.str().find(line), std::string::npos) << line << " in:\n" << text.str();
  }
}

}  // namespace
}  // namespace korvalin::host
