# The WebView2 SDK for the Windows program: restored from NuGet with the dotnet client by
# scripts/webview2-sdk into this build tree, at configure time. Sets ZEFKO_WEB_VIEW (whether the
# SDK is there), ZEFKO_WEB_VIEW_SOURCE (the page in the main window, or without the SDK a web
# view that reports its absence), ZEFKO_WEB_VIEW_INCLUDES (the SDK's headers) and copies the
# loader DLL beside zefko.exe.
set(ZEFKO_WEBVIEW2_DIR "${CMAKE_BINARY_DIR}/webview2")
execute_process(
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/webview2-sdk" "${ZEFKO_WEBVIEW2_DIR}"
  OUTPUT_VARIABLE WEBVIEW2_PACKAGE
  RESULT_VARIABLE WEBVIEW2_RESULT
  OUTPUT_STRIP_TRAILING_WHITESPACE)

set(WEB_VIEW_SOURCES "${CMAKE_SOURCE_DIR}/host/src/platform/windows/webview")
if(WEBVIEW2_RESULT EQUAL 0)
  set(ZEFKO_WEB_VIEW ON)
  # The SDK's header names its COM event-token header with capitals that mingw's lowercase
  # headers do not match on a case-sensitive file system.
  file(WRITE "${ZEFKO_WEBVIEW2_DIR}/shim/EventToken.h" "#include <eventtoken.h>\n")
  set(ZEFKO_WEB_VIEW_SOURCE "${WEB_VIEW_SOURCES}/web_view.cpp")
  set(ZEFKO_WEB_VIEW_INCLUDES "${ZEFKO_WEBVIEW2_DIR}/shim" "${WEBVIEW2_PACKAGE}/build/native/include")
  configure_file("${WEBVIEW2_PACKAGE}/build/native/x64/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2Loader.dll"
                 COPYONLY)
else()
  set(ZEFKO_WEB_VIEW OFF)
  message(WARNING "No WebView2 SDK (no dotnet client): zefko.exe is built WITHOUT its web view, "
                  "and the Windows tests that need the program running are skipped.")
  set(ZEFKO_WEB_VIEW_SOURCE "${WEB_VIEW_SOURCES}/web_view_absent.cpp")
  set(ZEFKO_WEB_VIEW_INCLUDES "")
  file(REMOVE "${CMAKE_BINARY_DIR}/WebView2Loader.dll")
endif()
