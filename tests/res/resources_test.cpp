// The console's other compiled resources, read back: the lists' first items,
// the layout data, the icon, the manifest, the version and the languages.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "inspected_module.h"
#include "resource.h"

namespace quendal::testing {
namespace {

// Resource names and types may be numbers carried in the pointer value itself, so the result must
// not be read as a string.
LPCWSTR Id(int number) { return MAKEINTRESOURCEW(number); }

// ---- Dialog-initialisation data -------------------------------------------

struct InitItem {
  WORD control;
  std::string text;
  // Lets the test compare whole vectors of items, order and duplicates included.
  bool operator==(const InitItem&) const = default;
};

// Reads the list record by record and checks each record's framing as it goes, then compares the
// collected items in one step. The order matters, since it is the order in which the entries would
// be added to the lists.
TEST(DialogInitialisation, AddsTheDeviceAndCommandTypesAsEightBitText) {
  constexpr WORD kEndOfList = 0;
  const auto bytes = ResourceBytes(Id(RT_DLGINIT_TYPE), Id(IDD_QUENDAL_DIALOG), kLanguageGermany);
  ASSERT_FALSE(bytes.empty()) << "no German dialog-initialisation resource 102";

  // Records packed one after the other: control (WORD), message (WORD),
  // length (DWORD) including the terminating zero, then the text.
  ResourceCursor in(bytes);
  std::vector<InitItem> items;
  // A list without its terminator ends this loop too, because the cursor yields zeros past the
  // end. That is why overrun() is checked again after the loop: it tells a real zero identifier
  // from one made up by the cursor.
  for (WORD control = in.Word(); control != kEndOfList && !in.overrun(); control = in.Word()) {
    const WORD message = in.Word();
    const DWORD length = in.Dword();
    // Must be taken before the text is read, since the position check below measures from here.
    // For "Broadcast" the length is 10, nine letters and the zero, so the cursor ends at start +
    // 10. A stored length of 12 would leave it two bytes short, because NarrowString stops at the
    // zero.
    const std::size_t start = in.position();
    InitItem item{control, in.NarrowString(length)};
    SCOPED_TRACE(item.text);
    EXPECT_EQ(message, DLGINIT_CB_ADDSTRING);
    EXPECT_EQ(length, item.text.size() + 1) << "length must count the terminating zero";
    EXPECT_EQ(in.position(), start + length);
    items.push_back(item);
  }
  EXPECT_FALSE(in.overrun()) << "the list runs past the resource's end";
  EXPECT_TRUE(in.at_end()) << "bytes follow the terminating zero identifier";

  const std::vector<InitItem> expected{{IDC_DEVICE_TYPE, "Broadcast"},
                                       {IDC_DEVICE_TYPE, "Group"},
                                       {IDC_DEVICE_TYPE, "Short"},
                                       {IDC_COMMAND_TYPE, "Command"},
                                       {IDC_COMMAND_TYPE, "DACP"}};
  EXPECT_EQ(items, expected);
}

TEST(DialogLayout, IsVersionZeroWithNoEntries) {
  // The empty wide literal in front joins with the macro's text and makes the whole type name a
  // wide string.
  const auto bytes = ResourceBytes(L"" DIALOG_LAYOUT_TYPE_NAME, Id(IDD_QUENDAL_DIALOG), kLanguageGermany);
  // Stops the test here on any other size, so that the two index reads below stay inside the span.
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
}

// ---- Icon -------------------------------------------------------------------

struct IconImage {
  // An int and not a byte, because 256 has to be told apart from the 0 that the directory stores
  // for it.
  int size;
  WORD bits;
};

// Listed in the order of the group's directory entries, since the test below walks both in step.
// The number of rows also fixes the size the group resource must have.
constexpr std::array<IconImage, 10> kIconImages{{{48, 4}, {32, 4}, {16, 4},
                                                 {48, 8}, {32, 8}, {16, 8},
                                                 {256, 32}, {48, 32}, {32, 32}, {16, 32}}};

// The size of an icon's colour bitmap in pixels (its height, for an icon
// with a mask bitmap only, counts both halves).
SIZE IconSize(HICON icon) {
  ICONINFO info{};
  // A failed query yields a size that matches no expected image, so the caller's own size checks
  // report it.
  if (!GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  SIZE size{bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2};
  // GetIconInfo creates both bitmaps for the caller, who must delete them; the icon itself stays
  // with the caller of this function.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}

// Follows the group directory from entry to image: each entry is checked against the table, its
// identifier leads to the separate image resource, and that image is checked for its length, its
// depth and whether the platform can turn it into an icon.
TEST(Icon, GroupListsTenImagesInOrderAndEachDecodes) {
  constexpr WORD kIconType = 1;
  constexpr std::size_t kDirectoryHeader = 6, kDirectoryEntry = 14;
  constexpr BYTE kSixteenColours = 16;
  constexpr int kStoredAsZero = 256;   // a width or height of 256 is stored as 0
  constexpr DWORD kIconFormatVersion = 0x00030000;
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

  const auto group = ResourceBytes(RT_GROUP_ICON, Id(IDI_QUENDAL), kLanguageGermany);
  // With ten images this is 6 + 14 * 10 = 146 bytes. An exact match means that no entry is missing
  // and nothing trails the last one.
  ASSERT_EQ(group.size(), kDirectoryHeader + kDirectoryEntry * kIconImages.size());
  ResourceCursor in(group);
  EXPECT_EQ(in.Word(), 0);
  EXPECT_EQ(in.Word(), kIconType);
  ASSERT_EQ(in.Word(), kIconImages.size());

  for (const IconImage& want : kIconImages) {
    SCOPED_TRACE(::testing::Message() << want.size << " px, " << want.bits << " bits");
    const BYTE width = in.Byte(), height = in.Byte(), colours = in.Byte();
    // Not checked, but it has to be consumed: without this read every later field of the entry
    // would be taken one byte too early.
    in.Byte();
    const WORD planes = in.Word(), bits = in.Word();
    const DWORD image_size = in.Dword();
    const WORD image_id = in.Word();
    const BYTE stored = want.size == kStoredAsZero ? 0 : static_cast<BYTE>(want.size);
    EXPECT_EQ(width, stored);
    EXPECT_EQ(height, stored);
    // Four bits give 2^4 = 16 colours; the deeper images are expected to store 0 here.
    EXPECT_EQ(colours, want.bits == 4 ? kSixteenColours : 0);
    EXPECT_EQ(planes, 1);
    EXPECT_EQ(bits, want.bits);

    const auto image = ResourceBytes(RT_ICON, Id(image_id), kLanguageGermany);
    // The entry repeats the length of the image it points to. The test stops on a mismatch,
    // because image_size is passed on below as the length of this buffer.
    ASSERT_EQ(image.size(), image_size) << "image " << image_id;
    // Either a PNG stream or a bitmap whose header repeats the depth.
    const bool png = image.size() > sizeof kPngSignature &&
                     std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.begin());
    if (!png) {
      // In a bitmap header the depth follows the header size, width and height of 4 bytes each and
      // the 2-byte plane count: 4 + 4 + 4 + 2 = 14.
      constexpr std::size_t kBitCountOffset = 14;
      ResourceCursor header(image);
      header.Skip(kBitCountOffset);
      EXPECT_EQ(header.Word(), want.bits) << "bitmap header's depth";
    }
    // The const_cast only satisfies the parameter type. TRUE asks for an icon and not a cursor,
    // and passing the wanted size means the size check below confirms what the platform made of
    // this image.
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(image.data()), image_size, TRUE,
                                          kIconFormatVersion, want.size, want.size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << "image " << image_id << " does not decode";
    const SIZE size = IconSize(icon);
    EXPECT_EQ(size.cx, want.size);
    EXPECT_EQ(size.cy, want.size);
    DestroyIcon(icon);
  }
}

// Goes through the platform's usual loaders, which choose an image from the group themselves,
// where the test above addresses each image directly.
TEST(Icon, LoadsAtEverySize) {
  // LoadIconW returns a shared icon, which must not be destroyed. The icons from LoadImageW below
  // are loaded without LR_SHARED, so each one is the test's to destroy.
  EXPECT_NE(LoadIconW(InspectedModule(), Id(IDI_QUENDAL)), nullptr);
  for (int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(InspectedModule(), Id(IDI_QUENDAL), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << size << " px";
    const SIZE got = IconSize(static_cast<HICON>(icon));
    EXPECT_EQ(got.cx, size);
    EXPECT_EQ(got.cy, size);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

// ---- Manifest -----------------------------------------------------------------

struct XmlElement {
  // The local name, without any namespace prefix, so lookups need not know which prefix the
  // manifest uses.
  std::wstring name;
  // Being a sorted map, it compares equal whatever order the attributes are written in.
  std::map<std::wstring, std::wstring> attributes;
  // Only the text directly inside this element; the text of a nested element goes to that element.
  std::wstring text;
};

// Parses the manifest with the platform's XML reader (xmllite), flattening
// it into its elements in document order.
std::vector<XmlElement> ParseXml(std::span<const std::uint8_t> bytes, std::string& error) {
  using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
  // Loaded at run time, so a system without the library gives an error text that the test can
  // show.
  HMODULE xmllite = LoadLibraryW(L"xmllite.dll");
  auto create = xmllite ? reinterpret_cast<CreateReader>(
                              reinterpret_cast<void*>(GetProcAddress(xmllite, "CreateXmlReader")))
                        : nullptr;
  if (create == nullptr) {
    error = "the platform's XML reader (xmllite.dll) is not available";
    return {};
  }
  IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  IXmlReader* reader = nullptr;
  std::vector<XmlElement> elements;
  // The order of the three conditions matters: the reader is created only if there is a stream,
  // and SetInput is called only on a reader that was created.
  if (stream == nullptr || FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr)) ||
      FAILED(reader->SetInput(stream))) {
    error = "cannot set up the XML reader";
  } else {
    XmlNodeType type;
    HRESULT result;
    // Holds indices and not pointers, because elements grows while its earlier entries are still
    // open and may move in memory. The innermost open element is at the back.
    std::vector<std::size_t> open;   // elements whose text is still being read
    // Read gives S_OK for each node, S_FALSE at the end of the input and a failure code for
    // malformed XML. The loop ends on both of the latter, and only the failure sets error
    // afterwards.
    while ((result = reader->Read(&type)) == S_OK) {
      const wchar_t* value = nullptr;
      if (type == XmlNodeType_Element) {
        XmlElement element;
        reader->GetLocalName(&value, nullptr);
        element.name = value;
        // Must be asked before moving to the attributes, because the answer applies to the element
        // node and not to an attribute.
        const bool empty = reader->IsEmptyElement();
        for (HRESULT a = reader->MoveToFirstAttribute(); a == S_OK; a = reader->MoveToNextAttribute()) {
          const wchar_t* name = nullptr;
          reader->GetLocalName(&name, nullptr);
          reader->GetValue(&value, nullptr);
          element.attributes[name] = value;
        }
        elements.push_back(element);
        // An element written as <a/> has no end node to pop it, so pushing it would leave it open
        // and draw later text to it.
        if (!empty) open.push_back(elements.size() - 1);
      } else if (type == XmlNodeType_EndElement && !open.empty()) {
        open.pop_back();
      } else if (type == XmlNodeType_Text && !open.empty()) {
        reader->GetValue(&value, nullptr);
        elements[open.back()].text += value;
      }
    }
    if (FAILED(result)) error = "the manifest is not well-formed XML";
  }
  // The reader goes before FreeLibrary because its code lives in that library.
  if (reader) reader->Release();
  if (stream) stream->Release();
  FreeLibrary(xmllite);
  return elements;
}

// Returns the first match in document order, or null. The pointer leads into the caller's vector,
// which must outlive it and stay unchanged.
const XmlElement* FindElement(const std::vector<XmlElement>& elements, const wchar_t* name) {
  for (const XmlElement& element : elements) {
    if (element.name == name) return &element;
  }
  return nullptr;
}

TEST(Manifest, RequestsCommonControlsSixAsInvokerAndDpiAwareness) {
  const auto bytes =
      ResourceBytes(Id(RT_MANIFEST_TYPE), Id(IDR_APPLICATION_MANIFEST), kLanguageUnitedStates);
  ASSERT_FALSE(bytes.empty()) << "no English (United States) manifest 1";
  std::string error;
  const std::vector<XmlElement> elements = ParseXml(bytes, error);
  ASSERT_TRUE(error.empty()) << error;

  const XmlElement* dependency = nullptr;
  // The manifest may describe itself with an assemblyIdentity of its own; waiting for
  // dependentAssembly keeps that one from being taken for the dependency.
  bool in_dependency = false;
  for (const XmlElement& element : elements) {
    if (element.name == L"dependentAssembly") in_dependency = true;
    if (in_dependency && element.name == L"assemblyIdentity") {
      dependency = &element;
      break;
    }
  }
  ASSERT_NE(dependency, nullptr) << "no dependent assembly";
  // The common controls of the file's own architecture: a 32-bit program
  // asks for x86, a 64-bit one for amd64.
  const std::wstring architecture = InspectedArchitecture();
  ASSERT_FALSE(architecture.empty()) << "the inspected file's machine is neither x86 nor amd64";
  const std::map<std::wstring, std::wstring> want_dependency{
      {L"type", L"win32"},
      {L"name", L"Microsoft.Windows.Common-Controls"},
      {L"version", L"6.0.0.0"},
      {L"processorArchitecture", architecture},
      {L"publicKeyToken", L"6595b64144ccf1df"},
      {L"language", L"*"}};
  // Compares the whole map, so an attribute too many fails just as a missing or different one
  // does.
  EXPECT_EQ(dependency->attributes, want_dependency);

  const XmlElement* level = FindElement(elements, L"requestedExecutionLevel");
  ASSERT_NE(level, nullptr);
  const std::map<std::wstring, std::wstring> want_level{{L"level", L"asInvoker"}, {L"uiAccess", L"false"}};
  EXPECT_EQ(level->attributes, want_level);

  const XmlElement* dpi = FindElement(elements, L"dpiAware");
  ASSERT_NE(dpi, nullptr);
  EXPECT_EQ(dpi->text, L"true");
}

// ---- Version ------------------------------------------------------------------

TEST(Version, FixedInfoAndGermanStringTable) {
  // MAKELONG takes the low word first: MAKELONG(0, 1) is 0x00010000, major 1 and minor 0. The next
  // line gives 0x00000002, build 0 and revision 2.
  constexpr DWORD kVersionHigh = MAKELONG(0, 1);   // 1.0
  constexpr DWORD kVersionLow = MAKELONG(2, 0);    // .0.2
  constexpr WORD kUtf16CodePage = 1200;
  const auto bytes = ResourceBytes(RT_VERSION, Id(IDR_VERSION), kLanguageGermany);
  ASSERT_FALSE(bytes.empty()) << "no German version resource 1";
  // VerQueryValueW may write into the block it reads, so it gets a copy.
  std::vector<std::uint8_t> block(bytes.begin(), bytes.end());

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The returned pointers lead into block, so it must stay alive and unresized for the rest of the
  // test.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, kVersionHigh);
  EXPECT_EQ(fixed->dwFileVersionLS, kVersionLow);
  EXPECT_EQ(fixed->dwProductVersionMS, kVersionHigh);
  EXPECT_EQ(fixed->dwProductVersionLS, kVersionLow);
  // The mask says which flag bits are valid, so bits outside it are not held against the file.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes here: 4 means exactly one pair of language and code page.
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(translation[0], kLanguageGermany);
  EXPECT_EQ(translation[1], kUtf16CodePage);

  const std::pair<const wchar_t*, const wchar_t*> fields[] = {
      {L"CompanyName", L"The Quendal developers"},
      {L"FileDescription", L"Quendal"},
      {L"FileVersion", L"1.0.0.2"},
      {L"InternalName", L"Quendal.exe"},
      {L"LegalCopyright", L"\u00A9 The Quendal developers"},
      {L"OriginalFilename", L"Quendal.exe"},
      {L"ProductName", L"DALI Quendal"},
      {L"ProductVersion", L"1.0.0.2"},
  };
  for (const auto& [field, want] : fields) {
    // The table's name is the translation pair in hexadecimal: 0407 for German (Germany) and 04b0
    // for code page 1200, the two values checked above.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040704b0\\") + field;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        << "no field " << std::string(path.begin(), path.end());
    EXPECT_EQ(std::wstring(value), want);
  }
}

// ---- Languages ------------------------------------------------------------------

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  // EnumResourceLanguagesW passes its last argument through untouched, and here it carries the
  // address of the caller's vector.
  reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
  // Anything but TRUE would end the enumeration early and hide a second language.
  return TRUE;
}

TEST(Languages, EachResourceIsFiledUnderItsOneLanguage) {
  struct Case {
    const char* what;
    LPCWSTR type, name;
    WORD language;
  };
  const Case cases[] = {
      {"dialog template", RT_DIALOG, Id(IDD_QUENDAL_DIALOG), kLanguageGermany},
      {"dialog initialisation", Id(RT_DLGINIT_TYPE), Id(IDD_QUENDAL_DIALOG), kLanguageGermany},
      {"dialog layout", L"" DIALOG_LAYOUT_TYPE_NAME, Id(IDD_QUENDAL_DIALOG), kLanguageGermany},
      {"icon group", RT_GROUP_ICON, Id(IDI_QUENDAL), kLanguageGermany},
      {"version", RT_VERSION, Id(IDR_VERSION), kLanguageGermany},
      {"manifest", Id(RT_MANIFEST_TYPE), Id(IDR_APPLICATION_MANIFEST), kLanguageUnitedStates},
  };
  for (const Case& c : cases) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(InspectedModule(), c.type, c.name, CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Exact equality covers both ways to fail: a resource that is absent leaves the vector empty,
    // and one filed under a further language adds a second entry.
    EXPECT_EQ(languages, std::vector<WORD>{c.language}) << c.what;
  }
}

}  // namespace
}  // namespace quendal::testing
