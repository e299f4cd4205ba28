/*
 * Runs bus work on a worker thread and shows its course in a status line and a progress bar. Start
 * handles one job; StartOnLines runs a job over several lines and collects one outcome per line.
 * Progress reaches the window as posted steps, and both ways finish in End, which resets the bar
 * before the results are told. The posted steps use this object's members, so it has to outlive
 * the worker and every step still waiting.
 */
#include "LineWork.h"

#include <algorithm>
#include <utility>

#include "InstallationText.h"

namespace quendal {

namespace {
// The marquee's step while the total is not known, in milliseconds.
constexpr int kMarqueeInterval = 30;
constexpr short kProgressLow = 0;
constexpr const wchar_t* kLineStarting = L"starting";
constexpr const wchar_t* kLineDone = L"done";

// Bridge and chip together identify a line; other fields are not compared.
bool SameLine(const Line& a, const Line& b) { return a.bus.bridge == b.bus.bridge && a.bus.chip == b.bus.chip; }
}  // namespace

// The progress control is kept by reference and must live at least as long as this object.
CLineWork::CLineWork(UINT notifyMessage, CProgressCtrl& progress, View view)
    : m_worker(notifyMessage), m_progress(progress), m_view(std::move(view)) {}

void CLineWork::Start(CWnd* owner, std::wstring title, Job job, Follow follow) {
  // Title and follower are set before the worker starts, because the steps it posts read them.
  m_title = std::move(title);
  m_follow = std::move(follow);
  m_worker.Start(owner, [this, job = std::move(job)](CWorkerThread& thread) -> CWorkerThread::Step {
    WorkControl control;
    control.cancel = &thread.CancelFlag();
    control.progress = [this, &thread](const WorkProgress& progress) {
      // The progress is captured by value: the reference is good only during the callback, and the
      // step runs later.
      thread.PostToWindow([this, progress] { ShowProgress(progress); });
    };
    Finish finish = job(control);
    return [this, finish = std::move(finish)] { End(finish); };
  });
  ShowStarted();
}

void CLineWork::StartOnLines(CWnd* owner, std::wstring title, std::vector<Line> lines, LineJob job, LineFollow follow) {
  m_title = std::move(title);
  // ShowProgress calls m_follow, and with a single line it is reached through ShowLineProgress,
  // which has already called m_lineFollow. Clearing m_follow keeps an earlier follower out of this
  // run.
  m_follow = {};
  m_lineFollow = std::move(follow);
  m_lines = std::move(lines);
  m_lineSteps.assign(m_lines.size(), kLineStarting);
  m_lineOutcomes.assign(m_lines.size(), std::nullopt);
  // The worker gets its own copy of the lines, so its search for a line's index does not touch
  // m_lines.
  m_worker.Start(owner, [this, lines = m_lines, job = std::move(job)](CWorkerThread& thread) -> CWorkerThread::Step {
    LinesControl control;
    control.cancel = &thread.CancelFlag();
    control.progress = [this, &thread](const LineProgress& progress) {
      thread.PostToWindow([this, progress] { ShowLineProgress(progress); });
    };
    // Each line's rows and outcome go to the window as soon as that line is over.
    const auto results = RunOnLines<WorkReport>(
        lines,
        [&](const Line& line, const WorkControl& lineControl) {
          LineFinish finish = job(line, lineControl);
          // The job is given a line, not its index, so the slot is found by bridge and chip. Each
          // pair must occur once in the list, or two lines would write their outcome to the same
          // slot.
          const std::size_t index = static_cast<std::size_t>(
              std::find_if(lines.begin(), lines.end(), [&](const Line& each) { return SameLine(each, line); }) -
              lines.begin());
          thread.PostToWindow([this, index, finish = std::move(finish)] { m_lineOutcomes[index] = finish(); });
          // The real outcome travels in the posted step. This plain report only tells the loop
          // below that the line needs no failure text.
          return WorkReport{};
        },
        control);
    // A line whose work broke off (nothing to show) says so.
    std::vector<std::pair<std::size_t, WorkReport>> broken;
    for (std::size_t index = 0; index < results.size(); ++index) {
      if (results[index].result.end != WorkEnd::kDone) broken.emplace_back(index, results[index].result);
    }
    return [this, broken = std::move(broken)] {
      for (const auto& [index, report] : broken) m_lineOutcomes[index] = LineOutcome{report, FailureText(report)};
      End([this] { TellLines(); });
    };
  });
  ShowStarted();
}

void CLineWork::ShowStarted() {
  m_view.setStatus(m_title + L"...");
  m_progress.SetMarquee(TRUE, kMarqueeInterval);
  m_view.started();
}

void CLineWork::ShowProgress(const WorkProgress& progress) {
  // After a cancel request late progress no longer overwrites the status line, though the bar and
  // the follower still move on.
  if (!m_worker.CancelRequested()) m_view.setStatus(ProgressText(m_title, progress));
  if (progress.total > 0) {
    m_progress.SetMarquee(FALSE, 0);
    // The range is passed as a short, so a total has to stay within 32767.
    m_progress.SetRange(kProgressLow, static_cast<short>(progress.total));
    m_progress.SetPos(static_cast<int>(progress.done));
  } else {
    m_progress.SetMarquee(TRUE, kMarqueeInterval);
  }
  if (m_follow) m_follow(progress);
}

void CLineWork::ShowLineProgress(const LineProgress& progress) {
  if (progress.line >= m_lines.size()) return;
  const std::wstring line = DescribeLine(m_lines[progress.line]);
  if (!progress.finished && m_lineFollow) m_lineFollow(line, progress.progress);
  // A single line is shown like ordinary work, with its own phase and counts. With several, the
  // bar counts finished lines: one of three done puts it at 1 in a range of 3.
  if (m_lines.size() == 1) {
    if (!progress.finished) ShowProgress(progress.progress);
    return;
  }
  m_lineSteps[progress.line] = progress.finished ? kLineDone : ProgressText(line, progress.progress);
  if (!m_worker.CancelRequested()) {
    std::wstring text = m_title + L": " + std::to_wstring(progress.linesFinished) + L" of " +
                        std::to_wstring(progress.lines) + L" lines done";
    for (std::size_t index = 0; index < m_lineSteps.size(); ++index) {
      if (m_lineSteps[index] != kLineDone) text += L"; " + m_lineSteps[index];
    }
    m_view.setStatus(text);
  }
  m_progress.SetMarquee(FALSE, 0);
  m_progress.SetRange(kProgressLow, static_cast<short>(progress.lines));
  m_progress.SetPos(static_cast<int>(progress.linesFinished));
}

void CLineWork::TellLines() {
  // One line with an outcome is told just as single work is. Without an outcome it takes the
  // general path, which says "not done".
  if (m_lineOutcomes.size() == 1 && m_lineOutcomes[0]) {
    m_view.tell(m_lineOutcomes[0]->report, m_lineOutcomes[0]->summary);
    return;
  }
  // Every line's outcome in the status line; the lines that failed or were
  // refused in one box as well.
  std::wstring summary = m_title + L" on " + std::to_wstring(m_lines.size()) + L" lines: ";
  std::wstring failed;
  bool anyFailed = false;
  for (std::size_t index = 0; index < m_lineOutcomes.size(); ++index) {
    const std::wstring line = DescribeLine(m_lines[index]);
    const std::optional<LineOutcome>& outcome = m_lineOutcomes[index];
    summary += (index == 0 ? L"" : L"; ") + line + L": " + (outcome ? outcome->summary : std::wstring(L"not done"));
    if (!outcome) continue;
    const WorkEnd end = outcome->report.end;
    if (end == WorkEnd::kLinkFailed || end == WorkEnd::kRefused) {
      failed += line + L": " + FailureText(outcome->report) + L"\r\n";
      anyFailed = anyFailed || end == WorkEnd::kLinkFailed;
    }
  }
  m_view.setStatus(summary);
  // One link failure is enough for the error icon; a box with refusals alone gets the information
  // icon.
  if (!failed.empty()) m_view.box(failed, MB_OK | (anyFailed ? MB_ICONERROR : MB_ICONINFORMATION));
}

void CLineWork::End(const Finish& finish) {
  m_follow = {};
  m_lineFollow = {};
  m_progress.SetMarquee(FALSE, 0);
  m_progress.SetPos(kProgressLow);
  // When ended() returns false the finish step is skipped and no result is told; the followers and
  // the bar have been reset by then in either case.
  if (!m_view.ended()) return;
  if (finish) finish();
}

}  // namespace quendal
