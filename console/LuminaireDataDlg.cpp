/*
 * Puts one gear's memory banks into a list and writes single fields back, with the bus work on a
 * worker thread and the dialog touched only by steps run on the window's thread. A job takes
 * copies of what it needs, posts its progress through OnWorkPosted and returns a last step, which
 * calls EndWork before anything else. A finished read goes into m_data, from which ShowList
 * rebuilds m_lines and the list's rows, so a row's number is also its index in m_lines. A write
 * normally ends by starting a new read, which carries the write's outcome text along to the final
 * status.
 */
#include "LuminaireDataDlg.h"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <utility>

#include "InstallationText.h"
#include "resource.h"
#include "utf8.h"

namespace quendal {

namespace {
// Progress of one bank in hundredths, so the bar moves within a bank as well.
constexpr unsigned kStepsPerBank = 100;
constexpr std::size_t kMostDigits = 20;  // a 64-bit number
// Space to tilde is the printable ASCII range; within it a wchar_t narrows to char without loss,
// which ParseBankFieldValue relies on.
constexpr wchar_t kFirstPrintable = L' ';
constexpr wchar_t kLastPrintable = L'~';
}  // namespace

// Maps the progress within each bank onto one bar for all of them, then sorts the result: a
// refusal of the whole work keeps no bank, a break-off keeps the banks before it, and otherwise
// every bank is kept.
LuminaireRead ReadLuminaireBanks(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  LuminaireRead read;
  const auto count = static_cast<unsigned>(std::size(kLuminaireBanks));
  const unsigned total = count * kStepsPerBank;
  WorkControl banksControl;
  // The cancel flag is shared with the caller's control, so a stop asked for there reaches the
  // read. Progress is not passed on as it is, because its numbers count locations and not banks.
  banksControl.cancel = control.cancel;
  // The banks' read tells locations within the bank it is on, not which
  // bank: a bank is taken as over when its last location is told, and the
  // bar never moves back (a pass asked again starts its bank anew).
  unsigned banksOver = 0;
  unsigned shown = 0;
  if (control.progress) {
    control.progress(WorkProgress{WorkPhase::kReading, 0, total, {}});
    banksControl.progress = [&](const WorkProgress& inner) {
      // Held at the last bank, as banksOver can reach count, or pass it when a pass is repeated.
      // Without this the bar could go beyond total.
      const unsigned bank = std::min(banksOver, count - 1);
      // Example in the second bank (banksOver 1): 5 of 20 locations give 5 * 100 / 20 = 25, so the
      // bar stands at 125. A total of 0 counts as no progress and avoids dividing by zero.
      const unsigned within = inner.total > 0 ? std::min(inner.done * kStepsPerBank / inner.total, kStepsPerBank) : 0;
      shown = std::max(shown, bank * kStepsPerBank + within);
      // Counted after shown is worked out, so the last location still belongs to its own bank: 20
      // of 20 in the first bank gives 100, and the next bank starts from there.
      if (inner.total > 0 && inner.done >= inner.total) ++banksOver;
      control.progress(WorkProgress{WorkPhase::kReading, shown, total, {}});
    };
  }
  MemoryBanksResult banks = ReadMemoryBanks(bus, shortAddress, kLuminaireBanks, banksControl);
  // Only the report part is taken here; the banks stay in place for the loop below.
  const WorkReport whole = banks;
  if (whole.end == WorkEnd::kRefused) {
    read.report = whole;
    return read;
  }
  for (MemoryBankResult& bank : banks.banks) {
    // Copied before the bank is moved away, since the checks and the early return need it.
    const WorkReport report = bank;
    // A bank the work broke off in tells nothing: it and those after it are
    // left out, not shown as "not read".
    if (report.end == WorkEnd::kCancelled || report.end == WorkEnd::kLinkFailed || report.end == WorkEnd::kRefused) {
      read.report = report;
      return read;
    }
    // A bank that ended unverified comes here too; its own report still tells so.
    read.data.banks.push_back(std::move(bank));
  }
  // Banks that told few or no locations can leave the bar short, so the end is told outright. A
  // read that broke off has returned above and does not show a full bar.
  if (control.progress) control.progress(WorkProgress{WorkPhase::kReading, total, total, {}});
  return read;
}

// Turns typed text into a write for one field without sending anything. On failure `why` is worded
// to follow the field's name, as in "The ... must be a whole number"; on success it is left
// untouched.
std::optional<BankFieldWrite> ParseBankFieldValue(const BankField& field, const std::wstring& typed, std::wstring& why) {
  BankFieldWrite write;
  write.name = field.name;
  if (field.kind == FieldKind::kText) {
    // Text is taken as typed, blanks at either end included, and may be empty. One character is
    // one byte here, so the field's size is also its limit in characters.
    if (typed.size() > field.size) {
      why = L"holds at most " + std::to_wstring(field.size) + L" characters";
      return std::nullopt;
    }
    std::string text;
    for (wchar_t c : typed) {
      if (c < kFirstPrintable || c > kLastPrintable) {
        why = L"takes plain ASCII letters, digits and signs only";
        return std::nullopt;
      }
      text += static_cast<char>(c);
    }
    write.text = std::move(text);
    return write;
  }
  const auto first = typed.find_first_not_of(L" \t");
  const auto last = typed.find_last_not_of(L" \t");
  // Blanks around a number are dropped, those inside are not: " 42 " gives 42, while "4 2" fails
  // at the digit check. Text of blanks only gives an empty string and is refused below.
  const std::wstring digits = first == std::wstring::npos ? L"" : typed.substr(first, last - first + 1);
  // The largest 64-bit value has 20 digits, so anything longer is turned down before the loop.
  // Leading zeros count as digits too.
  if (digits.empty() || digits.size() > kMostDigits) {
    why = L"must be a whole number";
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (wchar_t digit : digits) {
    if (!std::iswdigit(digit)) {
      why = L"must be a whole number";
      return std::nullopt;
    }
    const auto next = value * 10 + static_cast<std::uint64_t>(digit - L'0');
    // Unsigned arithmetic wraps, and dividing back shows it. For 18446744073709551616 the last
    // step has value 1844674407370955161 and next wraps to 0; 0 / 10 differs from value, so the
    // number is refused.
    if (next / 10 != value) {
      why = L"is too large";
      return std::nullopt;
    }
    value = next;
  }
  // The limit comes from the field's layout and can be far below what 64 bits hold.
  if (value > field.maxValid) {
    why = L"must be at most " + std::to_wstring(field.maxValid);
    return std::nullopt;
  }
  write.raw = value;
  return write;
}

}  // namespace quendal

namespace {
// The window message that tells the dialog to run the worker's posted steps. The constructor hands
// it to m_worker and the message map routes it to OnWorkPosted, so both must use this same value.
constexpr UINT WM_LUMINAIRE_WORK_POSTED = WM_APP + 4;
constexpr const wchar_t* kCaption = L"Luminaire data";
constexpr const wchar_t* kReadingTitle = L"Reading the luminaire data";
constexpr const wchar_t* kWritingTitle = L"Writing";
constexpr const wchar_t* kClosingText =
    L"Closing: the work stops after its current frame and leaves the bus clean, then the dialog closes.";
constexpr const wchar_t* kStoppingText = L"Cancelling: the work stops after its current frame and leaves the bus clean.";
constexpr const wchar_t* kCloseQuestion =
    L"The luminaire data is being read or written. Stop after the current frame (the bus is left clean) and close?";
constexpr const wchar_t* kNoFieldChosen = L"Choose a field of bank 1 that may be written, then type its new value.";
constexpr const wchar_t* kCopied = L"The list is on the clipboard as CSV.";
constexpr const wchar_t* kNotCopied = L"The list could not be put on the clipboard: ";
// Milliseconds between two moves of the marquee, the bar's look while no amount is known.
constexpr int kMarqueeInterval = 30;
constexpr short kProgressLow = 0;
// Used both as the edit box's text limit and, plus one for the terminating zero, as the size of
// the buffer the text is read into, so typed text is not cut short.
constexpr int kTypedMost = 128;

// The order is that of the list's columns and of kHeadings. A new column needs its heading there
// and its text in ShowList.
enum ListColumn { kBankColumn, kFieldColumn, kValueColumn, kUnitColumn, kColumnCount };
constexpr const wchar_t* kHeadings[kColumnCount] = {L"Bank", L"Field", L"Value", L"Unit"};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new outcome. A value outside the enumeration gives empty text.
std::wstring OutcomeText(quendal::BankWriteOutcome outcome) {
  switch (outcome) {
    case quendal::BankWriteOutcome::kWritten: return L"written and read back";
    case quendal::BankWriteOutcome::kRefused: return L"refused by the gear (read-only, or kept locked)";
    case quendal::BankWriteOutcome::kNotConfirmed: return L"not confirmed: the answers or the read-back did not show it";
    case quendal::BankWriteOutcome::kInvalid: return L"not sent: the field cannot hold that value";
  }
  return {};
}

// The operating system's words for the last error.
std::wstring LastErrorText() { return L"error " + std::to_wstring(::GetLastError()); }
}  // namespace

BEGIN_MESSAGE_MAP(CLuminaireDataDlg, CDialogEx)
  ON_BN_CLICKED(IDC_LUMINAIRE_REFRESH, &CLuminaireDataDlg::OnBnClickedRefresh)
  ON_BN_CLICKED(IDC_LUMINAIRE_WRITE, &CLuminaireDataDlg::OnBnClickedWrite)
  ON_BN_CLICKED(IDC_LUMINAIRE_COPY, &CLuminaireDataDlg::OnBnClickedCopy)
  ON_BN_CLICKED(IDC_LUMINAIRE_STOP, &CLuminaireDataDlg::OnBnClickedStop)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_LUMINAIRE_LIST, &CLuminaireDataDlg::OnLvnItemChangedFieldList)
  ON_MESSAGE(WM_LUMINAIRE_WORK_POSTED, &CLuminaireDataDlg::OnWorkPosted)
END_MESSAGE_MAP()

CLuminaireDataDlg::CLuminaireDataDlg(const quendal::DaliBusAddress& bus, std::uint8_t shortAddress, std::wstring gearName,
                                     std::optional<quendal::LuminaireData> known, CWnd* pParent)
    : CDialogEx(IDD_LUMINAIRE_DATA, pParent),
      m_data(std::move(known)),
      m_bus(bus),
      m_shortAddress(shortAddress),
      m_gearName(std::move(gearName)),
      m_worker(WM_LUMINAIRE_WORK_POSTED) {}

// The worker's destructor waits for work still running; the dialog has
// closed only once it ended.
CLuminaireDataDlg::~CLuminaireDataDlg() = default;

void CLuminaireDataDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LUMINAIRE_LIST, m_fieldList);
  DDX_Control(pDX, IDC_LUMINAIRE_PROGRESS, m_progress);
}

BOOL CLuminaireDataDlg::OnInitDialog() {
  // The base class runs DoDataExchange, which ties m_fieldList and m_progress to their controls,
  // so it must come before the calls on them below.
  CDialogEx::OnInitDialog();
  SetWindowText((std::wstring(kCaption) + L" " + std::to_wstring(m_shortAddress)).c_str());
  SetDlgItemText(IDC_LUMINAIRE_GEAR, m_gearName.c_str());
  m_fieldList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (int column = 0; column < kColumnCount; ++column) m_fieldList.InsertColumn(column, kHeadings[column], LVCFMT_LEFT);
  ::SendDlgItemMessageW(m_hWnd, IDC_LUMINAIRE_VALUE, EM_LIMITTEXT, kTypedMost, 0);
  // Shows what the window already knew, if anything, while the first read is under way.
  ShowList();
  StartRead({});
  return TRUE;
}

// The base class is not called, because it would close the dialog on Enter. Enter writes only
// while the value box has the focus.
void CLuminaireDataDlg::OnOK() {
  if (::GetFocus() == ::GetDlgItem(m_hWnd, IDC_LUMINAIRE_VALUE)) OnBnClickedWrite();
}

void CLuminaireDataDlg::OnCancel() {
  // Esc, Close and the close box. Work is never cut off halfway: asked
  // first, then stopped after its frame, and the dialog closes once it ends.
  const auto confirm = [this] { return MessageBox(kCloseQuestion, kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES; };
  // With kAfterWork the dialog stays open for now; the running work's last step closes it through
  // EndWork.
  switch (m_close.Request(m_worker, confirm)) {
    case CCloseAfterWork::Answer::kCloseNow: CDialogEx::OnCancel(); return;
    case CCloseAfterWork::Answer::kAfterWork:
      SetStatus(kClosingText);
      UpdateButtons();
      return;
    case CCloseAfterWork::Answer::kKeepOpen: return;
  }
}

void CLuminaireDataDlg::OnBnClickedRefresh() {
  if (m_worker.IsRunning()) return;
  StartRead({});
}

void CLuminaireDataDlg::OnBnClickedStop() {
  if (!m_worker.IsRunning()) return;
  m_worker.RequestCancel();
  SetStatus(kStoppingText);
  UpdateButtons();
}

// Starts a read of all the banks. `before` is put in front of the read's own result in the status
// line: empty for a plain read, the write's outcome after a write.
void CLuminaireDataDlg::StartRead(const std::wstring& before) {
  m_workTitle = kReadingTitle;
  // Bus, address and `before` are captured by value, so the worker thread reads no member of the
  // dialog. `this` is used only inside the steps that run on the window's thread.
  m_worker.Start(this, [this, bus = m_bus, address = m_shortAddress, before](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    control.progress = [this, &thread](const quendal::WorkProgress& progress) {
      // The progress is copied into the step, since the worker goes on while the step waits to be
      // run.
      thread.PostToWindow([this, progress] { ShowProgress(progress); });
    };
    const quendal::LuminaireRead read = quendal::ReadLuminaireBanks(bus, address, control);
    return [this, read, before] { ShowRead(read, before); };
  });
  // Posted steps run only from OnWorkPosted on this same thread, so no progress or result can be
  // shown before these lines have set the starting state.
  SetStatus(m_workTitle + L"...");
  m_progress.SetMarquee(TRUE, kMarqueeInterval);
  UpdateButtons();
}

void CLuminaireDataDlg::ShowProgress(const quendal::WorkProgress& progress) {
  // Once a stop is asked for, the cancelling or closing text stays in place, though the bar still
  // moves.
  if (!m_worker.CancelRequested()) SetStatus(quendal::ProgressText(m_workTitle, progress));
  // Without a total the marquee keeps running; the first known total turns it into a plain bar.
  if (progress.total == 0) return;
  m_progress.SetMarquee(FALSE, 0);
  m_progress.SetRange(kProgressLow, static_cast<short>(progress.total));
  m_progress.SetPos(static_cast<int>(progress.done));
}

void CLuminaireDataDlg::ShowRead(const quendal::LuminaireRead& read, const std::wstring& before) {
  // Must come first: when it returns true the dialog is closing, and nothing more is to be shown.
  if (EndWork()) return;
  // A read cut short keeps what was shown before for the banks it did not reach.
  if (read.report.end == quendal::WorkEnd::kDone || !m_data) {
    // With nothing shown before, even the banks of a partial read are better than an empty list.
    m_data = read.data;
  } else {
    for (const quendal::MemoryBankResult& bank : read.data.banks) {
      bool replaced = false;
      for (quendal::MemoryBankResult& kept : m_data->banks) {
        // Banks are matched by number. If a read stops in its fourth bank, the first three replace
        // their older copies and the rest of the list stays as it was.
        if (kept.bank == bank.bank) kept = bank, replaced = true;
      }
      if (!replaced) m_data->banks.push_back(bank);
    }
  }
  ShowList();
  std::wstring text = before;
  if (read.report.end == quendal::WorkEnd::kDone) {
    unsigned present = 0, notRead = 0;
    for (const quendal::MemoryBankResult& bank : read.data.banks) {
      // Each comparison adds 1 or 0. With 5 present and 2 not read the text becomes "Read: 5 of
      // the banks are in the gear; 2 could not be read."
      present += bank.presence == quendal::BankPresence::kPresent;
      notRead += bank.presence == quendal::BankPresence::kNotRead;
    }
    // A bank not read may be there: only banks seen absent make a gear no D4i luminaire.
    if (present == 0 && notRead == 0) {
      text += L"The gear has none of banks 1 and 202 to 207: it is no D4i luminaire.";
    } else {
      text += L"Read: " + std::to_wstring(present) + L" of the banks are in the gear";
      text += notRead == 0 ? L"." : L"; " + std::to_wstring(notRead) + L" could not be read.";
    }
  } else {
    text += L"Reading stopped: " + quendal::FailureText(read.report) + L".";
  }
  SetStatus(text);
  if (read.report.end == quendal::WorkEnd::kLinkFailed) {
    // Shown last because the box holds up this step until it is answered; list and status are up
    // to date behind it.
    MessageBox(quendal::FailureText(read.report).c_str(), kCaption, MB_OK | MB_ICONERROR);
  }
}

void CLuminaireDataDlg::OnBnClickedWrite() {
  if (m_worker.IsRunning()) return;
  const quendal::LuminaireLine* line = ChosenLine();
  // The button is disabled for such lines, but Enter in the value box comes here as well, so the
  // line is checked again.
  if (!line || !line->writable || !line->field) {
    MessageBox(kNoFieldChosen, kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  wchar_t typed[kTypedMost + 1] = {};
  ::GetDlgItemTextW(m_hWnd, IDC_LUMINAIRE_VALUE, typed, static_cast<int>(std::size(typed)));
  std::wstring why;
  const std::optional<quendal::BankFieldWrite> write = quendal::ParseBankFieldValue(*line->field, typed, why);
  if (!write) {
    MessageBox((L"The " + line->fieldName + L" " + why + L"; \"" + typed + L"\" cannot be written.\r\n\r\nNothing was sent to the gear.")
                   .c_str(),
               kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  m_workTitle = kWritingTitle;
  // A copy, because `line` points into m_lines, which ShowList replaces.
  const std::wstring name = line->fieldName;
  m_worker.Start(this, [this, bus = m_bus, address = m_shortAddress, write = *write,
                        bank = line->bank, name](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    // No progress is set in this control, so the marquee runs until the write ends.
    const quendal::BankWriteResult written = quendal::WriteMemoryBankFields(bus, address, bank, {write}, control);
    return [this, written, name] {
      if (EndWork()) return;
      std::wstring text;
      for (const quendal::BankFieldWriteOutcome& field : written.fields) {
        text += L"The " + name + L": " + OutcomeText(field.outcome) + L". ";
      }
      // No outcome for any field means the work ended before it could tell one, so the reason
      // comes from the report instead.
      if (written.fields.empty()) text = L"Nothing was written: " + quendal::FailureText(written) + L". ";
      // Three cases: no value and a true one add nothing, and only a lock byte known to have read
      // back otherwise is told.
      if (written.relocked.HasValue() && !written.relocked.value()) text += L"The bank's lock byte did not read back locked. ";
      // After a failed link no new read is started, so the write's text stays in the status line.
      if (written.end == quendal::WorkEnd::kLinkFailed) {
        SetStatus(text);
        MessageBox(quendal::FailureText(written).c_str(), kCaption, MB_OK | MB_ICONERROR);
        return;
      }
      // What the gear holds now, as it says.
      StartRead(text);
    };
  });
  SetStatus(m_workTitle + L" the " + name + L"...");
  m_progress.SetMarquee(TRUE, kMarqueeInterval);
  UpdateButtons();
}

void CLuminaireDataDlg::OnBnClickedCopy() {
  const std::wstring csv = quendal::WideFromUtf8(quendal::LuminaireCsv(m_lines));
  // The terminating zero is counted, as CF_UNICODETEXT needs it: three characters take 4 * 2 = 8
  // bytes.
  const std::size_t bytes = (csv.size() + 1) * sizeof(wchar_t);
  // Fails while another program has the clipboard open. Giving this window matters: emptying the
  // clipboard makes it the owner, which SetClipboardData needs.
  if (!::OpenClipboard(m_hWnd)) {
    SetStatus(kNotCopied + LastErrorText() + L".");
    return;
  }
  ::EmptyClipboard();
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool copied = false;
  if (memory) {
    if (void* at = ::GlobalLock(memory)) {
      std::copy(csv.c_str(), csv.c_str() + csv.size() + 1, static_cast<wchar_t*>(at));
      ::GlobalUnlock(memory);
      copied = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    // The clipboard owns the memory once it took it.
    if (!copied) ::GlobalFree(memory);
  }
  // Taken before the clipboard is closed, since that call may change the last error.
  const std::wstring error = copied ? L"" : LastErrorText();
  ::CloseClipboard();
  SetStatus(copied ? std::wstring(kCopied) : kNotCopied + error + L".");
}

void CLuminaireDataDlg::OnLvnItemChangedFieldList(NMHDR*, LRESULT* pResult) {
  const quendal::LuminaireLine* line = ChosenLine();
  // A writable field's value goes into the box as the gear holds it, ready to change.
  const bool writable = line && line->writable;
  // The joined text is a temporary that lives until the call returns, so its c_str() is valid
  // there.
  SetDlgItemText(IDC_LUMINAIRE_FIELD, writable ? (L"New " + line->fieldName + L":").c_str() : L"New value:");
  std::wstring value;
  if (writable && line->field) {
    const bool text = line->field->kind == quendal::FieldKind::kText;
    const std::wstring& shown = line->value;
    // A text value is shown in quotes, which are not part of what the gear holds: "ABC" goes into
    // the box as ABC. The size check keeps a lone quote from counting as both ends.
    const bool quoted = text && shown.size() >= 2 && shown.front() == L'"' && shown.back() == L'"';
    if (quoted) {
      value = shown.substr(1, shown.size() - 2);
    } else if (!shown.empty() && std::iswdigit(shown.front())) {
      value = shown;
    }
  }
  SetDlgItemText(IDC_LUMINAIRE_VALUE, value.c_str());
  UpdateButtons();
  *pResult = 0;
}

LRESULT CLuminaireDataDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

// Resets the bar and closes the dialog if that was asked for during the work. Every last step of a
// job calls it first and stops when it returns true.
bool CLuminaireDataDlg::EndWork() {
  m_progress.SetMarquee(FALSE, 0);
  m_progress.SetPos(kProgressLow);
  if (m_close.EndIfAsked(*this)) return true;
  UpdateButtons();
  return false;
}

void CLuminaireDataDlg::ShowList() {
  // The choice is kept by row number, not by field, so if rows were added or removed another field
  // may be chosen afterwards.
  const int chosen = m_fieldList.GetNextItem(-1, LVNI_SELECTED);
  // Replaced before the rows are, and every pointer from ChosenLine is invalid from here on.
  m_lines = m_data ? quendal::LuminaireLines(*m_data) : std::vector<quendal::LuminaireLine>{};
  m_fieldList.DeleteAllItems();
  for (std::size_t index = 0; index < m_lines.size(); ++index) {
    const quendal::LuminaireLine& line = m_lines[index];
    const int item = m_fieldList.InsertItem(static_cast<int>(index), line.bankName.c_str());
    m_fieldList.SetItemText(item, kFieldColumn, line.fieldName.c_str());
    m_fieldList.SetItemText(item, kValueColumn, line.value.c_str());
    m_fieldList.SetItemText(item, kUnitColumn, line.unit.c_str());
  }
  for (int column = 0; column < kColumnCount; ++column) m_fieldList.SetColumnWidth(column, LVSCW_AUTOSIZE_USEHEADER);
  if (chosen >= 0 && chosen < m_fieldList.GetItemCount()) {
    // Choosing the row again sends LVN_ITEMCHANGED, so the value box is filled anew with what was
    // just read.
    m_fieldList.SetItemState(chosen, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  UpdateButtons();
}

void CLuminaireDataDlg::UpdateButtons() {
  const bool working = m_worker.IsRunning();
  const quendal::LuminaireLine* line = ChosenLine();
  const bool writable = line && line->writable;
  GetDlgItem(IDC_LUMINAIRE_REFRESH)->EnableWindow(!working);
  GetDlgItem(IDC_LUMINAIRE_WRITE)->EnableWindow(!working && writable);
  GetDlgItem(IDC_LUMINAIRE_VALUE)->EnableWindow(!working && writable);
  // Copying stays possible during work, because m_lines changes only on this thread.
  GetDlgItem(IDC_LUMINAIRE_COPY)->EnableWindow(!m_lines.empty());
  // Disabled once a stop is asked for, though the work may still be finishing its frame.
  GetDlgItem(IDC_LUMINAIRE_STOP)->EnableWindow(working && !m_worker.CancelRequested());
}

void CLuminaireDataDlg::SetStatus(const std::wstring& text) { SetDlgItemText(IDC_LUMINAIRE_STATUS, text.c_str()); }

const quendal::LuminaireLine* CLuminaireDataDlg::ChosenLine() const {
  const int item = m_fieldList.GetNextItem(-1, LVNI_SELECTED);
  // The index is checked against m_lines because the list and m_lines can differ in length while
  // ShowList rebuilds them. The pointer holds until the next ShowList.
  return item >= 0 && static_cast<std::size_t>(item) < m_lines.size() ? &m_lines[static_cast<std::size_t>(item)] : nullptr;
}
