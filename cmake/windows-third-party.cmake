# The third-party libraries of the Windows program, built with the cross compiler from the
# sources that scripts/windows-sources fetched (see docs/windows.md for where each comes from).
# They are offered under the names the Linux build finds them by, so the rest of the build does
# not care which platform it is on. Their objects live in the build tree and are rebuilt only
# when their flags change.

set(ZEFKO_THIRD_PARTY "${CMAKE_BINARY_DIR}/third-party" CACHE PATH
    "Third-party sources for the Windows build (scripts/windows-sources)")
if(NOT EXISTS "${ZEFKO_THIRD_PARTY}/.complete-1")
  message(FATAL_ERROR "Run scripts/windows-sources ${ZEFKO_THIRD_PARTY} first (make windows does)")
endif()

# SQLite, as one file, with the settings Debian builds its own library with where they matter
# to us (thread safety, URI names).
add_library(zefko_sqlite3 STATIC "${ZEFKO_THIRD_PARTY}/sqlite3/sqlite3.c")
target_include_directories(zefko_sqlite3 SYSTEM PUBLIC "${ZEFKO_THIRD_PARTY}/sqlite3")
target_compile_definitions(zefko_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_USE_URI=1
                           SQLITE_SECURE_DELETE SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
set_target_properties(zefko_sqlite3 PROPERTIES C_STANDARD 11)
target_compile_options(zefko_sqlite3 PRIVATE -O2 -w)
add_library(PkgConfig::SQLITE INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SQLITE INTERFACE zefko_sqlite3)

# Brotli: the program only decodes its built-in assets.
set(_brotli "${ZEFKO_THIRD_PARTY}/src/brotli/c")
file(GLOB _brotli_sources "${_brotli}/common/*.c" "${_brotli}/dec/*.c")
add_library(zefko_brotlidec STATIC ${_brotli_sources})
target_include_directories(zefko_brotlidec SYSTEM PUBLIC "${_brotli}/include")
target_compile_options(zefko_brotlidec PRIVATE -O2 -w)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_link_libraries(PkgConfig::BROTLI INTERFACE zefko_brotlidec)

# nlohmann/json is header-only: its folder from Debian's package, and nothing else of
# /usr/include, which holds the build machine's headers.
find_path(ZEFKO_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
set(_json_stage "${CMAKE_BINARY_DIR}/third-party/include")
file(MAKE_DIRECTORY "${_json_stage}")
file(COPY "${ZEFKO_NLOHMANN_INCLUDE}/nlohmann" DESTINATION "${_json_stage}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_json_stage}")

# zlib from Debian's mingw-w64 package, linked statically.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# GoogleTest from the sources Debian's googletest package installs.
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  set(_gtest /usr/src/googletest/googletest)
  add_library(zefko_gtest STATIC "${_gtest}/src/gtest-all.cc")
  target_include_directories(zefko_gtest SYSTEM PUBLIC "${_gtest}/include" PRIVATE "${_gtest}")
  target_link_libraries(zefko_gtest PUBLIC Threads::Threads)
  add_library(zefko_gtest_main STATIC "${_gtest}/src/gtest_main.cc")
  target_link_libraries(zefko_gtest_main PUBLIC zefko_gtest)
  add_library(GTest::gtest INTERFACE IMPORTED)
  target_link_libraries(GTest::gtest INTERFACE zefko_gtest)
  add_library(GTest::gtest_main INTERFACE IMPORTED)
  target_link_libraries(GTest::gtest_main INTERFACE zefko_gtest_main)
endif()
