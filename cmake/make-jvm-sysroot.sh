#!/usr/bin/env bash
# make-jvm-sysroot.sh ARCH [CACHE_DIR]
#
# Makes a sysroot that holds Debian's OpenJDK 17 for another architecture with
# the C and C++ runtime it needs, so that the JNI tests of a cross build can run
# in a real JVM of that architecture under qemu-user. ARCH is a Debian
# architecture (arm64, armhf) or a target triple's first word (aarch64, arm).
# Nothing is installed into this machine: the packages are downloaded and
# unpacked into CACHE_DIR/ARCH (default: build/jvm-sysroots under the source
# tree, or $CODECWRAPPER_JVM_SYSROOTS). A sysroot made before is reused.
#
# The one change to the machine is the one apt needs to see another
# architecture's packages at all: `dpkg --add-architecture ARCH` and
# `apt-get update` (only when that architecture is not known yet; root only).
#
# Prints the sysroot's path as its last line. Exit codes: 0 made or reused,
# 2 usage, 3 apt cannot see the architecture and this is not root (the
# commands to run are printed), 4 a package cannot be had, 5 the unpacked JDK
# is not usable.
set -euo pipefail

usage() {
  echo "usage: $0 ARCH [CACHE_DIR]   (ARCH: arm64 | armhf)" >&2
  exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi

case "$1" in
  arm64 | aarch64) arch=arm64 ;;
  armhf | arm) arch=armhf ;;
  *) echo "$0: unknown architecture '$1'" >&2; usage ;;
esac

src_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${2:-${CODECWRAPPER_JVM_SYSROOTS:-$src_dir/build/jvm-sysroots}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
root=$cache/$arch
jdk_rel=usr/lib/jvm/java-17-openjdk-$arch
packages=(openjdk-17-jre-headless openjdk-17-jdk-headless libc6 libgcc-s1 libstdc++6 zlib1g)
stamp=$root/.codecwrapper-sysroot

say() { echo "make-jvm-sysroot: $*" >&2; }

if [ -f "$stamp" ] && [ -e "$root/$jdk_rel/lib/server/libjvm.so" ]; then
  say "reusing $root ($(head -n 1 "$stamp"))"
  echo "$root"
  exit 0
fi

# apt must know the architecture's packages before it can download them.
known() { apt-cache show "openjdk-17-jre-headless:$arch" >/dev/null 2>&1; }
if ! known; then
  if [ "$(id -u)" != 0 ]; then
    say "apt does not list $arch packages yet, and adding an architecture needs root. Run:"
    say "  sudo dpkg --add-architecture $arch && sudo apt-get update"
    say "then run this again (it downloads and unpacks as this user; nothing is installed)."
    exit 3
  fi
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    say "dpkg --add-architecture $arch"
    dpkg --add-architecture "$arch"
  fi
  say "apt-get update"
  apt-get update -q >&2 || { say "apt-get update failed"; exit 4; }
  if ! known; then
    say "no openjdk-17-jre-headless:$arch in the configured Debian sources"
    exit 4
  fi
fi

# Start from nothing: a half-made sysroot of an earlier, interrupted run is
# of no use.
rm -rf "$root" "$root.debs"
mkdir -p "$root.debs"
specs=()
for p in "${packages[@]}"; do specs+=("$p:$arch"); done
say "downloading ${specs[*]}"
# apt-get download writes into the current folder; as root it hands the
# download to its sandbox user, who must be able to write there.
if [ "$(id -u)" = 0 ]; then chmod 0777 "$root.debs"; fi
if ! (cd "$root.debs" && apt-get download -q "${specs[@]}" >&2); then
  say "cannot download ${specs[*]} (see apt's message above)"
  rm -rf "$root.debs"
  exit 4
fi
for p in "${packages[@]}"; do
  if ! compgen -G "$root.debs/${p}_*_$arch.deb" >/dev/null; then
    say "package $p:$arch was not downloaded"
    exit 4
  fi
done

mkdir -p "$root"
for deb in "$root.debs"/*.deb; do
  dpkg -x "$deb" "$root"
done

# The JDK points into its package's folder under /etc with absolute links
# (lib/jvm.cfg, conf/, ...); inside the sysroot they must point into the
# sysroot (relative links, so that the cache folder can move), or the JVM
# reads the host's files, or none.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfnr "$root$target" "$link" ;;
  esac
done < <(find "$root/usr/lib/jvm" -type l -print0)

jdk=$root/$jdk_rel
for f in lib/server/libjvm.so include/jni.h include/linux/jni_md.h bin/java lib/jvm.cfg; do
  if [ ! -e "$jdk/$f" ]; then
    say "the unpacked JDK lacks $f ($jdk/$f)"
    exit 5
  fi
done

versions=$(for deb in "$root.debs"/*.deb; do dpkg-deb -f "$deb" Package Version | paste -sd' '; done)
{
  echo "openjdk $(dpkg-deb -f "$root.debs"/openjdk-17-jre-headless_*.deb Version) for $arch"
  echo "$versions"
} >"$stamp"
rm -rf "$root.debs"
say "made $root ($(head -n 1 "$stamp"))"
echo "$root"
