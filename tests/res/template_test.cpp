// The console's compiled dialog template, read back byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_layout.h"
#include "inspected_module.h"

namespace quendal::testing {
namespace {

struct TemplateItem {
  // The fields stand in the order in which ReadTemplate takes them from the bytes. In the extended
  // form the help identifier and extended style come before the style.
  DWORD help_id, ex_style, style;
  short x, y, cx, cy;
  DWORD id;
  // A built-in class is usually given as an ordinal and others by name, so both forms have to be
  // kept.
  ResourceCursor::NameOrOrdinal window_class, title;
  WORD extra_bytes;
};

struct DialogTemplate {
  WORD version, signature;
  DWORD help_id, ex_style, style;
  WORD item_count;
  short x, y, cx, cy;
  ResourceCursor::NameOrOrdinal menu, window_class;
  std::wstring caption;
  WORD point_size, weight;
  BYTE italic, charset;
  std::wstring typeface;
  std::vector<TemplateItem> items;
  // Copied from the cursor so that tests can tell a truncated template, whose missing fields read
  // as zero, from one that really holds zeros.
  bool overrun = false;
  std::size_t size_read = 0;
};

// Reads the extended template: header, font (present with DS_SETFONT), then
// each item starting on a DWORD boundary.
DialogTemplate ReadTemplate(std::span<const std::uint8_t> bytes) {
  ResourceCursor in(bytes);
  DialogTemplate t{};
  t.version = in.Word();
  t.signature = in.Word();
  t.help_id = in.Dword();
  t.ex_style = in.Dword();
  t.style = in.Dword();
  t.item_count = in.Word();
  t.x = in.Short();
  t.y = in.Short();
  t.cx = in.Short();
  t.cy = in.Short();
  t.menu = in.NameOrOrdinalField();
  t.window_class = in.NameOrOrdinalField();
  t.caption = in.WideString();
  // Without this style the font fields are not stored at all, and reading them anyway would eat
  // into the first item.
  if (t.style & DS_SETFONT) {
    t.point_size = in.Word();
    t.weight = in.Word();
    t.italic = in.Byte();
    t.charset = in.Byte();
    t.typeface = in.WideString();
  }
  // The count comes from the data itself, so the overrun check ends the loop early when a short
  // template promises more items than it holds.
  for (WORD i = 0; i < t.item_count && !in.overrun(); ++i) {
    // Aligning at the start of an item means that no padding is demanded after the last one. An
    // item ending at 58 puts the next at (58 + 3) & ~3 = 60, while one ending at 60 needs no
    // padding.
    in.AlignToDword();
    TemplateItem item{};
    item.help_id = in.Dword();
    item.ex_style = in.Dword();
    item.style = in.Dword();
    item.x = in.Short();
    item.y = in.Short();
    item.cx = in.Short();
    item.cy = in.Short();
    item.id = in.Dword();
    item.window_class = in.NameOrOrdinalField();
    item.title = in.NameOrOrdinalField();
    item.extra_bytes = in.Word();
    // Steps over the item's creation data, whose length was just read; otherwise the next item
    // would start inside it.
    in.Skip(item.extra_bytes);
    t.items.push_back(item);
  }
  t.overrun = in.overrun();
  t.size_read = in.position();
  return t;
}

DialogTemplate ConsoleTemplate() {
  const auto bytes =
      ResourceBytes(MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(IDD_QUENDAL_DIALOG), kLanguageGermany);
  // ASSERT macros need a function returning void, so this only records the failure. An empty span
  // then reads as an overrun, which the tests that assert on t.overrun stop at.
  EXPECT_FALSE(bytes.empty()) << "no German dialog template 102";
  return ReadTemplate(bytes);
}

TEST(DialogTemplate, HeaderIsTheExtendedFormWithTheConsolesFrame) {
  constexpr WORD kExtendedVersion = 1;
  constexpr WORD kExtendedSignature = 0xFFFF;
  constexpr DWORD kConsoleStyle = 0x90C800C0;
  constexpr WORD kNormalWeight = 400;
  const DialogTemplate t = ConsoleTemplate();
  ASSERT_FALSE(t.overrun);
  EXPECT_EQ(t.version, kExtendedVersion);
  EXPECT_EQ(t.signature, kExtendedSignature);
  EXPECT_EQ(t.help_id, 0u);
  EXPECT_EQ(t.ex_style, static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ(t.style, kConsoleStyle);
  // Spells out the same number by name: 0x80000000 + 0x10000000 + 0x00C00000 + 0x00080000 + 0x80 +
  // 0x40 = 0x90C800C0. The two checks together tie the stored value to the flags.
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                        DS_MODALFRAME | DS_SETFONT));
  // No sizing border, no minimise or maximise box.
  EXPECT_EQ(t.style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  EXPECT_EQ(t.item_count, kConsoleControls.size());
  EXPECT_EQ(t.x, 0);
  EXPECT_EQ(t.y, 0);
  EXPECT_EQ(t.cx, 283);
  EXPECT_EQ(t.cy, 140);
  // A field that is neither an ordinal nor a name was stored as a single 0: no menu, and below,
  // the standard dialog class.
  EXPECT_FALSE(t.menu.is_ordinal);
  EXPECT_TRUE(t.menu.name.empty());
  EXPECT_FALSE(t.window_class.is_ordinal);
  EXPECT_TRUE(t.window_class.name.empty());
  EXPECT_EQ(t.caption, L"Quendal");
  EXPECT_EQ(t.point_size, 8);
  EXPECT_EQ(t.weight, kNormalWeight);
  EXPECT_EQ(t.italic, 0);
  EXPECT_EQ(t.charset, 0);
  EXPECT_EQ(t.typeface, L"Segoe UI");
}

TEST(DialogTemplate, EveryControlInTemplateOrder) {
  const DialogTemplate t = ConsoleTemplate();
  ASSERT_FALSE(t.overrun);
  // Equal sizes are required before the loop, which uses one index for both lists.
  ASSERT_EQ(t.items.size(), kConsoleControls.size());
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    const TemplateItem& item = t.items[i];
    const ExpectedControl& want = kConsoleControls[i];
    // The cast shows an identifier of 0xFFFFFFFF as -1, the usual way to write it for static
    // controls.
    SCOPED_TRACE(::testing::Message() << "control #" << i + 1 << " (id " << static_cast<int>(want.id) << ")");
    EXPECT_EQ(item.help_id, 0u);
    EXPECT_EQ(item.ex_style, 0u);
    EXPECT_EQ(item.style, want.style) << std::hex << "styles 0x" << item.style;
    EXPECT_EQ(item.x, want.x);
    EXPECT_EQ(item.y, want.y);
    EXPECT_EQ(item.cx, want.cx);
    EXPECT_EQ(item.cy, want.cy);
    EXPECT_EQ(item.id, want.id);
    // kNoAtom marks an entry whose class is stored by name; the branch below accepts only the
    // progress bar's class for it.
    if (want.class_atom != kNoAtom) {
      EXPECT_TRUE(item.window_class.is_ordinal);
      EXPECT_EQ(item.window_class.ordinal, want.class_atom);
    } else {
      // windres stores a class name upper-cased; the platform matches class
      // names without regard to case.
      EXPECT_FALSE(item.window_class.is_ordinal);
      EXPECT_EQ(CompareStringOrdinal(item.window_class.name.c_str(), -1, kProgressClass, -1, TRUE),
                CSTR_EQUAL)
          << "class name is not " << "msctls_progress32";
    }
    EXPECT_FALSE(item.title.is_ordinal);
    EXPECT_EQ(item.title.name, want.title);
    EXPECT_EQ(item.extra_bytes, 0);
  }
}

// The dialog manager moves through controls in template order, so collecting the items with
// WS_TABSTOP in that order gives the sequence of the tab key, before any control is disabled or
// hidden.
TEST(DialogTemplate, TabStopsFollowTheConsolesTabOrder) {
  const DialogTemplate t = ConsoleTemplate();
  std::vector<DWORD> tab_stops;
  for (const TemplateItem& item : t.items) {
    if (item.style & WS_TABSTOP) tab_stops.push_back(item.id);
  }
  EXPECT_EQ(tab_stops, std::vector<DWORD>(kTabOrder.begin(), kTabOrder.end()));
}

}  // namespace
}  // namespace quendal::testing
