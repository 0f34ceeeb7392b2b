#include "platform/windows/services.hpp"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/windows/main_window.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

core::Result<void> ShellUrlOpener::open(std::string_view url) {
  const std::wstring address = widen(url);
  // ShellExecute answers a number above 32 for success.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return core::fail("cannot open " + std::string(url) + " (" + std::to_string(result) + ")");
  return {};
}

std::int64_t SystemClock::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool MessageLoopControl::request_exit(int exit_code) {
  if (::GetCurrentThreadId() == thread_) {
    ::PostQuitMessage(exit_code);
    return true;
  }
  return ::PostThreadMessageW(thread_, WM_QUIT, static_cast<WPARAM>(exit_code), 0) != FALSE;
}

// ---- the way back to the UI thread ---------------------------------------------------------

namespace {

constexpr const wchar_t* UI_LOOP_CLASS = L"ZefkoUiLoop";
constexpr UINT WORK_DUE = WM_APP + 1;

}  // namespace

WindowUiLoop::WindowUiLoop() {
  window_ = message_window(UI_LOOP_CLASS, procedure, L"");
  if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WindowUiLoop::~WindowUiLoop() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void WindowUiLoop::post(std::function<void()> work) {
  bool first = false;
  {
    std::scoped_lock lock(mutex_);
    first = due_.empty();
    due_.push_back(std::move(work));
  }
  // One message for a run of work; the window takes all of it.
  if (first && window_ != nullptr) ::PostMessageW(window_, WORK_DUE, 0, 0);
}

void WindowUiLoop::run_due() {
  while (true) {
    std::function<void()> work;
    {
      std::scoped_lock lock(mutex_);
      if (due_.empty()) return;
      work = std::move(due_.front());
      due_.pop_front();
    }
    work();
  }
}

void WindowUiLoop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (window_ == nullptr) return;
  const UINT_PTR timer = next_timer_++;
  const auto ms = static_cast<UINT>(std::clamp<std::int64_t>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (::SetTimer(window_, timer, ms, nullptr) != 0) delayed_.emplace(timer, std::move(work));
}

void WindowUiLoop::run_timer(UINT_PTR timer) {
  // A timer repeats until it is killed: this one was for once.
  ::KillTimer(window_, timer);
  const auto found = delayed_.find(timer);
  if (found == delayed_.end()) return;
  auto work = std::move(found->second);
  delayed_.erase(found);
  work();
}

LRESULT CALLBACK WindowUiLoop::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WORK_DUE || message == WM_TIMER) {
    auto* loop = reinterpret_cast<WindowUiLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop == nullptr) return 0;
    if (message == WORK_DUE) loop->run_due();
    else loop->run_timer(static_cast<UINT_PTR>(wparam));
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(result) && path != nullptr) out = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<std::filesystem::path> user_profile() { return known_folder(FOLDERID_Profile); }

SaveDialogPlan plan_save_dialog(const core::SaveDialogRequest& request) {
  SaveDialogPlan plan;
  const std::filesystem::path given(widen(request.default_path));
  if (given.has_parent_path() && given.is_absolute()) plan.folder = given.parent_path().wstring();
  plan.file_name = given.filename().wstring();
  for (const core::DialogFilter& filter : request.filters) {
    std::wstring patterns;
    for (const std::string& extension : filter.extensions) {
      if (!patterns.empty()) patterns += L";";
      patterns += L"*." + widen(extension);
    }
    if (patterns.empty()) patterns = L"*.*";
    plan.filters.emplace_back(widen(filter.name), patterns);
    if (plan.default_extension.empty() && !filter.extensions.empty() && filter.extensions.front() != "*") {
      plan.default_extension = widen(filter.extensions.front());
    }
  }
  return plan;
}

namespace {

// The filters as the dialog takes them; `filters` holds the strings while the dialog lives.
void set_file_types(IFileDialog& dialog, const std::vector<std::pair<std::wstring, std::wstring>>& filters) {
  std::vector<COMDLG_FILTERSPEC> file_types;
  for (const auto& [name, pattern] : filters) file_types.push_back({name.c_str(), pattern.c_str()});
  if (!file_types.empty()) dialog.SetFileTypes(static_cast<UINT>(file_types.size()), file_types.data());
}

// Shows the dialog (its own message loop runs until the choice) and reads the chosen file's
// path; none when the user cancelled. `name` says which dialog in a failure's message.
core::Result<std::optional<std::string>> shown_choice(IFileDialog& dialog, HWND owner, std::string_view name) {
  HRESULT hr = dialog.Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(hr)) return fail_system("show the " + std::string(name), static_cast<DWORD>(hr));
  IShellItem* item = nullptr;
  hr = dialog.GetResult(&item);
  if (FAILED(hr)) return fail_system("read the " + std::string(name) + "'s choice", static_cast<DWORD>(hr));
  const ComPtr<IShellItem> chosen(item);
  PWSTR path = nullptr;
  hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return fail_system("read the chosen path", static_cast<DWORD>(hr));
  std::string out = narrow(path);
  ::CoTaskMemFree(path);
  return std::optional(std::move(out));
}

core::Result<std::optional<std::string>> run_save_dialog(HWND owner, const SaveDialogPlan& plan) {
  IFileSaveDialog* raw = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw));
  if (FAILED(hr)) return fail_system("create the save dialog", static_cast<DWORD>(hr));
  const ComPtr<IFileSaveDialog> dialog(raw);

  set_file_types(*dialog, plan.filters);
  // The extension of the chosen type is added to a name that has none.
  if (!plan.default_extension.empty()) dialog->SetDefaultExtension(plan.default_extension.c_str());
  if (!plan.file_name.empty()) dialog->SetFileName(plan.file_name.c_str());
  if (!plan.folder.empty()) {
    IShellItem* folder = nullptr;
    if (SUCCEEDED(::SHCreateItemFromParsingName(plan.folder.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  return shown_choice(*dialog, owner, "save dialog");
}

core::Result<std::optional<std::string>> run_open_dialog(HWND owner, const core::OpenDialogRequest& request) {
  IFileOpenDialog* raw = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw));
  if (FAILED(hr)) return fail_system("create the open dialog", static_cast<DWORD>(hr));
  const ComPtr<IFileOpenDialog> dialog(raw);

  // The filter patterns as the save dialog's plan writes them.
  const SaveDialogPlan plan = plan_save_dialog({"", request.filters});
  set_file_types(*dialog, plan.filters);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  return shown_choice(*dialog, owner, "open dialog");
}

}  // namespace

// The dialogs run their own message loops until the person has chosen. The page's call comes
// inside a web view event, where a modal loop must not start: the dialog runs from the main
// window's procedure once that event has returned, and the call is answered then.
void ItemSaveDialog::open(const core::OpenDialogRequest& request, core::SaveDialogDone done) {
  HWND owner = owner_;
  const bool posted = post_to_window(owner, [owner, request, done] { done(run_open_dialog(owner, request)); });
  if (!posted) done(fail_system("show the open dialog"));
}

void ItemSaveDialog::save(const core::SaveDialogRequest& request, core::SaveDialogDone done) {
  HWND owner = owner_;
  const bool posted = post_to_window(owner, [owner, plan = plan_save_dialog(request), done] {
    done(run_save_dialog(owner, plan));
  });
  if (!posted) done(fail_system("show the save dialog"));
}

}  // namespace zefko::platform::windows
