#include "support/test_line.h"

namespace korvalin::test {

void TestLine::Queue(uint8_t byte, uint64_t sinceNs) { received_.push_back(Pending{byte, sinceNs}); }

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

bool TestLine::PeekReceived(uint8_t& byte, pc::MachineTime& since) {
  if (received_.empty()) return false;
  byte = received_.front().byte;
  since = pc::MachineTime{received_.front().sinceNs};
  return true;
}

void TestLine::PopReceived() {
  if (!received_.empty()) received_.pop_front();
}

void TestLine::SetFormat(uint16_t divisor, uint8_t lineControl) {
  formats.push_back(Format{divisor, lineControl});
}

void TestLine::SetModemControl(uint8_t mcr) { modemControls.push_back(mcr); }

}  // namespace korvalin::test
