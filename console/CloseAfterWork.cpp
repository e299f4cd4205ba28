#include "CloseAfterWork.h"

CCloseAfterWork::Answer CCloseAfterWork::Request(CWorkerThread& worker, const std::function<bool()>& confirm) {
  if (!worker.IsRunning()) return Answer::kCloseNow;
  if (*m_asked) return Answer::kKeepOpen;
  if (confirm && !confirm()) return Answer::kKeepOpen;
  // The question runs the dialog's messages: the work may have ended meanwhile.
  if (!worker.IsRunning()) return Answer::kCloseNow;
  // Before the cancel: work that sees the cancel sees the close as well.
  *m_asked = true;
  worker.RequestCancel();
  return Answer::kAfterWork;
}

bool CCloseAfterWork::EndIfAsked(CDialogEx& dialog) {
  if (!*m_asked) return false;
  dialog.EndDialog(IDCANCEL);
  return true;
}
