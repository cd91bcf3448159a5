#include "terminal/screen_renderer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "terminal/cp437.h"

namespace korvalin::host {

namespace {

void AppendNumber(std::string& out, int value) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

bool Blank(uint8_t code) { return code == 0x00 || code == 0x20 || code == 0xFF; }

constexpr uint32_t kUnknownAttribute = 0x100;

// Row hashes only steer the choice of a scroll: a collision costs bytes, never a wrong cell.
uint64_t RowHash(const uint32_t* row, int columns) {
  // Two cells a step in each of two independent chains.
  uint64_t first = 0x9E3779B97F4A7C15ULL;
  uint64_t second = 0xC2B2AE3D27D4EB4FULL;
  int column = 0;
  for (; column + 4 <= columns; column += 4) {
    uint64_t x, y;
    std::memcpy(&x, row + column, sizeof x);
    std::memcpy(&y, row + column + 2, sizeof y);
    first = (first ^ x) * 0xFF51AFD7ED558CCDULL;
    first ^= first >> 32;
    second = (second ^ y) * 0xC4CEB9FE1A85EC53ULL;
    second ^= second >> 32;
  }
  for (; column < columns; ++column) first = ((first ^ row[column]) * 0xFF51AFD7ED558CCDULL) ^ (first >> 32);
  return first ^ (second * 0x9E3779B97F4A7C15ULL);
}

// About the bytes a row costs drawn from nothing: a move to it, one per cell, a run of one cell
// at most 6, and a colour change wherever the attribute changes (and one at its start).
long FreshCost(const uint32_t* row, int columns) {
  long cost = 3;
  uint32_t attribute = kUnknownAttribute;
  for (int column = 0; column < columns;) {
    int run = 1;
    while (column + run < columns && row[column + run] == row[column]) ++run;
    cost += std::min(run, 6);
    if ((row[column] >> 8) != attribute) cost += 6;
    attribute = row[column] >> 8;
    column += run;
  }
  return cost;
}

}  // namespace

void ScreenRenderer::SetTerminalSize(int rows, int columns) {
  termRows_ = std::max(rows, 0);
  termColumns_ = std::max(columns, 0);
  fullRedraw_ = true;
}

std::string ScreenRenderer::HiddenText(int screenRows) const {
  const int shownRows = std::min(termRows_, screenRows);
  const int shownColumns = std::min(termColumns_, kScreenColumns);
  const int hiddenRows = screenRows - shownRows;
  if (hiddenRows <= 0 && shownColumns >= kScreenColumns) return "";
  std::string text = "Terminal " + std::to_string(termColumns_) + "x" + std::to_string(termRows_) + ", screen " +
                     std::to_string(kScreenColumns) + "x" + std::to_string(screenRows) + ": ";
  if (hiddenRows > 0) {
    text += std::to_string(hiddenRows) + (hiddenRows == 1 ? " row" : " rows");
    if (shownColumns < kScreenColumns) text += " and";
    text += ' ';
  }
  if (shownColumns < kScreenColumns) {
    text += "columns " + std::to_string(shownColumns + 1) + "-" + std::to_string(kScreenColumns) + " ";
  }
  text += "not shown";
  if (hiddenRows > 0 && shownRows > 1) text += "; the view follows the cursor";
  return text;
}

void ScreenRenderer::UpdateView(int rows, CursorView cursor) {
  viewRows_ = std::min(rows, termRows_);
  viewColumns_ = std::min(kScreenColumns, termColumns_);
  windowTop_ = 0;
  if (viewRows_ >= rows || viewRows_ < 2) {
    offset_ = 0;
    return;
  }
  // Terminal rows windowTop_ .. windowTop_+window-1 show screen rows offset_ .. offset_+window-1;
  // the last terminal row shows the status line. While a note covers the top row the window starts
  // below it, so that the cursor's row is never under the note. The window moves as little as
  // keeps the cursor's row in it.
  if (!note_.empty() && viewRows_ >= 3) windowTop_ = 1;
  const int window = viewRows_ - 1 - windowTop_;
  const int last = rows - 1 - window;
  if (offset_ < 0 || offset_ > last) offset_ = last;
  if (cursor.visible && cursor.row >= 0 && cursor.row < rows - 1) {
    if (cursor.row < offset_) offset_ = cursor.row;
    if (cursor.row >= offset_ + window) offset_ = cursor.row - window + 1;
  }
}

int ScreenRenderer::ScreenRowOf(int termRow) const {
  if (viewRows_ >= screenRows_) return termRow;
  if (termRow == viewRows_ - 1) return screenRows_ - 1;
  // The row under the note shows the note; the row above the window stands for it.
  return std::max(offset_ + termRow - windowTop_, 0);
}

int ScreenRenderer::TermRowOf(int screenRow) const {
  if (screenRow < 0 || screenRow >= screenRows_) return -1;
  if (viewRows_ >= screenRows_) return screenRow;
  if (screenRow == screenRows_ - 1) return viewRows_ - 1;
  const int row = screenRow - offset_ + windowTop_;
  return row >= windowTop_ && row < viewRows_ - 1 ? row : -1;
}

void ScreenRenderer::BuildWanted(std::span<const uint8_t> cells) {
  wanted_.resize(static_cast<size_t>(viewRows_) * viewColumns_);
  for (int row = 0; row < viewRows_; ++row) {
    const uint8_t* line = cells.data() + static_cast<size_t>(ScreenRowOf(row)) * kScreenColumns * 2;
    uint32_t* target = wanted_.data() + static_cast<size_t>(row) * viewColumns_;
    for (int column = 0; column < viewColumns_; ++column) {
      target[column] = line[column * 2] | static_cast<uint32_t>(line[column * 2 + 1]) << 8;
    }
  }
  if (!note_.empty() && viewRows_ > 0) {
    for (int column = 0; column < viewColumns_; ++column) {
      const uint8_t code = column < static_cast<int>(note_.size()) ? static_cast<uint8_t>(note_[column]) : ' ';
      wanted_[column] = code | static_cast<uint32_t>(kNoteAttribute) << 8;
    }
  }
  for (const OverlayText& overlay : overlay_) {
    if (overlay.row < 0 || overlay.row >= viewRows_) continue;
    uint32_t* target = wanted_.data() + static_cast<size_t>(overlay.row) * viewColumns_;
    for (size_t i = 0; i < overlay.text.size(); ++i) {
      const int column = overlay.column + static_cast<int>(i);
      if (column < 0) continue;
      if (column >= viewColumns_) break;
      target[column] = static_cast<uint8_t>(overlay.text[i]) | static_cast<uint32_t>(overlay.attribute) << 8;
    }
  }
  wantedHash_.resize(viewRows_);
  for (int row = 0; row < viewRows_; ++row) {
    wantedHash_[row] = RowHash(wanted_.data() + static_cast<size_t>(row) * viewColumns_, viewColumns_);
  }
}


ScreenRenderer::Scroll ScreenRenderer::FindScroll() const {
  Scroll best;
  const int rows = viewRows_;
  const int columns = viewColumns_;
  if (rows < 2 || columns == 0) return best;
  const std::vector<uint64_t>& wantedHash = wantedHash_;
  const std::vector<uint64_t>& shownHash = shownHash_;
  std::vector<long>& inPlace = inPlaceScratch_;  // prefix sums
  std::vector<long>& fresh = freshScratch_;
  inPlace.assign(rows + 1, 0);
  fresh.assign(rows + 1, 0);
  int changed = 0;
  for (int row = 0; row < rows; ++row) {
    long cost = 0;
    if (wantedHash[row] != shownHash[row]) {
      const uint32_t* want = wanted_.data() + static_cast<size_t>(row) * columns;
      const uint32_t* have = shown_.data() + static_cast<size_t>(row) * columns;
      for (int column = 0; column < columns; ++column) cost += want[column] != have[column];
      if (cost > 0) ++changed;
    }
    inPlace[row + 1] = inPlace[row] + cost;
  }
  if (changed < 2) return best;
  for (int row = 0; row < rows; ++row) {
    fresh[row + 1] = fresh[row] + FreshCost(wanted_.data() + static_cast<size_t>(row) * columns, columns);
  }

  std::vector<long>& shifted = shiftedScratch_;
  shifted.assign(rows + 1, 0);
  for (int shift = 1; shift < rows; ++shift) {
    // Rows that the shift would bring into place unchanged, where they differ where they are.
    bool useful = false;
    for (int row = 0; row + shift < rows; ++row) {
      const bool same = wantedHash[row] == shownHash[row + shift];
      useful = useful || (same && inPlace[row + 1] != inPlace[row]);
      shifted[row + 1] = shifted[row] + (same ? 0 : columns);
    }
    if (!useful) continue;
    // saving(top, bottom) = gain(bottom) - loss(top) - overhead, where the rows top..bottom-shift
    // are the ones that stay in the band: for each bottom the best top is the one with the
    // smallest loss so far. The band that is the terminal's scroll region already costs less.
    auto gain = [&](int bottom) {
      return inPlace[bottom + 1] - shifted[bottom - shift + 1] - fresh[bottom + 1] + fresh[bottom - shift + 1];
    };
    auto loss = [&](int top) { return inPlace[top] - shifted[top]; };
    int bestTop = 0;
    for (int bottom = shift; bottom < rows; ++bottom) {
      const int top = bottom - shift;
      if (loss(top) < loss(bestTop)) bestTop = top;
      const long saving = gain(bottom) - loss(bestTop) - shift - 20;
      if (saving > best.saving) best = Scroll{bestTop, bottom, shift, saving};
    }
    if (regionTop_ >= 0 && regionBottom_ - regionTop_ >= shift && regionBottom_ < rows) {
      const long saving = gain(regionBottom_) - loss(regionTop_) - shift - 6;
      if (saving > best.saving) best = Scroll{regionTop_, regionBottom_, shift, saving};
    }
  }
  return best;
}

void ScreenRenderer::ScrollRegionTo(int top, int bottom, std::string& out) {
  BeginDrawing(out);
  if (regionTop_ != top || regionBottom_ != bottom) {
    out += "\x1b[";
    AppendNumber(out, top + 1);
    out += ';';
    AppendNumber(out, bottom + 1);
    out += 'r';
    regionTop_ = top;
    regionBottom_ = bottom;
    cursorRow_ = cursorColumn_ = -1;  // most terminals put the cursor home; not all
  }
  if (cursorRow_ != bottom) MoveTo(bottom, 0, out);
}

void ScreenRenderer::LineFeedAtBottom(std::string& out) {
  // Beyond the screen's 80 columns the terminal keeps its own blank: rows that come in there
  // get the default background whatever the terminal fills them with.
  if (termColumns_ > kScreenColumns && background_ != kColourDefault) {
    out += "\x1b[49m";
    background_ = kColourDefault;
  }
  out += '\n';
  const size_t columns = static_cast<size_t>(viewColumns_);
  uint32_t* band = shown_.data() + static_cast<size_t>(regionTop_) * columns;
  const size_t height = static_cast<size_t>(regionBottom_ - regionTop_ + 1);
  std::copy(band + columns, band + height * columns, band);
  std::fill(band + (height - 1) * columns, band + height * columns, kUnknown);
}

bool ScreenRenderer::CatchUpTornScroll(std::string& out) {
  // Rows the terminal shows once, by their hash, and the rows of the new frame found among them
  // further down. A frame taken while the program moved the window's rows up has two runs: the
  // upper rows moved on by some shift, the lower ones by one more.
  const int rows = viewRows_;
  const int columns = viewColumns_;
  if (rows < 4 || columns == 0) return false;
  // (hash, row) of the rows the terminal shows, sorted by hash; a hash shown twice gives no clue
  // where a row came from (row -1).
  std::vector<std::pair<uint64_t, int>>& shownAt = shownAtScratch_;
  shownAt.clear();
  for (int row = 0; row < rows; ++row) {
    if (shown_[static_cast<size_t>(row) * columns] != kUnknown) shownAt.emplace_back(shownHash_[row], row);
  }
  std::sort(shownAt.begin(), shownAt.end());
  for (size_t i = 1; i < shownAt.size(); ++i) {
    if (shownAt[i].first == shownAt[i - 1].first) shownAt[i].second = shownAt[i - 1].second = -1;
  }
  // Where the terminal shows the row with this hash, once (-1: nowhere, or more than once).
  auto shownRow = [&shownAt](uint64_t hash) {
    const auto it = std::lower_bound(shownAt.begin(), shownAt.end(), std::make_pair(hash, -1),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != shownAt.end() && it->first == hash ? it->second : -1;
  };
  int upperEnd = -1, upperShift = 0, upperCount = 0;  // the run being followed
  for (int row = 0; row < rows; ++row) {
    const int at = shownRow(wantedHash_[row]);
    if (at <= row) continue;
    const int shift = at - row;
    if (upperCount > 0 && shift > upperShift && upperCount >= 2) {
      // Does a second run of this shift follow? Then let the lower rows catch up first.
      int lowerCount = 0, lowerEnd = row;
      for (int next = row; next < rows; ++next) {
        const int found = shownRow(wantedHash_[next]);
        if (found <= next) continue;
        if (found - next != shift) break;
        ++lowerCount;
        lowerEnd = next;
      }
      const int top = upperEnd + upperShift + 1;
      const int bottom = lowerEnd + shift;
      const int step = shift - upperShift;
      if (lowerCount < 2 || bottom - top < step || bottom >= rows) return false;
      ScrollRegionTo(top, bottom, out);
      for (int i = 0; i < step; ++i) LineFeedAtBottom(out);
      for (int r = top; r <= bottom; ++r) {
        shownHash_[r] = RowHash(shown_.data() + static_cast<size_t>(r) * columns, columns);
      }
      return true;
    }
    if (upperCount > 0 && shift == upperShift) {
      ++upperCount;
      upperEnd = row;
    } else {
      upperShift = shift;
      upperCount = 1;
      upperEnd = row;
    }
  }
  return false;
}

void ScreenRenderer::ApplyScroll(const Scroll& scroll, std::string& out) {
  const int columns = viewColumns_;
  // A row that stays in the band and only goes on from what it shows (a line that grew) is
  // brought up to date where it is now, where the cursor usually is; the scroll then carries it
  // up. Other rows wait for the end of the frame: a further scroll may bring them into place.
  for (int row = scroll.top; row + scroll.shift <= scroll.bottom; ++row) {
    if (wanted_[static_cast<size_t>(row) * columns] == shown_[static_cast<size_t>(row + scroll.shift) * columns]) {
      DrawRow(row, row + scroll.shift, out);
    }
  }

  ScrollRegionTo(scroll.top, scroll.bottom, out);
  for (int step = 0; step < scroll.shift; ++step) {
    LineFeedAtBottom(out);
    DrawRow(scroll.bottom - scroll.shift + 1 + step, scroll.bottom, out);
  }
}

void ScreenRenderer::BeginDrawing(std::string& out) {
  if (drawing_) return;
  drawing_ = true;
  if (keepCursorShown_) return;
  if (cursorShown_ != 0) out += "\x1b[?25l";  // no cursor jumping about while drawing
  cursorShown_ = 0;
}

void ScreenRenderer::DrawRow(int wantedRow, int termRow, std::string& out) {
  const uint32_t* want = wanted_.data() + static_cast<size_t>(wantedRow) * viewColumns_;
  uint32_t* have = shown_.data() + static_cast<size_t>(termRow) * viewColumns_;
  if (std::equal(want, want + viewColumns_, have)) return;
  int column = 0;
  while (column < viewColumns_) {
    if (have[column] == want[column]) {
      ++column;
      continue;
    }
    // A run of one cell, up to the last of it that the terminal does not show yet.
    int run = 1;
    while (column + run < viewColumns_ && want[column + run] == want[column]) ++run;
    while (run > 1 && have[column + run - 1] == want[column + run - 1]) --run;

    BeginDrawing(out);
    MoveTo(termRow, column, out);
    const uint8_t code = static_cast<uint8_t>(want[column] & 0xFF);
    Colours(static_cast<uint8_t>(want[column] >> 8), out);
    const std::string_view glyph = Cp437Utf8(code);
    out += glyph;
    const int repeat = run - 1;
    const size_t repeatCost = repeat >= 100 ? 6 : repeat >= 10 ? 5 : 4;
    if (repeat > 0 && repeatCost < static_cast<size_t>(repeat) * glyph.size()) {
      out += "\x1b[";
      AppendNumber(out, repeat);
      out += 'b';
      cursorColumn_ = -1;  // a terminal without REP would not have moved: place it again next time
    } else {
      for (int i = 0; i < repeat; ++i) out += glyph;
      cursorColumn_ = column + run;
    }
    std::fill(have + column, have + column + run, want[column]);
    column += run;
    if (cursorColumn_ >= termColumns_) cursorColumn_ = -1;  // at the right edge: place it again
  }
}

void ScreenRenderer::MoveTo(int row, int column, std::string& out) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  const int lastRow = regionBottom_ >= 0 ? regionBottom_ : termRows_ - 1;
  if (cursorRow_ >= 0 && row == cursorRow_ + 1 && cursorRow_ != lastRow && cursorRow_ < termRows_ - 1) {
    out += '\n';  // down one row, same column; never at a row where it would scroll
    cursorRow_ = row;
    if (column == cursorColumn_) return;
  }
  if (row == cursorRow_) {
    if (column == 0) {
      out += '\r';
    } else if (cursorColumn_ >= 0 && column > cursorColumn_) {
      out += "\x1b[";
      if (column - cursorColumn_ > 1) AppendNumber(out, column - cursorColumn_);
      out += 'C';
    } else if (cursorColumn_ >= 0 && cursorColumn_ - column < column) {
      out += "\x1b[";
      if (cursorColumn_ - column > 1) AppendNumber(out, cursorColumn_ - column);
      out += 'D';
    } else {
      out += "\r\x1b[";
      if (column > 1) AppendNumber(out, column);
      out += 'C';
    }
  } else {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    if (column > 0) {
      out += ';';
      AppendNumber(out, column + 1);
    }
    out += 'H';
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenRenderer::Colours(uint8_t attribute, std::string& out) {
  // Bits 0-3 foreground, 4-6 background; the blink bit is not shown.
  int fg = AnsiColour(attribute & 0x0F);
  int bg = AnsiColour((attribute >> 4) & 0x07);
  bool setFg = fg != foreground_;
  bool setBg = bg != background_;
  if (!setFg && !setBg) return;
  out += "\x1b[";
  if (setFg) AppendNumber(out, fg < 8 ? 30 + fg : 90 + fg - 8);
  if (setFg && setBg) out += ';';
  if (setBg) AppendNumber(out, 40 + bg);
  out += 'm';
  foreground_ = fg;
  background_ = bg;
}

bool ScreenRenderer::Frame(std::span<const uint8_t> cells, int rows, CursorView cursor, std::string& out) {
  const size_t start = out.size();
  rows = std::clamp(rows, 0, static_cast<int>(cells.size() / (kScreenColumns * 2)));
  if (rows != screenRows_) {
    screenRows_ = rows;
    fullRedraw_ = true;
  }
  UpdateView(rows, cursor);
  drawing_ = false;
  if (fullRedraw_) {
    fullRedraw_ = false;
    shown_.assign(static_cast<size_t>(viewRows_) * viewColumns_, kUnknown);
    shownHash_.assign(viewRows_, RowHash(shown_.data(), viewColumns_));
    out += "\x1b[0m\x1b[r\x1b[2J";
    // A full redraw follows a resize or a terminal taken over again after a stop, when anything may
    // have changed there: nothing of what the terminal showed is known any more, the cursor's
    // visibility included.
    cursorRow_ = cursorColumn_ = -1;
    cursorShown_ = -1;
    foreground_ = background_ = kColourDefault;
    regionTop_ = 0;
    regionBottom_ = termRows_ - 1;
  }
  BuildWanted(cells);
  int cursorRow = cursor.column >= 0 && cursor.column < viewColumns_ ? TermRowOf(cursor.row) : -1;
  bool showCursor = cursor.visible && cursorRow >= 0 && !(cursorRow == 0 && !note_.empty()) &&
                    !UnderOverlay(cursorRow, cursor.column);
  if (overlayCursor_.visible) {
    cursorRow = overlayCursor_.row;
    cursor.column = overlayCursor_.column;
    showCursor = cursorRow >= 0 && cursorRow < viewRows_ && cursor.column >= 0 && cursor.column < viewColumns_;
  }
  // A cursor that is shown before and after the frame stays shown while it is drawn: the frame goes
  // out in one write, which a terminal takes whole, and a stream's frame mostly goes on from
  // where the cursor is anyway.
  keepCursorShown_ = showCursor && cursorShown_ == 1;

  // A frame can hold more than one scroll: the window and the hex panel, or a scroll the program
  // had only half done when the last frame was taken and the next one after it.
  CatchUpTornScroll(out);
  for (int pass = 0; pass < kMostScrolls; ++pass) {
    const Scroll scroll = FindScroll();
    if (scroll.saving <= 0) break;
    ApplyScroll(scroll, out);
    for (int row = 0; row < viewRows_; ++row) {
      shownHash_[row] = RowHash(shown_.data() + static_cast<size_t>(row) * viewColumns_, viewColumns_);
    }
  }
  for (int row = 0; row < viewRows_; ++row) DrawRow(row, row, out);
  shownHash_ = wantedHash_;  // the terminal now shows every wanted row

  if (showCursor) {
    MoveTo(cursorRow, cursor.column, out);
    if (cursorShown_ != 1) out += "\x1b[?25h";
    cursorShown_ = 1;
  } else if (cursorShown_ != 0) {
    out += "\x1b[?25l";
    cursorShown_ = 0;
  }
  return out.size() != start;
}

bool ScreenRenderer::UnderOverlay(int termRow, int column) const {
  for (const OverlayText& overlay : overlay_) {
    if (overlay.row == termRow && column >= overlay.column &&
        column < overlay.column + static_cast<int>(overlay.text.size())) {
      return true;
    }
  }
  return false;
}

std::string ScreenText(std::span<const uint8_t> cells, int rows) {
  rows = std::clamp(rows, 0, static_cast<int>(cells.size() / (kScreenColumns * 2)));
  std::vector<std::string> lines;
  size_t used = 0;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells.data() + static_cast<size_t>(row) * kScreenColumns * 2;
    int length = kScreenColumns;
    while (length > 0 && Blank(line[(length - 1) * 2])) --length;
    std::string text;
    for (int column = 0; column < length; ++column) {
      text += Blank(line[column * 2]) ? std::string_view(" ") : Cp437Utf8(line[column * 2]);
    }
    lines.push_back(std::move(text));
    if (length > 0) used = lines.size();
  }
  std::string out;
  for (size_t i = 0; i < used; ++i) {
    out += lines[i];
    out += '\n';
  }
  return out;
}

}  // namespace korvalin::host
