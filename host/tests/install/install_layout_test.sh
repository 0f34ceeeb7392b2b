#!/usr/bin/env bash
# `cmake --install` of the build into a temporary prefix below DESTDIR: exactly the expected
# files, a desktop entry and metainfo that the freedesktop validators accept and that name the
# installed program, and icon PNGs of their stated sizes.
#   install_layout_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zefko-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=/opt/zefko-test
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$work/dest" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
root="$work/dest$prefix"

sizes=(16 24 32 48 64 128 256 512)
expected=(
  bin/zefko
  share/applications/com.vornel.desktop.desktop
  share/doc/zefko/changelog.gz
  share/doc/zefko/copyright
  share/icons/hicolor/scalable/apps/com.vornel.desktop.svg
  share/man/man1/zefko.1.gz
  share/metainfo/com.vornel.desktop.metainfo.xml
)
for size in "${sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/com.vornel.desktop.png"); done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) ||
  fail "the installed files differ from the expected ones (< expected, > installed)"
# Nothing outside the prefix, DESTDIR honoured.
[ "$(cd "$work/dest" && find . -mindepth 1 -maxdepth 1 -printf '%P\n')" = opt ] || fail "files outside the prefix"
[ -x "$root/bin/zefko" ] || fail "bin/zefko is not executable"

entry="$root/share/applications/com.vornel.desktop.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/com.vornel.desktop.metainfo.xml" ||
  fail "appstreamcli rejects the metainfo"
# The entry starts the installed program (the prefix, never the DESTDIR staging folder), and its
# actions hand their argument to it.
key() { sed -n "/^\[$1\]/,/^\[/{s/^$2=//p}" "$entry"; }
[ "$(key 'Desktop Entry' Exec)" = "$prefix/bin/zefko" ] || fail "Exec is $(key 'Desktop Entry' Exec)"
[ "$(key 'Desktop Action toggle' Exec)" = "$prefix/bin/zefko --toggle" ] || fail "the toggle action"
[ "$(key 'Desktop Action quit' Exec)" = "$prefix/bin/zefko --quit" ] || fail "the quit action"
[ "$(key 'Desktop Entry' Icon)" = com.vornel.desktop ] || fail "Icon"
[ "$(key 'Desktop Entry' Categories)" = "Office;Calendar;" ] || fail "Categories"
[ -n "$(key 'Desktop Entry' 'Comment\[zh_CN\]')" ] && [ -n "$(key 'Desktop Entry' Comment)" ] ||
  fail "the Chinese and the English comment"

# PNG: the width and height are the big-endian words at bytes 16 and 20 of the header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
for size in "${sizes[@]}"; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/com.vornel.desktop.png"
  [ "$(head -c8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
done
gzip -t "$root/share/man/man1/zefko.1.gz" "$root/share/doc/zefko/changelog.gz" || fail "a compressed document is damaged"
zcat "$root/share/man/man1/zefko.1.gz" | grep -q '^\.TH ZEFKO 1' || fail "the man page has no title line"

# A second install into a plain prefix (no DESTDIR) names that prefix.
cmake --install "$build" --prefix "$work/plain" >>"$work/install.log"
grep -qx "Exec=$work/plain/bin/zefko" "$work/plain/share/applications/com.vornel.desktop.desktop" ||
  fail "the entry of a plain install does not name its prefix"

[ "$failures" -eq 0 ] || exit 1
echo "install layout: ${#expected[@]} files as expected"
