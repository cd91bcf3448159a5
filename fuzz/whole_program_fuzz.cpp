// The whole program on the emulated PC, driven by the input: keys through the real key decoder,
// bytes and modem bits on the line (floods of them too), resizes of the user's terminal, time
// passing. Frames are drawn as the host draws them: when the screen changed, at most about one a
// frame interval. Every frame is replayed on a model terminal (libvterm) and must match video
// memory; a screen that did not change by its generation must not have changed at all; no control
// byte, from the line or anywhere, may reach the terminal except the renderer's own few sequences;
// and every run that ends ends with exit code 0.
#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/key_decoder.h"
#include "terminal/screen_renderer.h"
#include "support/system_run.h"

namespace {

using namespace korvalin;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

// Only what the renderer is meant to send: CSI with digits, ';' and '?' ending in H, C, D, m, J,
// h, l, r (the scroll region) or b (repeat); CR and LF, its own cursor moves (a CR or LF from the
// line is a glyph, and the cell comparison catches any other effect); printable ASCII; UTF-8 for
// code points from U+00A0 up. Anything else is a control that reached the terminal.
void CheckFrameBytes(std::string_view frame) {
  size_t i = 0;
  while (i < frame.size()) {
    const auto byte = static_cast<unsigned char>(frame[i]);
    if (byte == 0x1B) {
      if (i + 1 >= frame.size() || frame[i + 1] != '[') Finding("ESC without [");
      i += 2;
      while (i < frame.size() && ((frame[i] >= '0' && frame[i] <= '9') || frame[i] == ';' || frame[i] == '?')) ++i;
      if (i >= frame.size() || std::string_view("HCDmJhlrb").find(frame[i]) == std::string_view::npos) {
        Finding("a sequence the renderer does not send");
      }
      ++i;
    } else if (byte == '\r' || byte == '\n') {
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      Finding("a C0 control byte in a frame");
    } else if (byte < 0x80) {
      ++i;
    } else {
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
      if (length == 0 || i + length > frame.size()) Finding("bad UTF-8 in a frame");
      char32_t value = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(frame[i + k]);
        if ((next & 0xC0) != 0x80) Finding("bad UTF-8 in a frame");
        value = (value << 6) | (next & 0x3F);
      }
      if (value < 0xA0) Finding("a C1 control in a frame");
      i += length;
    }
  }
}

int OnBell(void*) { Finding("the terminal rang its bell from a frame"); }
int OnTermProp(VTermProp prop, VTermValue*, void*) {
  // The renderer shows and hides the cursor; nothing else (titles, modes) may change.
  if (prop != VTERM_PROP_CURSORVISIBLE) Finding("a frame changed a terminal property");
  return 1;
}

class ModelTerminal {
 public:
  ModelTerminal(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    Write("\x1b[?7l");  // as the host sets the user's terminal up: no line wrap
    // From here on only frames reach the model.
    callbacks_.bell = OnBell;
    callbacks_.settermprop = OnTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, nullptr);
  }
  ~ModelTerminal() { vterm_free(vt_); }
  ModelTerminal(const ModelTerminal&) = delete;
  ModelTerminal& operator=(const ModelTerminal&) = delete;

  void Resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  void Write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

class Harness {
 public:
  // As the host draws: at most about one frame a frame interval (two in any two intervals, so a
  // lone change after a quiet moment shows at once).
  static constexpr uint64_t kFrameIntervalNs = 16'000'000;

  Harness(test::RunOptions options, int rows, int columns)
      : run_(std::move(options)), terminal_(rows, columns), rows_(rows), columns_(columns) {
    renderer_.SetTerminalSize(rows, columns);
  }

  test::SystemRun& Run() { return run_; }

  // The host draws at once after a resize.
  void Resize(int rows, int columns, uint64_t nowNs) {
    rows_ = rows;
    columns_ = columns;
    terminal_.Resize(rows, columns);
    renderer_.SetTerminalSize(rows, columns);
    Draw(nowNs);
  }

  void Keys(std::string_view bytes, uint64_t nowNs) {
    std::vector<host::InputEvent> events;
    decoder_.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                  pc::HostTime{nowNs}, events);
    decoder_.Tick(pc::HostTime{nowNs}, events);
    Deliver(events);
  }
  void KeysTimeout(uint64_t nowNs) {
    std::vector<host::InputEvent> events;
    decoder_.Tick(pc::HostTime{nowNs}, events);
    Deliver(events);
  }

  // A frame when the screen changed and one is due. A screen whose generation did not move must
  // be byte for byte the one last drawn: the host skips it.
  void MaybeDraw(uint64_t nowNs) {
    if (!ScreenChanged()) {
      if (std::memcmp(drawnVideo_.data(), VideoBytes(), drawnVideo_.size()) != 0) {
        Finding("video memory changed and its generation did not");
      }
      return;
    }
    const uint64_t nextFrame = std::min(lastFrameNs_ + kFrameIntervalNs, frameBeforeNs_ + 2 * kFrameIntervalNs);
    if (everDrawn_ && nowNs < nextFrame) return;
    Draw(nowNs);
  }

  // One frame as the host draws it, replayed on the model and compared with video memory.
  void Draw(uint64_t nowNs) {
    pc::PcMachine& machine = *run_.machine;
    const int rows = machine.Config().rows;
    const pc::CursorState cursor = machine.Cursor();
    frame_.clear();
    renderer_.Frame(std::span<const uint8_t>(VideoBytes(), VideoSize()), rows,
                    host::CursorView{cursor.column, cursor.row, true}, frame_);
    CheckFrameBytes(frame_);
    terminal_.Write(frame_);
    frameBeforeNs_ = lastFrameNs_;
    lastFrameNs_ = nowNs;
    everDrawn_ = true;
    drawnGeneration_ = machine.Video().Generation();
    drawnCursor_ = cursor;
    drawnVideo_.assign(VideoBytes(), VideoBytes() + VideoSize());
    // A terminal with fewer rows shows a view: the status line on its last row, the rows above
    // following the cursor. Each terminal row is compared with the screen row it shows.
    const int visibleRows = std::min(rows, rows_);
    const int visibleColumns = std::min(host::kScreenColumns, columns_);
    int cursorTermRow = -1;
    for (int termRow = 0; termRow < visibleRows; ++termRow) {
      const int row = renderer_.ScreenRowAt(termRow);
      if (row < 0 || row >= rows) Finding("a terminal row shows no screen row");
      if (row == cursor.row) cursorTermRow = termRow;
      for (int column = 0; column < visibleColumns; ++column) {
        const uint8_t code = machine.Video().Character(row, column);
        const uint8_t attribute = machine.Video().Attribute(row, column);
        const VTermScreenCell cell = terminal_.Cell(termRow, column);
        const char32_t expected = host::Cp437ToUnicode(code);
        const char32_t shown = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
        if (shown != (expected == 0 ? U' ' : expected)) Finding("a cell shows another character");
        if (!VTERM_COLOR_IS_INDEXED(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.bg) ||
            cell.fg.indexed.idx != host::AnsiColour(attribute & 0x0F) ||
            cell.bg.indexed.idx != host::AnsiColour((attribute >> 4) & 0x07)) {
          Finding("a cell shows other colours");
        }
      }
    }
    if (cursorTermRow >= 0 && cursor.column >= 0 && cursor.column < visibleColumns) {
      const VTermPos pos = terminal_.Cursor();
      if (pos.row != cursorTermRow || pos.col != cursor.column) Finding("the cursor is elsewhere");
    }
  }

 private:
  const uint8_t* VideoBytes() const { return run_.machine->Video().Data(); }
  size_t VideoSize() const {
    return static_cast<size_t>(run_.machine->Config().rows) * pc::VideoMemory::kBytesPerRow;
  }
  bool ScreenChanged() const {
    const pc::CursorState cursor = run_.machine->Cursor();
    return !everDrawn_ || run_.machine->Video().Generation() != drawnGeneration_ ||
           cursor.column != drawnCursor_.column || cursor.row != drawnCursor_.row;
  }

  void Deliver(const std::vector<host::InputEvent>& events) {
    for (const host::InputEvent& event : events) {
      if (event.kind == host::InputEvent::Key) {
        run_.machine->Keyboard().Enqueue(event.key);
      } else if (event.kind == host::InputEvent::Pointer) {
        run_.machine->Mouse().HostPointer(event.pointer.column, event.pointer.row, event.pointer.buttons);
      }
    }
  }

  test::SystemRun run_;
  ModelTerminal terminal_;
  host::ScreenRenderer renderer_;
  host::KeyDecoder decoder_;
  int rows_;
  int columns_;
  std::string frame_;
  bool everDrawn_ = false;
  uint64_t lastFrameNs_ = 0;
  uint64_t frameBeforeNs_ = 0;
  uint64_t drawnGeneration_ = 0;
  pc::CursorState drawnCursor_;
  std::vector<uint8_t> drawnVideo_;
};

constexpr uint64_t kMs = 1'000'000;

// count copies of pattern.
std::string Repeated(const std::string& pattern, size_t count) {
  std::string bytes;
  bytes.reserve(pattern.size() * count);
  for (size_t n = 0; n < count; ++n) bytes += pattern;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::vector<std::string> kArgs[] = {
      {"-a300", "-i5"}, {"-a300", "-i0"}, {"-a300", "-i5", "-b57600", "-p8N1"}, {}, {"-a2f8", "-i3"}};
  test::RunOptions options;
  options.args = kArgs[data[0] % 5];
  options.loopback = false;
  options.rows = static_cast<uint8_t>(data[1] % 3 == 0 ? 25 : data[1] % 3 == 1 ? 43 : 50);
  Harness harness(options, 25 + data[1] % 30, 80);
  test::SystemRun& run = harness.Run();

  // The script: commands at increasing machine times.
  uint64_t t = 20 * kMs;
  size_t i = 2;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  auto take = [&](size_t most) {
    std::string bytes;
    for (size_t n = most; n > 0 && i < size; --n) bytes.push_back(static_cast<char>(next()));
    return bytes;
  };
  while (i < size) {
    const uint8_t op = next();
    switch (op % 6) {
      case 0: {  // bytes from the user's terminal
        std::string bytes = take(next() % 12);
        run.host.At(t, [&harness, bytes, t] { harness.Keys(bytes, t); });
        break;
      }
      case 1: {  // bytes on the line
        std::string bytes = take(next() % 24);
        run.host.At(t, [&run, bytes, t] { run.line.Queue(bytes, t); });
        break;
      }
      case 2: {  // modem inputs
        const uint8_t bits = next() & 0xF0;
        run.host.At(t, [&run, bits] { run.line.inputs = test::InputsOfMsr(bits); });
        break;
      }
      case 3: {  // the user's terminal changes size
        const int rows = 1 + next() % 60;
        const int columns = 1 + next() % 120;
        run.host.At(t, [&harness, rows, columns, t] { harness.Resize(rows, columns, t); });
        break;
      }
      case 4:  // time passes
        t += (next() % 64) * kMs;
        break;
      default: {
        // What a short input cannot say byte by byte: a flood on the line (up to 4 KiB at once,
        // far more than the program's buffer and the card's FIFO hold), or a key held down or
        // pasted (a pattern of up to 8 bytes from the user's terminal, up to 64 times).
        const uint8_t kind = next();
        const size_t count = 1 + next();
        std::string pattern = take(1 + next() % 8);
        if (pattern.empty()) break;
        if (kind % 2 == 0) {
          std::string bytes = Repeated(pattern, std::min<size_t>(count * 16, 4096) / pattern.size() + 1);
          run.host.At(t, [&run, bytes, t] { run.line.Queue(bytes, t); });
        } else {
          std::string bytes = Repeated(pattern, count / 4 + 1);
          run.host.At(t, [&harness, bytes, t] { harness.Keys(bytes, t); });
        }
        break;
      }
    }
    t += kMs;
    run.host.At(t, [&harness, t] { harness.KeysTimeout(t); });
    run.host.At(t, [&harness, t] { harness.MaybeDraw(t); });
  }
  run.host.Key(t + kMs, 0x2D00);  // Alt+X
  run.host.At(t + 200 * kMs, [&harness, t] { harness.Draw(t + 200 * kMs); });
  run.host.SetTimeLimit(t + 500 * kMs);
  int exitCode = 0;
  try {
    exitCode = run.Run();
  } catch (const test::ScriptExhausted&) {
    // The program waits for more (a prompt that Alt+X does not end): the script is over.
  }
  if (exitCode != 0) Finding("the program ended with an exit code other than 0");
  return 0;
}
