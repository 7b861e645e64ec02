#!/usr/bin/env bash
# Builds the Debian package of this tree into dist/ (installing what the build needs first),
# runs its tests during the build (skip them with DEB_BUILD_OPTIONS=nocheck), then checks the
# package with lintian and the desktop's validators.
#
#   bash scripts/package.sh           build and check the package
#   bash scripts/package.sh --check   the same, then install it into a scratch Debian 12 root
#                                     and check the installed program there (needs root)
#
# The build runs in a copy of the tree under build-deb/, so the checkout stays clean. The
# scratch root is made once with debootstrap and kept in ORV_PACKAGE_CACHE (default
# ~/.cache/orvbrow-package); later checks start from a copy of it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

check=0
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    -h | --help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "usage: bash scripts/package.sh [--check]" >&2; exit 2 ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# ---------------------------------------------------------------- what the build needs

say "Installing the packaging tools and the build dependencies that are missing"
bash scripts/deps.sh dpkg-dev debhelper fakeroot lintian appstream desktop-file-utils groff-base
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq --no-install-recommends ./
fi

# The version is declared once, in CMakeLists.txt; the package's changelog must name it.
version=$(sed -n 's/^project(orvbrow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
if [ "${changelog_version%%-*}" != "$version" ]; then
  echo "package.sh: debian/changelog is at $changelog_version, CMakeLists.txt at $version;" \
       "add an entry for $version (dch -v $version) first" >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=orvbrow_${changelog_version}_${arch}.deb

# ---------------------------------------------------------------- the build

work=$top/build-deb
src=$work/orvbrow-$version
say "Copying the tree to $src"
rm -rf "$work"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What is tracked and what is new but not ignored: the tree as it stands, without builds.
  git ls-files -z --cached --others --exclude-standard | xargs -0 -r sh -c '
    for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar -c --null -T - -f - | tar -x -C "$src"
else
  tar -c --exclude='./build*' --exclude=./dist --exclude=./.git -f - . | tar -x -C "$src"
fi

say "Building $deb (dpkg-buildpackage; log in build-deb/build.log)"
# The compiler cache the other builds use, keyed on paths inside the copy.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/ccache} CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1
(cd "$src" && dpkg-buildpackage -b -us -uc -J"$(nproc)") 2>&1 | tee "$work/build.log"

mkdir -p dist
rm -f dist/orvbrow_* dist/orvbrow-dbgsym_*
for f in "$work"/orvbrow_*.deb "$work"/orvbrow-dbgsym_*.*deb "$work"/orvbrow_*.buildinfo "$work"/orvbrow_*.changes; do
  [ -e "$f" ] && mv "$f" dist/
done
[ -f "dist/$deb" ] || { echo "package.sh: dist/$deb was not made" >&2; exit 1; }

# ---------------------------------------------------------------- checks on the package

say "lintian"
lintian --fail-on error --display-info "dist/orvbrow_${changelog_version}_${arch}.changes"

say "desktop-file-validate and appstreamcli on the package's files"
unpacked=$work/unpacked
rm -rf "$unpacked"
dpkg-deb -x "dist/$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/orvbrow.desktop"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net "$unpacked"

say "Built dist/$deb"
dpkg-deb -I "dist/$deb" | sed -n 's/^ \(Version\|Depends\|Recommends\|Installed-Size\):/  \1:/p'

if [ $check = 1 ]; then
  exec $SUDO bash scripts/package-check.sh "dist/$deb"
fi
