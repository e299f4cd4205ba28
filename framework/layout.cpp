/*
 * Moves and stretches anchored controls as their host window changes size. Each control's place is
 * computed from the rectangle and client size recorded at the start, not from its last place, so
 * repeated resizing builds up no rounding error. The host must therefore have its starting size
 * when the object is made and its items are added.
 */
#include "layout.h"

CMFCDynamicLayout::CMFCDynamicLayout(HWND host) : m_host(host) {
  RECT client{};
  ::GetClientRect(host, &client);
  m_startClient = SIZE{client.right - client.left, client.bottom - client.top};
  RECT window{};
  ::GetWindowRect(host, &window);
  m_minSize = SIZE{window.right - window.left, window.bottom - window.top};
}

void CMFCDynamicLayout::AddItem(HWND control, MoveSettings move, SizeSettings size) {
  RECT place{};
  ::GetWindowRect(control, &place);
  ::MapWindowPoints(HWND_DESKTOP, m_host, reinterpret_cast<POINT*>(&place), 2);
  m_items.push_back(Item{control, place, move, size});
}

void CMFCDynamicLayout::Adjust() {
  // A minimised window has no client area to lay out; its controls keep
  // their places for when it is restored.
  if (m_items.empty() || ::IsIconic(m_host)) return;
  RECT client{};
  ::GetClientRect(m_host, &client);
  const int grownX = (client.right - client.left) - m_startClient.cx;
  const int grownY = (client.bottom - client.top) - m_startClient.cy;
  HDWP batch = ::BeginDeferWindowPos(static_cast<int>(m_items.size()));
  for (const Item& item : m_items) {
    // Multiplying before dividing keeps the share: 101 pixels of growth at ratio 50 give 5050 /
    // 100 = 50, so a left edge of 20 moves to 70.
    const int x = item.start.left + grownX * item.move.m_nXRatio / kFullRatio;
    const int y = item.start.top + grownY * item.move.m_nYRatio / kFullRatio;
    const int width = item.start.right - item.start.left + grownX * item.size.m_nXRatio / kFullRatio;
    const int height = item.start.bottom - item.start.top + grownY * item.size.m_nYRatio / kFullRatio;
    // Each call may return a different batch handle, or null on failure; the remaining controls
    // are then skipped.
    if (batch) batch = ::DeferWindowPos(batch, item.control, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (batch) ::EndDeferWindowPos(batch);
}
