#!/usr/bin/env bash
# The Debian package made by CPack from the build of scripts/setup: its files, its
# dependencies (found by dpkg-shlibdeps from the binary), a stripped binary that runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --build build -j2 --target sheetrun sheetrun_man
rm -rf build/package
(cd build && cpack -G DEB -B "$PWD/package" >/dev/null)
deb="$(ls build/package/sheetrun_*.deb)"
echo "package: ${deb##*/}"

fail() {
    echo "package: $*" >&2
    exit 1
}

version="$(sed -n 's/^project(sheetrun VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ "$(dpkg-deb -f "$deb" Package)" = sheetrun ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "package: Depends: $depends"
# The C++ runtime is linked in; the C library is what every build needs.
grep -q "\blibc6 (>=" <<<"$depends" || fail "no versioned dependency on libc6"
# Only what a minimal Debian system (debootstrap --variant=minbase) already has, so that
# dpkg -i alone installs it: expat is linked in.
for dep in $(sed 's/([^)]*)//g; s/,/ /g' <<<"$depends"); do
    case "$dep" in
    libc6 | zlib1g) ;;
    *) fail "depends on $dep, which a minimal system does not have" ;;
    esac
done
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for file in ./usr/bin/sheetrun ./usr/share/man/man1/sheetrun.1.gz \
    ./usr/share/doc/sheetrun/copyright; do
    grep -qx "$file" <<<"$contents" || fail "$file missing"
done

unpacked=build/package/root
dpkg-deb -x "$deb" "$unpacked"
if readelf -S "$unpacked/usr/bin/sheetrun" | grep -q '\.symtab\|\.debug_info'; then
    fail "the binary is not stripped"
fi
gzip -t "$unpacked/usr/share/man/man1/sheetrun.1.gz" || fail "the man page is not gzip"
lines="$("$unpacked/usr/bin/sheetrun" | wc -l)"
[ "$lines" -eq 13 ] || fail "the packaged binary printed $lines usage lines, not 13"
echo "package: contents, dependencies and the packaged binary are as they should be"
