#include "probe.hpp"

#include <string>
#include <vector>

namespace stand_in {
namespace {

std::string class_of(HWND window) {
  wchar_t name[128] = {};
  if (window != nullptr) ::GetClassNameW(window, name, 128);
  return utf8(name);
}

// The program thread's first window of the class (top-level or child), or nullptr.
HWND thread_window(DWORD thread, const wchar_t* window_class, bool visible_only = false) {
  struct Search {
    const wchar_t* window_class;
    bool visible_only;
    HWND found;
  } search{window_class, visible_only, nullptr};
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[128] = {};
        ::GetClassNameW(window, name, 128);
        if (std::wstring(name) == s->window_class && (!s->visible_only || ::IsWindowVisible(window))) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND wait_thread_window(DWORD thread, const wchar_t* window_class, DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (;;) {
    if (HWND found = thread_window(thread, window_class, true)) return found;
    if (::GetTickCount64() > end) return nullptr;
    ::Sleep(20);
  }
}

// The classes (and titles) of the thread's top-level windows, to say what was there instead.
std::string visible_classes(DWORD thread) {
  std::string names;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t title[64] = {};
        ::GetWindowTextW(window, title, 64);
        *reinterpret_cast<std::string*>(data) +=
            " " + class_of(window) + (::IsWindowVisible(window) ? "" : "(hidden)") + "'" + utf8(title) + "'";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&names));
  return names;
}

json rect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

std::wstring item_label(HMENU menu, int position) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return text;
}

void key(HWND window, UINT vk) {
  ::PostMessageW(window, WM_KEYDOWN, vk, 1);
  ::PostMessageW(window, WM_KEYUP, vk, 0xC0000001);
  ::Sleep(60);
}

// Chooses the entry at `path` (labels, each a submenu's but the last) in the open popup menu, as a
// person with the keyboard does: down to each entry, right into its submenu, Enter on the last.
std::string choose_in_menu(DWORD thread, const json& path) {
  HWND popup = wait_thread_window(thread, L"#32768", 5000);
  if (popup == nullptr) return "no menu opened; visible:" + visible_classes(thread);
  auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
  if (menu == nullptr) return "the menu window has no menu";
  for (std::size_t level = 0; level < path.size(); ++level) {
    const std::wstring wanted = wide(path[level].get<std::string>());
    const int count = ::GetMenuItemCount(menu);
    int steps = 0;
    int found = -1;
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
      ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
      if ((info.fType & MFT_SEPARATOR) != 0) continue;
      ++steps;
      if (item_label(menu, i) == wanted) {
        found = i;
        break;
      }
    }
    if (found < 0) return "no entry " + path[level].get<std::string>();
    // A submenu opened with the right arrow starts on its first entry; the top menu on none.
    for (int i = level == 0 ? 0 : 1; i < steps; ++i) key(popup, VK_DOWN);
    if (level + 1 < path.size()) {
      menu = ::GetSubMenu(menu, found);
      if (menu == nullptr) return "no submenu at " + path[level].get<std::string>();
      key(popup, VK_RIGHT);
    } else {
      key(popup, VK_RETURN);
    }
  }
  return "";
}

// Answers the open file dialog as a person would: with `name` typed into its name box and its
// OK button pressed, or, when `name` is empty, with its Cancel button. Says first whose dialog
// it is (its owner, disabled while it is open), whether it is in front and what name it offered.
std::string answer_file_dialog(DWORD thread, const std::wstring& name, json& answer) {
  HWND dialog = wait_thread_window(thread, L"#32770", 25000);
  if (dialog == nullptr) return "no file dialog opened; visible:" + visible_classes(thread);
  // Not answered before the dialog's own message loop has dispatched a heartbeat: were it
  // running inside a handler of the program, that beat reports it before the answer comes.
  const unsigned beats = heartbeats();
  for (const ULONGLONG end = ::GetTickCount64() + 5000; heartbeats() == beats && ::GetTickCount64() < end;) {
    ::Sleep(10);
  }
  if (heartbeats() == beats) return "the dialog's message loop dispatches nothing";
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  answer["owner"] = class_of(owner);
  answer["ownerEnabled"] = owner != nullptr && ::IsWindowEnabled(owner);
  answer["foreground"] = ::GetForegroundWindow() == dialog;
  struct Found {
    HWND edit = nullptr;
    HWND ok = nullptr;
    HWND cancel = nullptr;
  } found;
  // The name box is the dialog's first visible edit field outside a combo box.
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Found*>(data);
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        wchar_t parent[64] = {};
        ::GetClassNameW(::GetParent(child), parent, 64);
        if (f->edit == nullptr && std::wstring(name) == L"Edit" && ::IsWindowVisible(child) &&
            std::wstring(parent).find(L"Combo") == std::wstring::npos) {
          f->edit = child;
        }
        if (std::wstring(name) == L"Button") {
          if (::GetDlgCtrlID(child) == IDOK) f->ok = child;
          if (::GetDlgCtrlID(child) == IDCANCEL) f->cancel = child;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  if (found.edit == nullptr) return "the dialog has no name field";
  wchar_t text[MAX_PATH] = {};
  ::GetWindowTextW(found.edit, text, MAX_PATH);
  answer["offered"] = utf8(text);
  const bool cancel = name.empty();
  if (!cancel) {
    ::SendMessageW(found.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ::GetWindowTextW(found.edit, text, MAX_PATH);
    answer["given"] = utf8(text);
  }
  const HWND button = cancel ? found.cancel : found.ok;
  if (button != nullptr) {
    ::PostMessageW(button, BM_CLICK, 0, 0);
  } else {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(cancel ? IDCANCEL : IDOK, BN_CLICKED), 0);
  }
  return "";
}

}  // namespace

json probe_answer(const json& m, HWND web_view, DWORD thread) {
  json answer{{"t", "probe"}, {"id", m.value("id", 0)}};
  const std::string what = m.value("what", "");
  HWND main = thread_window(thread, L"ZefkoMainWindow");
  if (what == "focus") {
    // Asked on the program's thread: its keyboard focus.
    HWND focus = ::GetFocus();
    answer["focused"] = focus != nullptr && focus == web_view;
    answer["focus"] = class_of(focus);
  } else if (what == "windows") {
    RECT client{};
    RECT view{};
    if (main != nullptr) ::GetClientRect(main, &client);
    if (web_view != nullptr) {
      ::GetWindowRect(web_view, &view);
      ::MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&view), 2);
    }
    answer["mainVisible"] = main != nullptr && ::IsWindowVisible(main);
    answer["mainMinimised"] = main != nullptr && ::IsIconic(main);
    answer["mainEnabled"] = main != nullptr && ::IsWindowEnabled(main);
    answer["client"] = rect(client);
    answer["webViewVisible"] = web_view != nullptr && ::IsWindowVisible(web_view);
    answer["webView"] = rect(view);
    answer["dpi"] = main != nullptr ? ::GetDpiForWindow(main) : 0;
  } else if (what == "hit") {
    // Where the system would send a mouse at the window's top or bottom edge, and its answer.
    RECT frame{};
    ::GetWindowRect(main, &frame);
    const bool bottom = m.value("edge", "bottom") == "bottom";
    POINT at{(frame.left + frame.right) / 2, bottom ? frame.bottom - 2 : frame.top + 1};
    HWND target = ::WindowFromPoint(at);
    answer["window"] = class_of(target);
    answer["code"] = target != nullptr ? ::SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)) : 0;
    POINT inside = at;
    ::ScreenToClient(main, &inside);
    answer["child"] = class_of(::ChildWindowFromPointEx(main, inside, CWP_SKIPINVISIBLE));
  } else if (what == "tray") {
    // The tray sends its icon's owner the mouse message; the owner's message number is the
    // program's (WM_APP + 1, icon 1).
    HWND tray = thread_window(thread, L"ZefkoTrayWindow");
    answer["sent"] = tray != nullptr && ::PostMessageW(tray, WM_APP + 1, 1, m.value("mouse", WM_LBUTTONUP));
  } else if (what == "menu") {
    answer["error"] = choose_in_menu(thread, m.value("path", json::array()));
  } else if (what == "dialog") {
    answer["error"] = answer_file_dialog(thread, wide(m.value("file", "")), answer);
  } else {
    answer["error"] = "no such probe: " + what;
  }
  return answer;
}

}  // namespace stand_in
