// The level field through real WM_CHAR messages, as the console configures it.
#include <gtest/gtest.h>

#include <string>

#include "MyEdit.h"
#include "console_harness.h"
#include "resource.h"

namespace quendal::testing {
namespace {

// WM_CHAR gives a control key as its letter's place in the alphabet: Ctrl+C is 3, Ctrl+Z is 26.
// Backspace is 8, the same code as Ctrl+H.
constexpr wchar_t kCtrlA = 1, kCtrlC = 3, kBackspace = 8, kCtrlV = 22, kCtrlX = 24, kCtrlZ = 26;

// Shows and enables the level field, as a Search and "DACP" would, and
// runs `check` with the field ready for typing.
void WithLevelField(const std::function<void(ConsoleHarness&, CMyEdit&)>& check) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    // Null until the first OnUi body has run, so that call has to finish before `check`
    // dereferences it.
    CMyEdit* field = nullptr;
    c.OnUi([&] {
      field = &c.Console().m_levelEdit;
      field->EnableWindow(TRUE);
      field->ShowWindow(SW_SHOW);
    });
    check(c, *field);
    // Holds for every test that goes through here: neither a swallowed key nor a paste may raise a
    // message box.
    EXPECT_TRUE(c.Boxes().empty());
  });
}

struct Typing {
  const char* name;
  std::wstring typed;
  std::wstring shown;
};

class LevelFieldTyping : public ::testing::TestWithParam<Typing> {};

TEST_P(LevelFieldTyping, LetsOnlyDigitsAndEditingKeysThrough) {
  WithLevelField([](ConsoleHarness& c, CMyEdit&) {
    ASSERT_TRUE(c.Type(IDC_LEVEL, GetParam().typed));
    EXPECT_EQ(c.Text(IDC_LEVEL), GetParam().shown);
  });
}

// The strings with control keys start from a std::wstring, because adding a wchar_t to a bare
// literal would move the pointer instead of appending. In the second case only the 1 and the 5 of
// ten characters survive.
INSTANTIATE_TEST_SUITE_P(
    Characters, LevelFieldTyping,
    ::testing::Values(Typing{"Digits", L"125", L"125"},
                      Typing{"LettersAndSignsSwallowed", std::wstring(L"1a Z-+.,") + kCtrlA + kCtrlZ + L"5", L"15"},
                      Typing{"BackspaceDeletes", std::wstring(L"12") + kBackspace, L"1"},
                      Typing{"FourthDigitStoppedByTheLimit", L"1234", L"123"},
                      Typing{"NonDigitsOnly", std::wstring(L"x\t\r ") + kCtrlA, L""}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C, Ctrl+X and Ctrl+V must pass the digit filter, unlike Ctrl+A and Ctrl+Z above. The steps
// build on each other through the clipboard: the paste brings back the "123" that the cut removed.
TEST(LevelField, CutAndPasteReachTheControl) {
  WithLevelField([](ConsoleHarness& c, CMyEdit& field) {
    ASSERT_TRUE(c.Type(IDC_LEVEL, L"123"));
    // 0 to -1 selects the whole text; copy and cut act on the selection only.
    c.OnUi([&] { field.SendMessage(EM_SETSEL, 0, -1); });
    c.Type(IDC_LEVEL, std::wstring(1, kCtrlC));
    EXPECT_EQ(c.Text(IDC_LEVEL), L"123");
    c.OnUi([&] { field.SendMessage(EM_SETSEL, 0, -1); });
    c.Type(IDC_LEVEL, std::wstring(1, kCtrlX));
    EXPECT_EQ(c.Text(IDC_LEVEL), L"");
    c.Type(IDC_LEVEL, std::wstring(1, kCtrlV));
    EXPECT_EQ(c.Text(IDC_LEVEL), L"123");
  });
}

// Any value but 1 leaves the filter off, so 2 and 0xFF count as off although they are nonzero.
// Each value gets a fresh console.
TEST(LevelField, FiltersOnlyWhileTheSwitchIsExactlyOne) {
  for (BYTE filterOn : {BYTE{0}, BYTE{2}, BYTE{0xFF}}) {
    WithLevelField([&](ConsoleHarness& c, CMyEdit& field) {
      c.OnUi([&] { field.m_bFilterOn = filterOn; });
      ASSERT_TRUE(c.Type(IDC_LEVEL, L"a-1"));
      // The int conversion makes a failure print the number; a BYTE would be streamed as a
      // character.
      EXPECT_EQ(c.Text(IDC_LEVEL), L"a-1") << int{filterOn};
    });
  }
}

// Windows asks with WM_CTLCOLORSTATIC instead of WM_CTLCOLOREDIT when an edit field is disabled,
// so both requests are tried in both states.
TEST(LevelField, AnswersEveryColourRequestBlackOnWhite) {
  WithLevelField([](ConsoleHarness& c, CMyEdit& field) {
    c.OnUi([&] {
      // A memory DC is enough, since only its colour attributes are read back. They are set to odd
      // values before each request, so leftovers cannot pass for an answer.
      HDC dc = ::CreateCompatibleDC(nullptr);
      HBRUSH first = nullptr;
      for (UINT request : {WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC}) {
        for (BOOL enabled : {TRUE, FALSE}) {
          field.EnableWindow(enabled);
          ::SetTextColor(dc, RGB(1, 2, 3));
          ::SetBkColor(dc, RGB(4, 5, 6));
          auto brush = reinterpret_cast<HBRUSH>(
              c.Console().SendMessage(request, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(field.m_hWnd)));
          ASSERT_NE(brush, nullptr);
          if (!first) first = brush;
          EXPECT_EQ(brush, first) << "the same brush every time";
          EXPECT_NE(brush, ::GetSysColorBrush(COLOR_WINDOW)) << "the field's own brush";
          EXPECT_EQ(::GetTextColor(dc), RGB(0, 0, 0));
          EXPECT_EQ(::GetBkColor(dc), RGB(0xFF, 0xFF, 0xFF));
          LOGBRUSH described{};
          ASSERT_EQ(::GetObjectW(brush, sizeof described, &described), static_cast<int>(sizeof described));
          EXPECT_EQ(described.lbStyle, static_cast<UINT>(BS_SOLID));
          EXPECT_EQ(described.lbColor, RGB(0xFF, 0xFF, 0xFF));
        }
      }
      ::DeleteDC(dc);
    });
  });
}

// No window is needed, as the runtime class belongs to the C++ object. m_pBaseClass is a plain
// member only when MFC is linked statically. The null m_pfnCreateObject means that MFC cannot
// create the class by its name.
TEST(LevelField, NamesItsClassAndItsBase) {
  CMyEdit field;
  const CRuntimeClass* runtimeClass = field.GetRuntimeClass();
  EXPECT_STREQ(runtimeClass->m_lpszClassName, "CMyEdit");
  EXPECT_EQ(runtimeClass->m_pBaseClass, RUNTIME_CLASS(CEdit));
  EXPECT_STREQ(runtimeClass->m_pBaseClass->m_lpszClassName, "CEdit");
  EXPECT_EQ(runtimeClass->m_pfnCreateObject, nullptr);
  EXPECT_TRUE(field.IsKindOf(RUNTIME_CLASS(CEdit)));
  // A new field starts unfiltered. The typing tests never set the switch, so it is the console
  // that turns it on.
  EXPECT_EQ(field.m_bFilterOn, 0);
}

}  // namespace
}  // namespace quendal::testing
