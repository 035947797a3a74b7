#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) in FOLDER from Debian's
# own sqlite3 source package, with Debian's patches: the Windows build
# compiles it in, as mingw has no SQLite library. The sources come from the
# mirrors this machine's apt already uses, through a list of source entries
# of its own; the system's apt configuration is not changed.
#   sqlite_amalgamation.sh FOLDER
set -euo pipefail
out=$1
[ -s "$out/sqlite3.c" ] && [ -s "$out/sqlite3.h" ] && exit 0
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/apt/cache/archives/partial"

# The machine's package entries, each turned into the matching source entry.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$list" >> "$work/apt/sources.list"
done
for parts in /etc/apt/sources.list.d/*.sources; do
    [ -f "$parts" ] && sed 's/^Types:.*/Types: deb-src/' "$parts" > "$work/apt/parts/$(basename "$parts")"
done
touch "$work/apt/sources.list"
apt_own=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/parts"
         -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
         -o "APT::Sandbox::User=root")
apt-get -qq "${apt_own[@]}" update
(cd "$work" && apt-get -qq "${apt_own[@]}" source --download-only sqlite3 >/dev/null)
# apt checked the files against its signed index; dpkg-source checks them
# against the .dsc again (its signature is only warned about without a
# keyring of Debian's developers).
(cd "$work" && dpkg-source -x ./sqlite3_*.dsc source >/dev/null 2>&1)
mkdir "$work/build"
(cd "$work/build" && ../source/configure --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
cp "$work/build/sqlite3.c" "$work/build/sqlite3.h" "$out/"
echo "SQLite amalgamation $(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$out/sqlite3.h") in $out"
