// Long work on a thread of its own, so that the window which started it
// stays responsive: it paints, moves, and takes the click that cancels.
//
// The work never touches a window. What the window should show (progress, a
// row found, the end) the work posts as steps; the window's thread runs them,
// in order, when the notification message reaches the window, whose handler
// calls RunPosted(). A step that arrives after the window is gone is dropped.
//
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialogEx)
//     ON_MESSAGE(WM_WORK_POSTED, &CMyDlg::OnWorkPosted)   // m_worker.RunPosted()
//   ...
//   m_worker.Start(this, [bus](CWorkerThread& thread) -> CWorkerThread::Step {
//     auto result = DoTheWork(bus, thread.CancelFlag(), [&](auto progress) {
//       thread.PostToWindow([=] { ShowProgress(progress); });
//     });
//     return [=] { ShowResult(result); };   // runs once the thread has ended
//   });
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "wnd.h"

class CWorkerThread {
 public:
  using Step = std::function<void()>;
  // The work: runs on the worker thread; gives the step that ends it on the
  // window's thread (may be empty).
  using Work = std::function<Step(CWorkerThread& thread)>;

  // `nNotifyMessage` is posted to the window whenever steps start waiting.
  explicit CWorkerThread(UINT nNotifyMessage) : m_nNotifyMessage(nNotifyMessage) {}
  // Asks running work to stop and waits for its thread; its steps are dropped.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // From the window's thread. False when work runs already.
  bool Start(CWnd* pWnd, Work work);
  // From the window's thread: true from Start until the work's end step has
  // begun; the end step itself sees false, so it may start the next work.
  bool IsRunning() const { return m_bRunning; }

  // From the worker thread: `step` will run on the window's thread.
  void PostToWindow(Step step);
  // From the window's thread, in the notification's handler.
  void RunPosted();

  // From the window's thread: the work stops at its next check.
  void RequestCancel() { m_bCancel = true; }
  bool CancelRequested() const { return m_bCancel; }
  // For work that checks the flag itself between its steps.
  const std::atomic<bool>& CancelFlag() const { return m_bCancel; }

 private:
  UINT m_nNotifyMessage;
  HWND m_hWnd = nullptr;
  std::thread m_thread;
  bool m_bRunning = false;
  std::atomic<bool> m_bCancel{false};
  std::mutex m_mutex;
  std::deque<Step> m_posted;  // guarded by m_mutex
  bool m_bNotified = false;   // guarded by m_mutex: a notification is on its way
};
