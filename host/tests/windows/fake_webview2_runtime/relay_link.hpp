#pragma once
// The stand-in's line to the loopback relay (ui/e2e/wine/relay.ts), which shows the page in
// Debian's Chromium: one TCP connection to 127.0.0.1 on the port in
// ZEFKO_WEBVIEW2_STAND_IN_RELAY, carrying one JSON object per line each way. Without that
// variable there is no relay, and the stand-in runs as a runtime that shows nothing.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace stand_in {

using json = nlohmann::json;

// Connects to the relay named by the environment; false when none is named or it cannot be
// reached (`named` tells which).
bool connect_relay(bool& named);
bool relay_connected();
// Sends one message; safe from any thread. Without a relay it goes nowhere.
void send(const json& message);
// Reads the relay's messages on a thread of its own, handing each to `receive` there.
void start_reading(std::function<void(json)> receive);

// Appends a line to the file in ZEFKO_FAKE_WEBVIEW2_LOG, when that is set.
void log_line(const std::string& line);

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);

}  // namespace stand_in
