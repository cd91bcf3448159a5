#include "linux/lines/mapped_line.h"

#include <cstring>

namespace korvalin::host {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kBs = 0x08;
constexpr uint8_t kDel = 0x7F;

struct Rule {
  const char* name;
  uint8_t from;
  ByteMap::Out out;
};

constexpr Rule kRules[] = {
    {"crlf", kCr, {1, {kLf, 0}}},       {"crcrlf", kCr, {2, {kCr, kLf}}}, {"igncr", kCr, {0, {0, 0}}},
    {"lfcr", kLf, {1, {kCr, 0}}},       {"lfcrlf", kLf, {2, {kCr, kLf}}}, {"ignlf", kLf, {0, {0, 0}}},
    {"bsdel", kBs, {1, {kDel, 0}}},     {"delbs", kDel, {1, {kBs, 0}}},
};

// Names of the other terminal's hex forms: every byte already shows as its own glyph here.
constexpr const char* kHexForms[] = {"spchex", "tabhex", "crhex", "lfhex", "8bithex", "nrmhex"};

}  // namespace

ByteMap::ByteMap() {
  for (unsigned i = 0; i < 256; ++i) table_[i] = Out{1, {static_cast<uint8_t>(i), 0}};
}

bool ByteMap::Identity() const {
  for (unsigned i = 0; i < 256; ++i) {
    if (table_[i].count != 1 || table_[i].bytes[0] != i) return false;
  }
  return true;
}

bool ParseByteMap(std::string_view list, ByteMap& map, std::string& error) {
  ByteMap result;
  const char* setBy[256] = {};
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    const Rule* rule = nullptr;
    for (const Rule& r : kRules) {
      if (name == r.name) rule = &r;
    }
    if (rule == nullptr) {
      for (const char* hex : kHexForms) {
        if (name == hex) {
          error = std::string(name) + " is not offered: every byte already shows as its glyph (Alt+D shows values)";
          return false;
        }
      }
      error = "unknown map '" + std::string(name) +
              "' (crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, bsdel, delbs)";
      return false;
    }
    if (setBy[rule->from] != nullptr && std::strcmp(setBy[rule->from], rule->name) != 0) {
      error = std::string(setBy[rule->from]) + " and " + rule->name + " both change the same byte";
      return false;
    }
    setBy[rule->from] = rule->name;
    result.Set(rule->from, rule->out);
  }
  map = result;
  return true;
}

void MappedLine::Transmit(uint8_t byte, pc::MachineTime start, pc::MachineTime end) {
  const ByteMap::Out& out = sent_[byte];
  for (uint8_t i = 0; i < out.count; ++i) inner_->Transmit(out.bytes[i], start, end);
}

bool MappedLine::NextReceived(pc::MachineTime& since) const {
  if (pending_.empty()) return inner_->NextReceived(since);
  since = pending_.front().since;
  return true;
}

void MappedLine::Deliver(pc::LineReceiver& receiver) {
  // What is left of the last byte's mapped form goes first.
  while (!pending_.empty() && receiver.CanReceive(pending_.front().since)) {
    const Pending next = pending_.front();
    pending_.pop_front();
    receiver.Receive(next.byte, next.since, next.conditions);
  }
  if (!pending_.empty()) return;

  // Between the line and the receiver: a byte of the line is taken only while nothing of the one
  // before waits, so the line's own holding stays where it is. Its mapped form goes in at the time
  // of the byte; the receiver lets the second of two in only once the first has landed.
  struct Mapping final : pc::LineReceiver {
    MappedLine& line;
    pc::LineReceiver& receiver;
    Mapping(MappedLine& l, pc::LineReceiver& r) : line(l), receiver(r) {}
    bool CanReceive(pc::MachineTime since) const override {
      return line.pending_.empty() && receiver.CanReceive(since);
    }
    void Receive(uint8_t byte, pc::MachineTime since, pc::LineConditions conditions) override {
      const ByteMap::Out& out = line.received_[byte];
      for (uint8_t i = 0; i < out.count; ++i) {
        const pc::LineConditions carried = i == 0 ? conditions : pc::LineConditions{};
        if (line.pending_.empty() && receiver.CanReceive(since)) {
          receiver.Receive(out.bytes[i], since, carried);
        } else {
          line.pending_.push_back({out.bytes[i], since, carried});
        }
      }
    }
  } mapping(*this, receiver);
  inner_->Deliver(mapping);
}

}  // namespace korvalin::host
