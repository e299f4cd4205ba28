// Resizing anchors: which controls move and grow when their window is
// resized, as shares of the window's change in size.
//
// A dialog reads them from its layout resource (type "AFX_DIALOG_LAYOUT",
// named like the dialog template), little-endian WORDs:
//
//   WORD version (0)
//   then per control, in the template's order (controls past the last
//   entry stay where they are):
//   WORD move x, WORD move y, WORD size x, WORD size y   (each 0 to 100)
//
// "move x 100" keeps the control at the same distance from the right edge;
// "size x 100" keeps its right edge at the same distance from it while its
// left edge stays; 50 shares the change half and half.
#pragma once

#include <vector>

#include "object.h"

class CMFCDynamicLayout {
 public:
  static constexpr int kNoRatio = 0;
  static constexpr int kFullRatio = 100;

  struct MoveSettings {
    int m_nXRatio = kNoRatio;
    int m_nYRatio = kNoRatio;
  };
  struct SizeSettings {
    int m_nXRatio = kNoRatio;
    int m_nYRatio = kNoRatio;
  };

  // Takes the host's client size now as the size the anchors start from.
  explicit CMFCDynamicLayout(HWND host);

  // The control's place now is its place at the start size.
  void AddItem(HWND control, MoveSettings move, SizeSettings size);
  bool IsEmpty() const { return m_items.empty(); }
  // Puts every control where the host's client size now wants it, all at
  // once, so nothing paints in between.
  void Adjust();
  // The smallest window size the host may be given: its size at the start.
  SIZE GetMinSize() const { return m_minSize; }

 private:
  struct Item {
    HWND control;
    RECT start;  // in the host's client coordinates
    MoveSettings move;
    SizeSettings size;
  };
  HWND m_host;
  SIZE m_startClient{};
  SIZE m_minSize{};
  std::vector<Item> m_items;
};
