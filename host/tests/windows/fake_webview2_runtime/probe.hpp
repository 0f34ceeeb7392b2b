#pragma once
// What a test asks of the program's windows through the relay, answered from inside zefko.exe:
// the keyboard focus, the web view's window, a hit test at the window's edges, a click on the
// tray icon, a choice in the menu it opens and a name given in a file dialog.

#include <windows.h>

#include "relay_link.hpp"

namespace stand_in {

// The answer to the probe `m` ({"id", "what", ...}), as the message to send back.
// `web_view` is the controller's window, `thread` the program's window thread.
json probe_answer(const json& m, HWND web_view, DWORD thread);

}  // namespace stand_in
