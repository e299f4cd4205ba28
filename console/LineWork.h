// The running of the Installation window's work: one piece of work on a
// worker thread (a gear's, a file's), or the same work on every chosen
// line at once, each line on its own thread. It follows the work's progress
// in the window's status line and progress bar (with several lines: how
// many are done and each one's step), hands each line's rows to the window
// as soon as that line is over, and tells every line's outcome at the end.
//
// The window shows and asks; this part decides what its status line and
// bar say while work runs, through the window's View. Everything here but
// the jobs themselves runs on the window's thread; a job runs on a worker
// thread and touches no window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "framework.h"
#include "lines.h"

namespace quendal {

// What a line's work ended with, as its summary tells it.
struct LineOutcome {
  WorkReport report;
  std::wstring summary;
};

class CLineWork {
 public:
  // What runs on the window's thread once the work has ended.
  using Finish = std::function<void()>;
  // The work itself: runs on the worker thread and touches no window.
  using Job = std::function<Finish(const WorkControl& control)>;
  // Also told of each step of progress, on the window's thread.
  using Follow = std::function<void(const WorkProgress& progress)>;
  // Runs on the window's thread once a line's work has ended: its rows, and its outcome.
  using LineFinish = std::function<LineOutcome()>;
  // A line's work: runs on that line's own thread and touches no window.
  using LineJob = std::function<LineFinish(const Line& line, const WorkControl& control)>;
  // Told of each step of a line's progress (that line's name), on the window's thread.
  using LineFollow = std::function<void(const std::wstring& line, const WorkProgress& progress)>;

  // How the work shows in the window; every member is called on the
  // window's thread and must be set.
  struct View {
    std::function<void(const std::wstring& text)> setStatus;
    // The outcome of one piece of work: the status line, and a box for a
    // failure of the link or a refusal.
    std::function<void(const WorkReport& report, const std::wstring& summary)> tell;
    // A box of the window's (text, MB_ flags).
    std::function<void(const std::wstring& text, UINT flags)> box;
    // The work has started: buttons and focus follow.
    std::function<void()> started;
    // The work has ended: false when the window closes instead, and the
    // work's Finish is then not run.
    std::function<bool()> ended;
  };

  // `notifyMessage` is the window's message for the worker's posted steps
  // (the window hands it to RunPosted); `progress` is the window's bar.
  CLineWork(UINT notifyMessage, CProgressCtrl& progress, View view);
  CLineWork(const CLineWork&) = delete;
  CLineWork& operator=(const CLineWork&) = delete;

  // Runs `job` on the worker thread for `owner`, titled `title` in the
  // status line; `follow` is told of its progress as well. The work ends
  // with the View's ended, then the job's Finish. Not to be called while
  // work runs (IsRunning).
  void Start(CWnd* owner, std::wstring title, Job job, Follow follow = {});
  // Runs `job` on every one of `lines` at once (RunOnLines). Each line's
  // Finish runs as soon as that line is over; the status line tells each
  // line's step and how many lines are done; the end tells every line's
  // outcome (with one line, as the work on one bus always did: its
  // summary, and a box for a failure or refusal). A line whose work broke
  // off tells why. Not to be called while work runs.
  void StartOnLines(CWnd* owner, std::wstring title, std::vector<Line> lines, LineJob job, LineFollow follow = {});

  bool IsRunning() const { return m_worker.IsRunning(); }
  // Asks the running work to stop after its current frame.
  void RequestCancel() { m_worker.RequestCancel(); }
  bool CancelRequested() const { return m_worker.CancelRequested(); }
  // From the window's handler of `notifyMessage`.
  void RunPosted() { m_worker.RunPosted(); }

 private:
  void ShowStarted();
  void ShowProgress(const WorkProgress& progress);
  void ShowLineProgress(const LineProgress& progress);
  void TellLines();
  void End(const Finish& finish);

  CWorkerThread m_worker;
  CProgressCtrl& m_progress;
  View m_view;
  std::wstring m_title;
  Follow m_follow;
  // The running line-wide work: its lines, each one's step and outcome.
  std::vector<Line> m_lines;
  std::vector<std::wstring> m_lineSteps;
  std::vector<std::optional<LineOutcome>> m_lineOutcomes;
  LineFollow m_lineFollow;
};

}  // namespace quendal
