#include "worker.h"

#include <utility>

CWorkerThread::~CWorkerThread() {
  if (m_thread.joinable()) {
    m_bCancel = true;
    m_thread.join();
  }
}

bool CWorkerThread::Start(CWnd* pWnd, Work work) {
  if (m_bRunning) return false;
  if (m_thread.joinable()) m_thread.join();  // an earlier work's thread, ended already
  m_hWnd = pWnd->m_hWnd;
  m_bCancel = false;
  m_bRunning = true;
  m_thread = std::thread([this, work = std::move(work)] {
    Step end = work(*this);
    PostToWindow([this, end = std::move(end)] {
      // The thread posts nothing after this step: it is about to return.
      m_thread.join();
      m_bRunning = false;
      if (end) end();
    });
  });
  return true;
}

void CWorkerThread::PostToWindow(Step step) {
  std::lock_guard lock(m_mutex);
  m_posted.push_back(std::move(step));
  // One notification carries every step that waits when it arrives, so a
  // fast work cannot flood the window's queue.
  if (!m_bNotified) m_bNotified = ::PostMessageW(m_hWnd, m_nNotifyMessage, 0, 0) != FALSE;
}

void CWorkerThread::RunPosted() {
  std::deque<Step> steps;
  {
    std::lock_guard lock(m_mutex);
    steps.swap(m_posted);
    m_bNotified = false;
  }
  for (Step& step : steps) step();
}
