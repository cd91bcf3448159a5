#include "support/test_line.h"

namespace korvalin::test {

void TestLine::Queue(uint8_t byte, uint64_t sinceNs, pc::LineConditions conditions) {
  received_.push_back(Pending{byte, sinceNs, conditions});
}

void TestLine::Queue(std::string_view bytes, uint64_t sinceNs) {
  for (const char c : bytes) Queue(static_cast<uint8_t>(c), sinceNs);
}

std::vector<uint8_t> TestLine::SentBytes() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(sent.size());
  for (const Sent& s : sent) bytes.push_back(s.byte);
  return bytes;
}

void TestLine::Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) {
  sent.push_back(Sent{byte, start.ns, end.ns});
}

bool TestLine::NextReceived(pc::MachineTime& since) const {
  if (received_.empty() || Held()) return false;
  since = pc::MachineTime{received_.front().sinceNs};
  return true;
}

void TestLine::Deliver(pc::LineReceiver& receiver) {
  while (!received_.empty() && !Held() && receiver.CanReceive(pc::MachineTime{received_.front().sinceNs})) {
    const Pending next = received_.front();
    received_.pop_front();
    receiver.Receive(next.byte, pc::MachineTime{next.sinceNs}, next.conditions);
  }
}

std::string TakeAll(pc::SerialLine& line) {
  TakingReceiver receiver;
  line.Deliver(receiver);
  return receiver.bytes;
}

pc::ModemInputs InputsOfMsr(uint8_t msr) {
  pc::ModemInputs inputs;
  inputs.cts = (msr & 0x10) != 0;
  inputs.dsr = (msr & 0x20) != 0;
  inputs.ri = (msr & 0x40) != 0;
  inputs.dcd = (msr & 0x80) != 0;
  return inputs;
}

}  // namespace korvalin::test

namespace korvalin::pc {

void PrintTo(const LineFormat& format, std::ostream* out) {
  static const char* const kParity[] = {"none", "odd", "even", "mark", "space"};
  static const char* const kStop[] = {"1", "1.5", "2"};
  *out << format.rate << " bit/s, " << int{format.dataBits} << " data, parity "
       << kParity[static_cast<int>(format.parity)] << ", " << kStop[static_cast<int>(format.stopBits)]
       << " stop" << (format.breakOn ? ", break" : "") << ", bit " << format.bitNs << " ns, character "
       << format.characterNs << " ns";
}

void PrintTo(const ModemOutputs& outputs, std::ostream* out) {
  *out << "{DTR " << outputs.dtr << ", RTS " << outputs.rts << ", OUT1 " << outputs.out1 << ", OUT2 "
       << outputs.out2 << ", loop " << outputs.loop << "}";
}

void PrintTo(const ModemInputs& inputs, std::ostream* out) {
  *out << "{CTS " << inputs.cts << ", DSR " << inputs.dsr << ", RI " << inputs.ri << ", DCD " << inputs.dcd
       << "}";
}

void PrintTo(const LineConditions& conditions, std::ostream* out) {
  *out << "{break " << conditions.breakReceived << ", framing " << conditions.framingError << ", parity "
       << conditions.parityError << "}";
}

}  // namespace korvalin::pc
