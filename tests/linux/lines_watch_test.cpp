// What the window title tells of the card's modem lines and of what a line does not carry.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulated/uart.h"
#include "linux/lines/device_line.h"
#include "linux/lines/line_watch.h"
#include "linux/lines/pty_line.h"
#include "linux/window_title.h"
#include "lines/loopback_line.h"
#include "lines_support.h"
#include "support/machine_times.h"
#include "support/test_line.h"

namespace korvalin::host {

void PrintTo(const LineWatch::Signals& s, std::ostream* out) { *out << "\"" << SignalsText(s) << "\""; }

namespace {

using Signals = LineWatch::Signals;

constexpr uint64_t kSettle = LineWatch::kSettleNs;
const pc::LineFormat k8N1 = pc::Uart::DecodeLineFormat(12, 0x03);  // 9600
const pc::LineFormat k7E1 = pc::Uart::DecodeLineFormat(12, 0x1A);
const pc::LineFormat k8E1 = pc::Uart::DecodeLineFormat(12, 0x1B);

pc::LineFormat WithBreak(pc::LineFormat format) {
  format.breakOn = true;
  return format;
}

// A watch on a test line, with the machine time kept by the test.
class Watched {
 public:
  Watched() {
    auto inner = std::make_unique<test::TestLine>();
    line = inner.get();
    watch = std::make_unique<LineWatch>(std::move(inner));
  }
  void Outputs(pc::ModemOutputs outputs) { watch->SetModemOutputs(outputs, AtNs(t)); }
  void Format(const pc::LineFormat& format) { watch->SetFormat(format, AtNs(t)); }
  // A byte as the program sends it per byte: RTS on, the byte, RTS off once it has gone (the
  // program notices a little later).
  void SendPerByte(uint64_t characterNs) {
    Outputs({.dtr = true, .rts = true});
    watch->Transmit('a', AtNs(t + 10), AtNs(t + 10 + characterNs));
    t += 10 + characterNs + 2'000'000;
    Outputs({.dtr = true});
  }
  void ServiceAt(uint64_t ns) {
    t = ns;
    watch->Service(AtNs(t));
  }

  test::TestLine* line;
  std::unique_ptr<LineWatch> watch;
  uint64_t t = 1'000'000;
};

TEST(LineWatchSignals, BytesSentPerByteNeverShowButRtsHeldOnDoes) {
  Watched w;
  const uint64_t c = k8N1.characterNs;
  w.Format(k8N1);
  w.Outputs({.dtr = true});
  for (int i = 0; i < 20; ++i) {
    w.SendPerByte(c);
    w.ServiceAt(w.t + kSettle / 3);
    EXPECT_EQ(w.watch->ShownSignals(), Signals{}) << "byte " << i;
  }

  // A long send: RTS stays on while bytes follow one another, for many times the settle time.
  w.Outputs({.dtr = true, .rts = true});
  for (int i = 0; i < 3000; ++i) {
    w.watch->Transmit('b', AtNs(w.t), AtNs(w.t + c));
    w.ServiceAt(w.t + c);
  }
  EXPECT_EQ(w.watch->ShownSignals(), Signals{}) << "RTS on while sending is sending per byte";

  // Nothing sent while RTS stays on: told once it has held, and the watch asks to be back then.
  const uint64_t idle = w.t;
  w.ServiceAt(idle + kSettle - 1);
  EXPECT_EQ(w.watch->ShownSignals(), Signals{});
  EXPECT_EQ(w.watch->NextEvent(), AtNs(idle + kSettle));
  w.ServiceAt(idle + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), (Signals{.rtsOn = true}));
  EXPECT_EQ(w.watch->NextEvent(), pc::kMachineNever);
}

TEST(LineWatchSignals, DtrOffAndRtsOffWhileSendingAreTold) {
  Watched w;
  w.Format(k8N1);
  EXPECT_EQ(w.watch->ShownSignals(), Signals{}) << "nothing before the program sets the modem lines";
  w.ServiceAt(w.t + 2 * kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), Signals{});

  w.Outputs({});  // DTR dropped
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), (Signals{.dtrOff = true}));

  // RTS kept off while a byte goes out; RTS off alone says nothing until then.
  w.Outputs({.dtr = true});
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), Signals{});
  w.watch->Transmit('a', AtNs(w.t), AtNs(w.t + k8N1.characterNs));
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), (Signals{.rtsOff = true}));
  // A brief return to RTS on around a byte does not flicker the title.
  w.SendPerByte(k8N1.characterNs);
  w.watch->Transmit('a', AtNs(w.t), AtNs(w.t + k8N1.characterNs));  // and off again
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), (Signals{.rtsOff = true}));
}

TEST(LineWatchSignals, ModemInputsOnlyWhereTheLineHasModemLines) {
  Watched w;
  w.Format(k8N1);
  w.line->inputs = {.cts = true, .dcd = true};
  w.ServiceAt(w.t + kSettle);
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), (Signals{.inputs = {.cts = true, .dcd = true}}));

  // A blink of RI shorter than the settle time never shows.
  w.line->inputs.ri = true;
  w.ServiceAt(w.t + kSettle / 2);
  w.line->inputs.ri = false;
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), (Signals{.inputs = {.cts = true, .dcd = true}}));

  w.line->carriage = pc::LineCarriage{.modemLines = false, .held = k8N1};
  w.ServiceAt(w.t + 1);
  w.ServiceAt(w.t + kSettle);
  EXPECT_EQ(w.watch->ShownSignals(), Signals{}) << "a line without modem lines has no inputs to show";
}

// What a line does not carry is said once, as the program first asks for it.
TEST(LineWatchRefusals, SaidOnceAsTheProgramAsks) {
  struct Step {
    const char* what;
    std::function<void(Watched&)> act;
    const char* refusals;
  };
  const std::vector<Step> device = {
      {"starts 7E1 on a device holding 8N1", [](Watched& w) { w.Format(k7E1); }, "line holds 8N1, not 7E1"},
      {"8N1", [](Watched& w) { w.Format(k8N1); }, ""},
      {"a break", [](Watched& w) { w.Format(WithBreak(k8N1)); }, "no break"},
      {"its end", [](Watched& w) { w.Format(k8N1); }, "no break"},
      {"another", [](Watched& w) { w.Format(WithBreak(k8N1)), w.Format(k8N1); }, "no break"},
      {"DTR on", [](Watched& w) { w.Outputs({.dtr = true}); }, "no break"},
      {"DTR dropped", [](Watched& w) { w.Outputs({}); }, "no break; no modem lines"},
      {"7E1 again", [](Watched& w) { w.Format(k7E1); }, "line holds 8N1, not 7E1; no break; no modem lines"},
  };
  Watched wired;
  wired.line->carriage = pc::LineCarriage{.breaks = false, .modemLines = false, .held = k8N1};
  for (const Step& step : device) {
    step.act(wired);
    EXPECT_EQ(wired.watch->Refusals(), step.refusals) << step.what;
  }

  // No wire (a pty, TCP): the frame the program starts with, and DTR off from the start, say
  // nothing; RTS held on does, once it has held.
  const std::vector<Step> noWire = {
      {"starts 7E1, DTR off", [](Watched& w) { w.Format(k7E1), w.Outputs({}); }, ""},
      {"8N1", [](Watched& w) { w.Format(k8N1); }, ""},
      {"7E1 again", [](Watched& w) { w.Format(k7E1); }, ""},
      {"8E1", [](Watched& w) { w.Format(k8E1); }, "line holds 8N1, not 8E1"},
      {"bytes per byte", [](Watched& w) { w.SendPerByte(k8E1.characterNs), w.ServiceAt(w.t + 2 * kSettle); },
       "line holds 8N1, not 8E1"},
      {"RTS held on", [](Watched& w) { w.Outputs({.rts = true}), w.ServiceAt(w.t + kSettle); },
       "line holds 8N1, not 8E1; no modem lines"},
  };
  Watched p;
  p.line->carriage = pc::LineCarriage{.wire = false, .breaks = false, .modemLines = false, .held = k8N1};
  for (const Step& step : noWire) {
    step.act(p);
    EXPECT_EQ(p.watch->Refusals(), step.refusals) << step.what;
  }

  // A rate: off by more than the tolerance.
  Watched r;
  r.line->carriage = pc::LineCarriage{.held = k8N1};
  r.line->carriage->held.rate = 9700;  // 1% off
  r.Format(k8N1);
  EXPECT_EQ(r.watch->Refusals(), "");
  r.Format(pc::Uart::DecodeLineFormat(8, 0x03));  // 14400
  EXPECT_EQ(r.watch->Refusals(), "line holds 9700 bit/s, not 14400");
  r.Format(pc::Uart::DecodeLineFormat(8, 0x1A));
  EXPECT_EQ(r.watch->Refusals(), "line holds 9700 bit/s 8N1, not 14400 7E1");

  // Nothing attached: nothing said.
  Watched n;
  n.line->carriage = pc::LineCarriage{.told = false, .breaks = false, .modemLines = false, .held = k8N1};
  n.Format(k7E1);
  n.Outputs({.dtr = true});
  n.Format(WithBreak(k7E1));
  n.Outputs({});
  n.ServiceAt(n.t + kSettle);
  EXPECT_EQ(n.watch->Refusals(), "");
}

TEST(LineWatchRefusals, FrameNames) {
  EXPECT_EQ(FrameName(pc::Uart::DecodeLineFormat(1, 0x03)), "8N1");
  EXPECT_EQ(FrameName(pc::Uart::DecodeLineFormat(1, 0x1A)), "7E1");
  EXPECT_EQ(FrameName(pc::Uart::DecodeLineFormat(1, 0x0B)), "8O1");
  EXPECT_EQ(FrameName(pc::Uart::DecodeLineFormat(1, 0x2F)), "8M2");
  EXPECT_EQ(FrameName(pc::Uart::DecodeLineFormat(1, 0x39)), "6S1");
  EXPECT_EQ(FrameName(pc::Uart::DecodeLineFormat(1, 0x04)), "5N1.5");
}

// A pty's slave as the device: it holds 8 data bits without parity, has no modem lines and no
// break. A device has a wire, so even the frame the program starts with is told, and each refusal
// once, however often it is asked again.
TEST(LineWatchRefusals, WhatAPtyAsTheDeviceRefusesIsSaidOnce) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::string error;
  std::unique_ptr<DeviceLine> device = DeviceLine::Open(pty.SlavePath(), nullptr, error);
  ASSERT_NE(device, nullptr) << error;
  LineWatch watch(std::move(device));
  uint64_t t = 0;
  for (int round = 0; round < 3; ++round) {
    watch.SetFormat(k7E1, AtNs(t));
    watch.SetModemOutputs({.dtr = true, .out2 = true}, AtNs(t));
    EXPECT_EQ(watch.Refusals(), round == 0 ? "line holds 8N1, not 7E1" : "line holds 8N1, not 7E1; no break; no modem lines");
    watch.SetFormat(WithBreak(k7E1), AtNs(t += 1000));
    watch.SetFormat(k7E1, AtNs(t += 250'000'000));
    watch.SetModemOutputs({.out2 = true}, AtNs(t));
    EXPECT_EQ(watch.Refusals(), "line holds 8N1, not 7E1; no break; no modem lines");
  }
  watch.SetFormat(k8N1, AtNs(t));
  EXPECT_EQ(watch.Refusals(), "no break; no modem lines");
  const pc::LineCarriage carriage = watch.Carriage(k8E1);
  EXPECT_FALSE(carriage.breaks);
  EXPECT_FALSE(carriage.modemLines);
  EXPECT_TRUE(carriage.wire);
}

// A pty made for another program: no wire, so the frame the program starts with is no concern.
TEST(LineWatchRefusals, APtyLineTellsOnlyAFrameAskedForLater) {
  std::string error;
  std::unique_ptr<PtyLine> pty = PtyLine::Open("", nullptr, error);
  ASSERT_NE(pty, nullptr) << error;
  LineWatch watch(std::move(pty));
  watch.SetFormat(k7E1, AtNs(0));
  watch.SetModemOutputs({.dtr = true}, AtNs(0));
  EXPECT_EQ(watch.Refusals(), "");
  watch.SetFormat(pc::Uart::DecodeLineFormat(1, 0x1F), AtNs(1));  // 115200 8E2
  EXPECT_EQ(watch.Refusals(), "line holds 8N2, not 8E2") << "the stop bits are in the slave's settings";
  watch.SetFormat(WithBreak(k7E1), AtNs(2));
  EXPECT_EQ(watch.Refusals(), "no break");
}

TEST(WindowTitleSignals, Texts) {
  struct Case {
    Signals signals;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{.dtrOff = true}, "DTR off"},
      {{.rtsOn = true}, "RTS on"},
      {{.dtrOff = true, .rtsOff = true}, "DTR off, RTS off"},
      {{.inputs = {.dsr = true, .dcd = true}}, "DSR DCD on"},
      {{.rtsOn = true, .inputs = {.cts = true, .dsr = true, .ri = true, .dcd = true}}, "RTS on, CTS DSR DCD RI on"},
  };
  for (const Case& c : cases) EXPECT_EQ(SignalsText(c.signals), c.text);
  EXPECT_EQ(WindowTitle("/dev/ttyUSB0", LineState::Connected, "DTR off, CTS on", "no break"),
            "korvalin: /dev/ttyUSB0 connected, DTR off, CTS on - no break");
}

// The loopback plug behind the watch: the title follows once a change has held, and writes the
// title only when it would change.
TEST(WindowTitleSignals, TheTitleFollowsTheWatch) {
  LineWatch watch(std::make_unique<pc::LoopbackLine>());
  std::vector<std::string> titles;
  WindowTitleTimer timer(watch, "loopback", nullptr, nullptr,
                         [&](const std::string& title) { titles.push_back(title); }, &watch);
  uint64_t t = 0;
  const auto hostTurn = [&](uint64_t at) {
    t = at;
    watch.Service(AtNs(t));
    if (timer.Due() <= pc::HostTime{t}) timer.Run(pc::HostTime{t});
  };
  watch.SetFormat(k8N1, AtNs(t));
  watch.SetModemOutputs({.dtr = true, .out2 = true}, AtNs(t));
  hostTurn(t + 1);
  EXPECT_EQ(timer.Due(), pc::kHostNever) << "nothing settled yet";
  hostTurn(t + kSettle);
  watch.SetModemOutputs({.out2 = true}, AtNs(t));
  hostTurn(t + kSettle);
  EXPECT_EQ(titles, (std::vector<std::string>{"korvalin: loopback, loopback plug",
                                              "korvalin: loopback, loopback plug, DSR DCD on",
                                              "korvalin: loopback, loopback plug, DTR off"}));
}

}  // namespace
}  // namespace korvalin::host
