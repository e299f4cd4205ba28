// Closing a dialog whose work runs on its CWorkerThread: the work is never
// cut off halfway (nothing unwinds, the bus is left clean after the frame
// in flight), the window never waits on it. A close while the work runs
// asks the worker to cancel; the work's end step then ends the dialog.
//
//   void CMyDlg::OnCancel() {
//     switch (m_close.Request(m_worker, [&] { return MessageBox(...) == IDYES; })) {
//       case CCloseAfterWork::Answer::kCloseNow: CDialogEx::OnCancel(); return;
//       case CCloseAfterWork::Answer::kAfterWork: SetStatus(L"Closing..."); return;
//       case CCloseAfterWork::Answer::kKeepOpen: return;
//     }
//   }
//   void CMyDlg::ShowResult(...) {           // the work's end step
//     if (m_close.EndIfAsked(*this)) return;
//     ...
//   }
//
// Everything here on the dialog's thread, but AskedFlag()'s flag.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "framework.h"

class CCloseAfterWork {
 public:
  enum class Answer {
    kCloseNow,   // no work runs (or it ended while the user was asked): close now
    kAfterWork,  // the work was asked to cancel; the dialog ends at its end step
    kKeepOpen,   // the user said no, or a close is already waiting for the work
  };

  // Esc, Close or the close box. With work running and no close waiting yet,
  // `confirm` (empty: none) is asked first; false from it keeps the dialog
  // and its work. `worker` is the dialog's own.
  Answer Request(CWorkerThread& worker, const std::function<bool()>& confirm = {});
  // True once a close waits for the work to end.
  bool Asked() const { return *m_asked; }
  // The same for the work's thread, to leave out what a closing dialog
  // would not show: set before the cancel is asked, so work that sees the
  // cancel sees it too.
  std::shared_ptr<const std::atomic<bool>> AskedFlag() const { return m_asked; }
  // At the work's end step: when a close waits, ends `dialog` with IDCANCEL
  // and gives true (show nothing more); else false.
  bool EndIfAsked(CDialogEx& dialog);

 private:
  std::shared_ptr<std::atomic<bool>> m_asked = std::make_shared<std::atomic<bool>>(false);
};
