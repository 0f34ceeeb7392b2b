#pragma once
// What a test asks of the program's windows through the relay, answered from inside zefko.exe:
// the keyboard focus, the web view's window, a hit test at the window's edges, a click on the
// tray icon, a choice in the menu it opens and the answer to a file dialog (a name, or Cancel).

#include <windows.h>

#include "relay_link.hpp"

namespace stand_in {

// The answer to the probe `m` ({"id", "what", ...}), as the message to send back.
// `web_view` is the controller's window, `thread` the program's window thread.
json probe_answer(const json& m, HWND web_view, DWORD thread);

// How many beats of the stand-in's heartbeat timer the program's thread has dispatched, from
// whichever message loop runs on it (a modal one inside a handler is a breach, reported first).
unsigned heartbeats();

}  // namespace stand_in
