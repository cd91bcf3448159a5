// Draws the emulated colour text screen into the user's terminal by difference: only cells that
// changed since the last frame are written, each with explicit colours, glyphs as UTF-8.
//
// When a band of full-width rows moved up between two frames (the terminal window or the hex
// panel scrolled), the terminal is made to scroll that band too: a scroll region over the band,
// one line feed at its bottom row per row, and only the rows that came in are drawn. The scroll
// is found by comparing the new cells with what the terminal shows, never from a hint. Rows that
// scroll in are unknown (terminals fill them with differing colours) and are drawn in full; runs
// of one cell are written once and repeated (REP).
//
// A terminal with fewer rows than the screen shows the status line (the screen's last row) on
// its last row and, above it, a window of the rows that follows the cursor's row; while a note
// covers the top row, the window is the rows between the note and the status line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvalin::host {

inline constexpr int kScreenColumns = 80;

// A PC colour 0..15 as an ANSI colour index 0..15 (red and blue trade places).
constexpr int AnsiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8); }

struct CursorView {
  int column = 0;  // 0-based
  int row = 0;
  bool visible = true;
};

// Text the host draws over what the screen shows, in terminal cells: code page 437 codes from
// column on, in one attribute, cut at the terminal's right edge.
struct OverlayText {
  int row = 0;
  int column = 0;
  std::string text;
  uint8_t attribute = 0x70;
};

class ScreenRenderer {
 public:
  // Colours of the note over the terminal's top row: bright white on red.
  static constexpr uint8_t kNoteAttribute = 0x4F;

  // The user's terminal in cells; the next frame clears it and draws every cell.
  void SetTerminalSize(int rows, int columns);
  void Invalidate() { fullRedraw_ = true; }

  // A one-line note drawn over the terminal's top row by the following frames; an empty text
  // takes it away, and the frame after that draws the screen's cells there again.
  void SetNote(std::string text) { note_ = std::move(text); }
  const std::string& Note() const { return note_; }

  // The host's own text over the screen (and over the note), drawn by the following frames until
  // it is set again; and, while overlayCursor.visible, the cursor at that terminal cell instead
  // of the screen's (a prompt of the host's). The screen's cursor is hidden under overlay text.
  void SetOverlay(std::vector<OverlayText> texts, CursorView overlayCursor = {0, 0, false}) {
    overlay_ = std::move(texts);
    overlayCursor_ = overlayCursor;
  }

  // Appends one frame for video memory cells (character, attribute; 80 a row; rows rows) to out.
  // Returns whether anything was appended.
  bool Frame(std::span<const uint8_t> cells, int rows, CursorView cursor, std::string& out);

  // What this terminal cannot show of a screen of the given rows (80 columns), in one line for
  // the user; empty when it shows everything.
  std::string HiddenText(int screenRows) const;

  int TerminalRows() const { return termRows_; }
  int TerminalColumns() const { return termColumns_; }
  // The screen row shown at the top of the window (0 unless the terminal has fewer rows), and the
  // terminal row that shows it (1 below a note, else 0).
  int FirstShownRow() const { return offset_; }
  int FirstWindowRow() const { return windowTop_; }
  // The screen row that the last frame showed on a terminal row (a row of the pointer).
  int ScreenRowAt(int termRow) const { return termRow >= 0 && termRow < viewRows_ ? ScreenRowOf(termRow) : termRow; }

 private:
  struct Scroll {
    int top = 0;     // terminal rows of the band, inclusive
    int bottom = 0;
    int shift = 0;   // rows it moves up
    long saving = 0;
  };

  void UpdateView(int rows, CursorView cursor);
  int ScreenRowOf(int termRow) const;  // the screen row a terminal row shows
  bool UnderOverlay(int termRow, int column) const;
  int TermRowOf(int screenRow) const;  // -1: not shown
  void BuildWanted(std::span<const uint8_t> cells);
  Scroll FindScroll() const;
  // A frame taken while the program was moving rows up: the rows it had not moved yet are
  // moved to catch up with the others, so that one scroll then brings all of them into place.
  bool CatchUpTornScroll(std::string& out);
  void ApplyScroll(const Scroll& scroll, std::string& out);
  // Makes rows top..bottom the terminal's scroll region, with the cursor on its bottom row.
  void ScrollRegionTo(int top, int bottom, std::string& out);
  // One line feed there: the region moves up a row, and a row the terminal fills its own way
  // comes in at the bottom.
  void LineFeedAtBottom(std::string& out);
  void DrawRow(int wantedRow, int termRow, std::string& out);
  void BeginDrawing(std::string& out);
  void MoveTo(int row, int column, std::string& out);
  void Colours(uint8_t attribute, std::string& out);

  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  static constexpr int kMostScrolls = 3;  // in one frame
  static constexpr int kColourUnknown = -1;
  static constexpr int kColourDefault = -2;

  int termRows_ = 25;
  int termColumns_ = 80;
  int screenRows_ = 0;
  int viewRows_ = 0;     // terminal rows that show the screen
  int viewColumns_ = 0;  // terminal columns that show the screen
  int offset_ = 0;       // screen row at the window's top, while the status line is pinned
  int windowTop_ = 0;    // terminal row of the window's top: 1 below a note
  bool fullRedraw_ = true;
  std::string note_;
  std::vector<OverlayText> overlay_;
  CursorView overlayCursor_{0, 0, false};
  std::vector<uint32_t> wanted_;  // what the terminal should show, per view cell: char | attr << 8
  std::vector<uint32_t> shown_;   // what it shows now
  std::vector<uint64_t> wantedHash_;  // per row of wanted_
  std::vector<uint64_t> shownHash_;   // per row of shown_, as it was when the frame began
  // Working space kept from frame to frame, so that finding scrolls allocates nothing.
  std::vector<std::pair<uint64_t, int>> shownAtScratch_;
  mutable std::vector<long> inPlaceScratch_, freshScratch_, shiftedScratch_;
  int cursorRow_ = -1;            // the terminal's cursor (-1: not known)
  int cursorColumn_ = -1;
  int cursorShown_ = -1;          // -1 not known, 0 hidden, 1 shown
  int foreground_ = kColourUnknown;  // the terminal's colours (ANSI index, or default/unknown)
  int background_ = kColourUnknown;
  int regionTop_ = -1;            // the terminal's scroll region (-1: not known)
  int regionBottom_ = -1;
  bool drawing_ = false;          // this frame has begun drawing (and hidden the cursor if need be)
  bool keepCursorShown_ = false;  // this frame leaves the cursor shown while it draws
};

// The text of the screen's rows up to the last one that is not blank, each row without its
// trailing blanks and with a line end: what stays in the user's shell after the program ends.
std::string ScreenText(std::span<const uint8_t> cells, int rows);

}  // namespace korvalin::host
