// The small services: the shell opens an address with the handler of its scheme, every character
// handed over as it is; the known folders; the save dialog's request as the dialog takes it;
// the message loop's exit.

#include "platform/windows/services.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/config.hpp"
#include "platform/windows/autostart_registry.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/win_handles.hpp"
#include "windows/win_test_support.hpp"

namespace zefko::platform::windows {
namespace {

namespace fs = std::filesystem;

// Creates the key with its missing parents, or opens an existing one, then writes one text value;
// a null name writes the key's default value. The byte count includes the terminating null, as
// REG_SZ data requires: three characters take 8 bytes. A failed assertion here ends only this
// helper, not the calling test.
void set_string(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

TEST(ShellUrlOpenerTest, HandsTheAddressToItsSchemesHandlerUntouched) {
  // A scheme of our own whose handler records what it was given.
  const fs::path record = fs::temp_directory_path() / "zefko-url-record.txt";
  // A record left by an earlier run would satisfy the wait below before the handler had started.
  fs::remove(record);
  // The presence of a value with this name is what marks the key as an address scheme.
  set_string(HKEY_CLASSES_ROOT, L"zefkotest", L"URL Protocol", L"");
  // The null name sets the command's default value, which the shell runs with %1 replaced by the
  // address. This test program is itself the handler: its main takes the flag as argument 1, the
  // file as 2 and the address as 3.
  set_string(HKEY_CLASSES_ROOT, L"zefkotest\\shell\\open\\command", nullptr,
             L"\"" + executable_path() + L"\" --record-arguments \"" + record.wstring() + L"\" \"%1\"");

  // Characters a command interpreter would act on: none may be acted on.
  const std::string url = "zefkotest://example.org/community?a=1&b=2|x^y%20z";
  ShellUrlOpener opener;
  ASSERT_TRUE(opener.open(url));
  // The handler is another process, so its file appears later. Existence is asked first because
  // file_size throws for a missing file.
  ASSERT_TRUE(test::pump_until([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 20000));
  // A non-empty file may still be growing, so the handler gets a moment to finish.
  test::pump_messages(200);
  std::ifstream in(record, std::ios::binary);
  const std::string recorded{std::istreambuf_iterator<char>(in), {}};
  // Exactly one line proves the address arrived as one argument; a split at & or | or a decoded
  // %20 would change it.
  EXPECT_EQ(recorded, url + "\n");
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"zefkotest");
}

TEST(ShellUrlOpenerTest, AnAddressWithoutAHandlerIsAFailure) {
  ShellUrlOpener opener;
  EXPECT_FALSE(opener.open("zefko-no-such-scheme:nothing"));
}

TEST(KnownFoldersTest, RoamingAppDataAndTheProfileAreAbsoluteFolders) {
  const auto roaming = roaming_app_data();
  const auto profile = user_profile();
  ASSERT_TRUE(roaming && profile);
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(fs::is_directory(*roaming));
  EXPECT_TRUE(fs::is_directory(*profile));
  // A drive such as C: has two characters, whereas the root name of a network share is longer.
  EXPECT_EQ(roaming->root_name().wstring().size(), 2u) << "a drive letter: " << roaming->string();
}

TEST(SaveDialogPlanTest, SplitsTheDefaultPathAndBuildsTheFilters) {
  const struct {
    const char* default_path;
    const wchar_t* folder;
    const wchar_t* file;
  } cases[] = {
      {"Zefko-plan-2026-12-16.md", L"", L"Zefko-plan-2026-12-16.md"},
      {"C:\\Users\\me\\Documents\\plan.md", L"C:\\Users\\me\\Documents", L"plan.md"},
      {"C:/Users/me/计划.md", L"C:/Users/me", L"计划.md"},
      {"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_path);
    const SaveDialogPlan plan = plan_save_dialog({c.default_path, {{"Markdown", {"md"}}}});
    EXPECT_EQ(plan.folder, c.folder);
    EXPECT_EQ(plan.file_name, c.file);
    ASSERT_EQ(plan.filters.size(), 1u);
    EXPECT_EQ(plan.filters[0].first, L"Markdown");
    EXPECT_EQ(plan.filters[0].second, L"*.md");
    EXPECT_EQ(plan.default_extension, L"md");
  }
  const SaveDialogPlan several = plan_save_dialog({"x", {{"Text", {"md", "txt"}}, {"All", {"*"}}}});
  ASSERT_EQ(several.filters.size(), 2u);
  EXPECT_EQ(several.filters[0].second, L"*.md;*.txt");
  // The lone star becomes *.*, not *.* with a doubled star, and the default extension still comes
  // from the first filter's first entry.
  EXPECT_EQ(several.filters[1].second, L"*.*");
  EXPECT_EQ(several.default_extension, L"md");
}

TEST(MessageLoopControlTest, EndsTheLoopWithTheCode) {
  MessageLoopControl control;
  ASSERT_TRUE(control.request_exit(0));
  MSG message{};
  // pump_until tests its condition before it pumps, so a quit already queued is taken here;
  // pump_messages removes messages of every kind, WM_QUIT included.
  ASSERT_TRUE(test::pump_until([&] { return ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE); }));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 0u);
}

// The dialog's modal loop must not run inside the web view's event that carried the page's call:
// the call returns at once, the dialog opens from the window procedure, and the person's choice
// (here: cancel) answers the call then.
TEST(SaveDialogTest, OpensAfterTheCallHasReturnedAndAnswersWithTheChoice) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)));
  {
    MainWindow window(core::make_app_configuration().main_window);
    ASSERT_NE(window.hwnd(), nullptr);
    ItemSaveDialog dialogs(window.hwnd());
    int answers = 0;
    core::Result<std::optional<std::string>> answer = std::optional<std::string>("not answered");
    dialogs.save({"C:\\users\\me\\plan.md", {{"Markdown", {"md"}}}},
                 [&](core::Result<std::optional<std::string>> chosen) {
                   ++answers;
                   answer = std::move(chosen);
                 });
    EXPECT_EQ(answers, 0) << "no dialog inside the call";

    // The dialog's own loop runs this thread's timers: one of them cancels the dialog once up.
    static HWND owner = nullptr;
    static bool seen = false;
    owner = window.hwnd();
    seen = false;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
      HWND box = ::FindWindowW(L"#32770", nullptr);
      if (box != nullptr && ::GetWindow(box, GW_OWNER) == owner) {
        seen = true;
        ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      }
    });
    EXPECT_TRUE(test::pump_until([&answers] { return answers > 0; }, 30000));
    ::KillTimer(nullptr, timer);
    EXPECT_TRUE(seen) << "the dialog was up, owned by the window";
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value()) << "cancelled: no path";
  }
  ::CoUninitialize();
}

}  // namespace
}  // namespace zefko::platform::windows
