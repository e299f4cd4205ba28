/*
 * Runs a modal console on the calling thread while a test script works on a second thread, and
 * records the message boxes and debug lines the console produces. Drive() connects the two: it
 * creates a message-only window, starts the script when the first dialog is shown, and keeps
 * taking messages until the script ends. Script calls go through OnUi(), which posts a Task to
 * that window and blocks until the console's thread has run it. The window and dialog pointers
 * last for one Drive() call, while the recorded boxes, lines and queued answers stay with the
 * harness under mutex_.
 */
#include "console_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace quendal::testing {

namespace {
// Posted to the harness's own window on the console's thread: run a task.
constexpr UINT kRunTask = WM_APP + 1;
// A console that does not take a posted task within this long is hung; the
// test program stops instead of waiting for ever.
constexpr DWORD kConsoleAnswerLimitMs = 60000;
constexpr const wchar_t* kTaskWindowClass = L"QuendalConsoleHarnessTasks";

// One unit of work, living on the stack of the OnUi() call that posted it. Both members stay valid
// because that call does not return before `done` is signalled.
struct Task {
  const std::function<void()>* work;
  HANDLE done;
};

// Builds the lParam of a key message: repeat count in the low word, scan code from bit 16, and the
// two top bits set for a release. Escape has scan code 1, so its press gives 0x00010001 and its
// release 0xC0010001.
LPARAM KeyFlags(UINT virtualKey, bool release) {
  constexpr LPARAM kRepeatOnce = 1;
  constexpr LPARAM kReleaseFlags = 0xC0000000;  // previous state down, being released
  LPARAM scanCode = static_cast<LPARAM>(::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16;
  return kRepeatOnce | scanCode | (release ? kReleaseFlags : 0);
}
}  // namespace

ConsoleHarness::ConsoleHarness() {
  // The hooks capture `this` and are called on whichever thread shows a box or writes a line,
  // hence the lock. Nested harnesses must be destroyed in reverse order, since each one puts back
  // the hook it found.
  previousBoxHook_ = SetMessageBoxHook([this](const MessageBoxRequest& request) {
    std::lock_guard lock(mutex_);
    boxes_.push_back(request);
    if (answers_.empty()) return IDOK;
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
  previousLineHook_ = SetDebugOutputHook([this](const std::wstring& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

ConsoleHarness::~ConsoleHarness() {
  SetMessageBoxHook(std::move(previousBoxHook_));
  SetDebugOutputHook(std::move(previousLineHook_));
}

INT_PTR ConsoleHarness::Run(const Script& script) {
  CQuendalDlg console;
  Drive([&] { result_ = console.DoModal(); }, script);
  // Without a stored result, as when Drive() gives up on a first run before calling runConsole,
  // this gives -1.
  return result_.value_or(-1);
}

// Leaves result_ alone, because the program keeps the modal result to itself. Callers check the
// program's own outcome instead.
void ConsoleHarness::RunProgram(const std::function<void()>& program, const Script& script) { Drive(program, script); }

LRESULT CALLBACK ConsoleHarness::TaskWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Runs on the thread that created the task window, whether the modal loop or Drive()'s own loop
  // dispatched the message. The event is set last, since the waiting OnUi() then lets the Task go.
  if (message != kRunTask) return ::DefWindowProcW(window, message, wParam, lParam);
  auto* task = reinterpret_cast<Task*>(lParam);
  (*task->work)();
  ::SetEvent(task->done);
  return 0;
}

void ConsoleHarness::Drive(const std::function<void()>& runConsole, const Script& script) {
  // Must be set before the script starts: OnUi() compares against it to choose between calling the
  // work directly and posting it.
  uiThread_ = ::GetCurrentThreadId();
  WNDCLASSEXW taskClass{};
  taskClass.cbSize = sizeof taskClass;
  taskClass.lpfnWndProc = &TaskWindowProcedure;
  taskClass.hInstance = ::GetModuleHandleW(nullptr);
  taskClass.lpszClassName = kTaskWindowClass;
  ::RegisterClassExW(&taskClass);  // fails harmlessly on the second run
  // A message-only window is never shown, and being separate from the console it still receives
  // tasks after the console's window is destroyed.
  taskWindow_ = ::CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(taskWindow_, nullptr);

  HANDLE scriptDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread driver;
  previousShownHook_ = SetDialogShownHook([&](CDialog& dialog) {
    // A dialog shown later, while the script's thread exists, does not start a second script or
    // replace window_.
    if (driver.joinable()) return;
    // Both are stored before the thread starts, so the script finds them set from its first call.
    dialog_ = &dialog;
    window_ = dialog.m_hWnd;
    driver = std::thread([&] {
      script(*this);
      if (Running()) OnUi([&] { ::EndDialog(window_, kEndedByHarness); });
      ::SetEvent(scriptDone);
    });
  });

  runConsole();

  // The script may still be at work after the console ended (reading what
  // was recorded, or finding out that the console is gone): keep taking its
  // tasks until it is done.
  while (driver.joinable() &&
         ::MsgWaitForMultipleObjects(1, &scriptDone, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  // The thread is joined before the task window and the event are released, because the script
  // uses both up to its end.
  if (driver.joinable()) {
    driver.join();
  } else {
    ADD_FAILURE() << "the console was never shown";
  }
  SetDialogShownHook(std::move(previousShownHook_));
  ::DestroyWindow(taskWindow_);
  ::CloseHandle(scriptDone);
  // Cleared so that nothing from this run is taken for a live console in the next one.
  taskWindow_ = nullptr;
  window_ = nullptr;
  dialog_ = nullptr;
}

CQuendalDlg& ConsoleHarness::Console() {
  auto* console = dynamic_cast<CQuendalDlg*>(dialog_);
  if (!console) {
    std::fprintf(stderr, "ConsoleHarness::Console(): no console is running\n");
    std::abort();
  }
  return *console;
}

void ConsoleHarness::OnUi(const std::function<void()>& work) {
  // Posting from the console's own thread and then waiting would deadlock, because that thread is
  // the one that has to dispatch the task.
  if (::GetCurrentThreadId() == uiThread_) {
    work();
    return;
  }
  Task task{&work, ::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ::PostMessageW(taskWindow_, kRunTask, 0, reinterpret_cast<LPARAM>(&task));
  // On a timeout the queued message still points at `task` on this stack, so returning is not an
  // option and the process ends with exit code 3.
  if (::WaitForSingleObject(task.done, kConsoleAnswerLimitMs) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "The console took no message for %lu ms: it hangs. Stopping.\n",
                 static_cast<unsigned long>(kConsoleAnswerLimitMs));
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
  }
  ::CloseHandle(task.done);
}

void ConsoleHarness::Settle() {
  // A key can post further messages while it is handled; a second round
  // catches those.
  OnUi([] {});
  // Posted messages are taken in order, so each empty task runs after what was queued before it.
  // On the console's own thread both run at once and wait for nothing.
  OnUi([] {});
}

bool ConsoleHarness::Usable(HWND control) const {
  return control && ::IsWindowEnabled(control) && ::IsWindowVisible(control);
}

bool ConsoleHarness::Click(int id) {
  bool clicked = false;
  OnUi([&] {
    HWND button = Control(id);
    if (!Usable(button)) return;
    ::SendMessageW(button, BM_CLICK, 0, 0);
    clicked = true;
  });
  return clicked;
}

bool ConsoleHarness::Choose(int id, int index) {
  bool chosen = false;
  OnUi([&] {
    HWND list = Control(id);
    if (!Usable(list)) return;
    // CB_SETCURSEL does not notify the parent, so the selection-change command is sent by hand
    // afterwards. An index past the end gives CB_ERR, and no command goes out.
    if (::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) return;
    ::SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    chosen = true;
  });
  return chosen;
}

void ConsoleHarness::Focus(int id) {
  OnUi([&] { ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(id)), TRUE); });
}

bool ConsoleHarness::Type(int id, std::wstring_view characters) {
  bool typed = false;
  OnUi([&] {
    HWND control = Control(id);
    // Checked before the focus moves, so a refused call leaves the focus where it was.
    if (!Usable(control)) return;
    ::SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    for (wchar_t character : characters) ::PostMessageW(control, WM_CHAR, character, 1);
    typed = true;
  });
  Settle();
  return typed;
}

void ConsoleHarness::PressKey(UINT virtualKey) {
  OnUi([&] {
    // GetFocus() reports the focus of the calling thread, so it has to run inside the task. With
    // no focused control the key goes to the console window itself.
    HWND target = ::GetFocus();
    if (!target) target = window_;
    ::PostMessageW(target, WM_KEYDOWN, virtualKey, KeyFlags(virtualKey, false));
    ::PostMessageW(target, WM_KEYUP, virtualKey, KeyFlags(virtualKey, true));
  });
  Settle();
}

void ConsoleHarness::CloseBox() {
  // Posted rather than sent, so this task finishes before the console begins to close.
  OnUi([&] { ::PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0); });
  Settle();
}

std::vector<std::wstring> ConsoleHarness::Items(int id) {
  std::vector<std::wstring> items;
  OnUi([&] {
    HWND list = Control(id);
    LRESULT count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT index = 0; index < count; ++index) {
      LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
      // The reported length leaves out the terminating null, so one more character is reserved.
      // For "Group" the length is 5, the buffer holds 6, and the copied count of 5 trims it again.
      std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
      LRESULT copied = ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
      text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
      items.push_back(text);
    }
  });
  return items;
}

int ConsoleHarness::Selection(int id) {
  int selection = CB_ERR;
  OnUi([&] { selection = static_cast<int>(::SendMessageW(Control(id), CB_GETCURSEL, 0, 0)); });
  return selection;
}

std::wstring ConsoleHarness::Text(int id) {
  std::wstring text;
  OnUi([&] {
    HWND control = Control(id);
    // The reported length can exceed the real one, so the text is cut to the count
    // GetWindowTextW() actually copied.
    text.assign(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  });
  return text;
}

bool ConsoleHarness::Enabled(int id) {
  bool enabled = false;
  OnUi([&] { enabled = ::IsWindowEnabled(Control(id)); });
  return enabled;
}

bool ConsoleHarness::Visible(int id) {
  bool visible = false;
  OnUi([&] { visible = ::IsWindowVisible(Control(id)); });
  return visible;
}

int ConsoleHarness::FocusedId() {
  int id = 0;
  OnUi([&] { id = ::GetDlgCtrlID(::GetFocus()); });
  return id;
}

int ConsoleHarness::ProgressPosition() {
  int position = -1;
  OnUi([&] { position = static_cast<int>(::SendMessageW(Control(IDC_SCAN_PROGRESS), PBM_GETPOS, 0, 0)); });
  return position;
}

std::pair<int, int> ConsoleHarness::ProgressRange() {
  PBRANGE range{};
  OnUi([&] { ::SendMessageW(Control(IDC_SCAN_PROGRESS), PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range)); });
  return {range.iLow, range.iHigh};
}

bool ConsoleHarness::Running() {
  bool running = false;
  // window_ keeps its old value after the console closes until Drive() cleans up, so IsWindow() is
  // what tells a live console from an ended one.
  OnUi([&] { running = window_ && ::IsWindow(window_); });
  return running;
}

void ConsoleHarness::AnswerNextBox(int button) {
  std::lock_guard lock(mutex_);
  answers_.push_back(button);
}

std::vector<MessageBoxRequest> ConsoleHarness::Boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<std::wstring> ConsoleHarness::DebugLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ConsoleHarness::ClearRecords() {
  // Queued answers stay in place; just the recorded boxes and lines go.
  std::lock_guard lock(mutex_);
  boxes_.clear();
  lines_.clear();
}

}  // namespace quendal::testing
