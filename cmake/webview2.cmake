# The WebView2 SDK for the Windows program: restored from NuGet with the dotnet client by
# scripts/webview2-sdk into this build tree, at configure time. Defines the target
# zefko_web_view (the page in the main window) and ZEFKO_WEBVIEW2_LOADER (the loader DLL,
# copied beside zefko.exe), or, without the dotnet client, a web view that reports its absence.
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
  add_library(zefko_web_view STATIC "${WEB_VIEW_SOURCES}/web_view.cpp")
  target_include_directories(zefko_web_view SYSTEM PRIVATE "${ZEFKO_WEBVIEW2_DIR}/shim"
                             "${WEBVIEW2_PACKAGE}/build/native/include")
  set(ZEFKO_WEBVIEW2_LOADER "${WEBVIEW2_PACKAGE}/build/native/x64/WebView2Loader.dll")
  configure_file("${ZEFKO_WEBVIEW2_LOADER}" "${CMAKE_BINARY_DIR}/WebView2Loader.dll" COPYONLY)
else()
  set(ZEFKO_WEB_VIEW OFF)
  message(WARNING "No WebView2 SDK (no dotnet client): zefko.exe is built WITHOUT its web view, "
                  "and the Windows tests of the web view are skipped.")
  add_library(zefko_web_view STATIC "${WEB_VIEW_SOURCES}/web_view_absent.cpp")
endif()
target_include_directories(zefko_web_view PUBLIC "${CMAKE_SOURCE_DIR}/host/src")
target_link_libraries(zefko_web_view PUBLIC zefko_core shlwapi comctl32 ole32 shell32 user32)
target_compile_options(zefko_web_view PRIVATE ${ZEFKO_WARNINGS})
target_compile_definitions(zefko_web_view PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
