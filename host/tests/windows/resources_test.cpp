// The resources windres put into zefko.exe, read back through the system's own resource calls:
// the icon group of six PNG images, the version record and the manifest.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {
namespace {

#pragma pack(push, 2)
// One image's entry in the icon group, 14 bytes long. The packing matters: with default alignment
// the DWORD would round the size up to 16, and both the size check and the step from entry to
// entry would go wrong.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  // The number of the RT_ICON resource that holds this image's bytes; the group itself holds no
  // pixels.
  WORD id;
};
// Six bytes at the start of the group, followed directly by count entries.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data only, so none of the program's code runs and its resources can still be
    // found.
    module_ = ::LoadLibraryExW(widen(ZEFKO_EXE).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp's assertion failed, so the module may be null
    // here.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  // Gives a copy of the resource's bytes, which stays valid after the module is freed, or an empty
  // string if there is none. Type comes before name here, the reverse of FindResourceW.
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    // The length is passed explicitly because the data is binary and may hold zero bytes.
    return std::string(bytes, ::SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, TheIconGroupHoldsSixThirtyTwoBitPngImages) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  // Type 1 is an icon; a cursor group has 2.
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(header.count, 6);
  // Exactly 6 + 6 × 14 = 90 bytes, which also keeps the copies in the loop within the string.
  ASSERT_EQ(group.size(), sizeof header + 6 * sizeof(GroupIconEntry));
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    GroupIconEntry entry;
    // Copied out, not cast, because the string's bytes need not be aligned for the struct. Entry
    // 2, for example, starts at 6 + 2 × 14 = 34.
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    // A byte cannot hold 256, so the format writes that size as 0.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
    EXPECT_EQ(entry.bit_count, 32);
    const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    // The eight bytes of the PNG signature; an image stored as a bitmap would start with its
    // header's size instead.
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "stored as PNG";
  }
}

std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  // The table's key is the language 0000 followed by the code page 04b0; the Translation entry
  // checked further down must name the same pair.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<none>";
  // For texts the length counts characters with the closing zero, which is dropped: "Zefko" is
  // reported as 6 and copied as 5.
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST_F(ResourcesTest, TheVersionRecordCarriesItsFields) {
  const std::wstring exe = widen(ZEFKO_EXE);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  // VerQueryValueW hands out pointers into block, so block must outlive fixed and translation.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The record windres compiled in is the one the configuration states.
  const core::VersionRecord record = core::make_app_configuration().version_record;
  // Two parts share each DWORD, 16 bits apiece: a version {1, 2, 3, 4} gives 0x00010002 here and
  // 0x00030004 from low.
  const auto high = [](const std::array<int, 4>& v) { return static_cast<DWORD>(v[0] << 16 | v[1]); };
  const auto low = [](const std::array<int, 4>& v) { return static_cast<DWORD>(v[2] << 16 | v[3]); };
  // Widens byte by byte, which is right only for ASCII text.
  const auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
  EXPECT_EQ(record.file_version_text, core::VERSION);
  EXPECT_EQ(fixed->dwFileVersionMS, high(record.file_version));
  EXPECT_EQ(fixed->dwFileVersionLS, low(record.file_version));
  EXPECT_EQ(fixed->dwProductVersionMS, high(record.product_version));
  EXPECT_EQ(fixed->dwProductVersionLS, low(record.product_version));
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  // 0x40004 is VOS_NT_WINDOWS32, and the type 1 below is VFT_APP, an application.
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);

  EXPECT_EQ(version_string(block, L"CompanyName"), L"vornel");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Zefko");
  EXPECT_EQ(version_string(block, L"FileVersion"), wide(record.file_version_text));
  EXPECT_EQ(version_string(block, L"ProductName"), L"Zefko");
  EXPECT_EQ(version_string(block, L"ProductVersion"), wide(record.product_version_text));

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
  // This length is in bytes, unlike that of the texts: two WORDs, so a single pair of language and
  // code page.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);
}

TEST_F(ResourcesTest, TheManifestDeclaresOnlyTheCommonControlsDependency) {
  // Number 1 is the manifest that Windows applies when it starts an executable.
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
  // One dependency and nothing else: no trust, DPI or compatibility sections.
  std::size_t count = 0;
  // The closing bracket in the search text keeps <dependentAssembly> from being counted.
  for (std::size_t at = manifest.find("<dependency>"); at != std::string::npos; at = manifest.find("<dependency>", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
  // Looked for anywhere in the text, so "dpiAware" rules out dpiAwareness too.
  for (const char* absent : {"trustInfo", "dpiAware", "compatibility", "windowsSettings"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

TEST_F(ResourcesTest, TheProgramIsAWindowedOneWithoutAConsole) {
  // Reads the start of the file itself, since the headers are not a resource.
  const std::string image = [&] {
    HANDLE file = ::CreateFileW(widen(ZEFKO_EXE).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    std::string head(4096, '\0');
    DWORD read = 0;
    ::ReadFile(file, head.data(), 4096, &read, nullptr);
    ::CloseHandle(file);
    // Cut to what was really read. A failed read leaves an empty string, which the size check
    // below then reports.
    head.resize(read);
    return head;
  }();
  ASSERT_GE(image.size(), 0x40u);
  LONG pe = 0;
  // The DOS header is 0x40 bytes long, and its last field, at 0x3c, holds the file offset of the
  // PE headers.
  std::memcpy(&pe, image.data() + 0x3c, sizeof pe);
  IMAGE_NT_HEADERS64 headers;
  // The headers must lie wholly within the part read, or the copy below would run past the string.
  ASSERT_LE(pe + sizeof headers, image.size());
  std::memcpy(&headers, image.data() + pe, sizeof headers);
  // Also confirms that the 64-bit header layout used for the copy is the right one for this file.
  EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace zefko::platform::windows
