#!/usr/bin/env bash
# The .deb that `make package` builds, made here into a temporary folder: its name, fields,
# declared dependencies and contents, no maintainer scripts, lintian without errors, and the
# program unpacked from it starting on the display this test runs on.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zefko-package.XXXXXX")
program=
cleanup() {
  if [ -n "$program" ]; then
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
  fi
  # The web engine's helper processes may still be writing their caches for a moment.
  for _ in $(seq 50); do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "package_test: could not remove $work" >&2
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version=$(sed -n 's/^CPACK_PACKAGE_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || version=$(grep -o 'set(CPACK_PACKAGE_VERSION "[^"]*")' "$build/CPackConfig.cmake" | cut -d'"' -f2)
(cd "$build" && cpack -G DEB -B "$work/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb="$work/out/zefko_${version}_amd64.deb"
[ -f "$deb" ] || { ls -R "$work/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zefko ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
# The libraries the program links, each named once; those with a symbols file carry the version
# that the program needs.
depends=$(field Depends)
dependency() { sed 's/, /\n/g' <<<"$depends" | awk -v name="$1" '$1 == name'; }
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libdbusmenu-glib4 libglib2.0-0 libbrotli1 zlib1g \
  libstdc++6; do
  [ "$(dependency "$lib" | grep -c ' (>= ')" = 1 ] || fail "Depends lacks $lib with a version: $depends"
done
[ -n "$(dependency libjavascriptcoregtk-4.1-0)" ] || fail "Depends lacks the web engine's script library"
# Nothing the program does not link (the test and build tools, the devhost's libraries).
for lib in libgtest libcpp-httplib libssl libcrypto; do
  ! grep -q "$lib" <<<"$depends" || fail "Depends names $lib: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/contents"
expected=(
  /usr/bin/zefko
  /usr/share/applications/com.vornel.desktop.desktop
  /usr/share/doc/zefko/changelog.gz
  /usr/share/doc/zefko/copyright
  /usr/share/icons/hicolor/scalable/apps/com.vornel.desktop.svg
  /usr/share/man/man1/zefko.1.gz
  /usr/share/metainfo/com.vornel.desktop.metainfo.xml
)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/com.vornel.desktop.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) "$work/contents" || fail "the package's files (< expected, > packed)"
# Owned by root, ordinary modes.
dpkg-deb --contents "$deb" | awk '$2 != "root/root" {print}' | grep . && fail "files not owned by root"
# No maintainer scripts: dpkg's triggers refresh the icon cache and the desktop database.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$work/control"
[ "$(tr '\n' ' ' <"$work/control")" = "control md5sums " ] || fail "control members: $(tr '\n' ' ' <"$work/control")"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^E:' "$work/lintian.log"; then
  fail "lintian reports errors"
  cat "$work/lintian.log" >&2
fi

# Unpacked as dpkg would, the program starts from there and shows its window.
dpkg-deb -x "$deb" "$work/root"
grep -qx 'Exec=/usr/bin/zefko' "$work/root/usr/share/applications/com.vornel.desktop.desktop" ||
  fail "the packed entry does not start /usr/bin/zefko"
if [ -n "${DISPLAY:-}" ]; then
  mkdir -p "$work/xdg/config" "$work/xdg/data" "$work/xdg/cache" "$work/xdg/runtime"
  chmod 700 "$work/xdg/runtime"
  XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" XDG_CACHE_HOME="$work/xdg/cache" \
    XDG_RUNTIME_DIR="$work/xdg/runtime" DBUS_SESSION_BUS_ADDRESS= \
    "$work/root/usr/bin/zefko" >"$work/zefko.log" 2>&1 &
  program=$!
  for _ in $(seq 600); do
    [ -f "$work/xdg/config/com.vornel.desktop/vornel.db" ] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$work/xdg/config/com.vornel.desktop/vornel.db" ] ||
    { fail "the unpacked program did not start its page"; cat "$work/zefko.log" >&2; }
fi

[ "$failures" -eq 0 ] || exit 1
cat "$work/lintian.log"
echo "package: $(basename "$deb") with ${#expected[@]} files; lintian: $(grep -c '^[WI]:' "$work/lintian.log" || true) warnings and notes"
