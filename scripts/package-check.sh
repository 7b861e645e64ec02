#!/usr/bin/env bash
# Installs a built orvbrow package into a scratch Debian 12 root with apt, as a user would,
# and checks the installed program there: it starts (under Xvfb), "man orvcat" shows the
# page, bash completes orvcat's commands, and removing and purging the package leaves none
# of its files behind. Run by "scripts/package.sh --check"; needs root (chroot, mounts).
#
#   bash scripts/package-check.sh dist/orvbrow_VERSION_ARCH.deb
#
# The root is made once with debootstrap from the Debian mirror this machine uses and kept in
# ORV_PACKAGE_CACHE (default ~/.cache/orvbrow-package/bookworm); each check runs in a
# throw-away copy of it. ORV_DEBIAN_MIRROR names another mirror.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: bash scripts/package-check.sh PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "package-check.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }

say() { printf '\n== %s\n' "$*"; }
fail() { echo "package-check.sh: FAILED: $*" >&2; exit 1; }

bash scripts/deps.sh debootstrap

cache=${ORV_PACKAGE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/orvbrow-package}
base=$cache/bookworm
mirror=${ORV_DEBIAN_MIRROR:-$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)}
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security

# ---------------------------------------------------------------- the cached root

if [ ! -f "$base/.orvbrow-ready" ]; then
  say "Making a Debian 12 root in $base from $mirror (once; later checks reuse it)"
  rm -rf "$base.part"
  mkdir -p "$cache"
  debootstrap --variant=minbase bookworm "$base.part" "$mirror"
  cat > "$base.part/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
SOURCES
  cp /etc/resolv.conf "$base.part/etc/resolv.conf"
  mount -t proc proc "$base.part/proc"
  mount --rbind /dev "$base.part/dev"
  mount --make-rslave "$base.part/dev"
  # What the checks use, not what the package needs: a display, man and bash completion.
  prepared=0
  chroot "$base.part" /bin/sh -c 'export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq && apt-get install -y -qq --no-install-recommends passwd xvfb xauth man-db bash-completion \
      && apt-get clean && useradd -m -s /bin/bash tester' && prepared=1
  umount -l "$base.part/dev"
  umount "$base.part/proc"
  [ $prepared = 1 ] || fail "preparing the root"
  touch "$base.part/.orvbrow-ready"
  rm -rf "$base"
  mv "$base.part" "$base"
fi

# ---------------------------------------------------------------- a throw-away copy

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvbrow-check.XXXXXX")
root=$scratch/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
mkdir -p "$root" "$scratch/upper" "$scratch/work"
if mount -t overlay overlay -o "lowerdir=$base,upperdir=$scratch/upper,workdir=$scratch/work" "$root" 2>/dev/null; then
  mounts+=("$root")
else
  cp -a "$base/." "$root/"
fi
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
# Its own copy of the machine's devices; unmounting it later must not reach the machine's.
mount --rbind /dev "$root/dev" && mounts+=("$root/dev")
mount --make-rslave "$root/dev"
mount -t tmpfs tmpfs "$root/tmp" && mounts+=("$root/tmp")
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/srv/package"
cp "$deb" "$root/srv/package/"
chmod -R a+rX "$root/srv/package"
name=$(basename "$deb")
version=$(dpkg-deb -f "$deb" Version)

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
as_tester() { in_root runuser -u tester -- env HOME=/home/tester "$@"; }
# Every path outside what belongs to the system's own bookkeeping and the users' homes.
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run -o -path /home \
    -o -path /root -o -path /var/cache -o -path /var/log -o -path /var/lib/apt -o -path /var/lib/dpkg \
    -o -path /etc/resolv.conf \) -prune -o -print | LC_ALL=C sort
}

# ---------------------------------------------------------------- install, remove

# None of the package's files may stay, nor dpkg's record of it (it has no configuration
# files, so removing already forgets it).
check_gone() {
  local path left=()
  while read -r path; do
    [ "$path" = /. ] || [ ! -e "$root$path" ] && continue
    # Folders that were there before (/usr/bin) or that other packages still hold
    # (/usr/share/icons/hicolor/48x48/apps) stay; nothing else of the package's may.
    if [ -d "$root$path" ] && [ ! -L "$root$path" ] \
       && { grep -qxF -- "$path" "$scratch/start" || in_root dpkg-query -S "$path" >/dev/null 2>&1; }; then
      continue
    fi
    left+=("$path")
  done < "$scratch/files"
  [ ${#left[@]} -eq 0 ] || fail "$1 left: ${left[*]}"
  if status=$(in_root dpkg-query -W -f='${Status}' orvbrow 2>/dev/null) && [ -n "$status" ] \
     && [ "$status" != "unknown ok not-installed" ]; then
    fail "$1: dpkg still has orvbrow ($status)"
  fi
  echo "$1: nothing of the package left"
}
say "apt install ./$name in the scratch root, then apt remove"
in_root apt-get update -qq
snapshot > "$scratch/start"
in_root sh -c "cd /srv/package && apt install -y ./$name" || fail "apt install"
in_root dpkg -L orvbrow > "$scratch/files"
in_root apt remove -y orvbrow
check_gone "apt remove"
# The root with the package's dependencies but without the package, before and after it has
# been installed, used and purged, must be the same: the first install brought the
# dependencies, removing it left them.
snapshot > "$scratch/before"

say "apt install ./$name again, to use it"
in_root sh -c "cd /srv/package && apt install -y ./$name" || fail "apt install, the second time"

# ---------------------------------------------------------------- the checks

say "orvbrow --version, orvcat --version"
[ "$(as_tester orvbrow --version)" = "orvbrow ${version%%-*}" ] || fail "orvbrow --version says $(as_tester orvbrow --version)"
[ "$(as_tester orvcat --version)" = "orvcat ${version%%-*}" ] || fail "orvcat --version"

say "ORVBROW_EXIT_AFTER_SHOW=1 orvbrow under Xvfb, as a user"
# A network of its own: the display's socket cannot meet another X server's on this machine.
out=$(unshare --net chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
  runuser -u tester -- env HOME=/home/tester ORVBROW_EXIT_AFTER_SHOW=1 \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" orvbrow 2>&1) || fail "orvbrow did not start: $out"
echo "$out"
grep -q '^orvbrow: shown: ' <<<"$out" || fail "orvbrow printed no shown line"
grep -q 'orvbrow: error: ' <<<"$out" && fail "orvbrow reported an error"
[ -f "$root/home/tester/.local/share/orvbrow/catalog/FILES.DB" ] || fail "the first start copied no sample catalog"

say "orvcat lists the installed sample"
count=$(as_tester orvcat list /usr/share/orvbrow/catalog --count) || fail "orvcat list"
[ "$count" -gt 0 ] || fail "orvcat list counted $count files"
echo "$count files"

say "man orvcat, man orvbrow"
page=$(in_root env MANPAGER=cat MANWIDTH=80 man orvcat 2>&1) || fail "man orvcat: $page"
grep -q 'orvcat - command-line tools' <<<"$page" || fail "man orvcat shows no NAME line: $page"
sed -n '1,12p' <<<"$page"
in_root env MANPAGER=cat man orvbrow >/dev/null 2>&1 || fail "man orvbrow"

say "bash completion of orvcat"
offered=$(as_tester bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader orvcat
  registered=$(complete -p orvcat) || exit 1
  fn=${registered#*-F }; fn=${fn%% *}
  COMP_WORDS=(orvcat ""); COMP_CWORD=1; COMP_LINE="orvcat "; COMP_POINT=7
  "$fn" orvcat "" orvcat
  echo "${COMPREPLY[*]}"') || fail "bash-completion found no completion for orvcat"
echo "offered: $offered"
for command in dump sample list update; do
  grep -qw -- "$command" <<<"$offered" || fail "completion does not offer $command"
done

# ---------------------------------------------------------------- purge

say "apt purge"
in_root apt purge -y orvbrow
check_gone "apt purge"
snapshot > "$scratch/after"
if ! diff -u "$scratch/before" "$scratch/after" > "$scratch/diff"; then
  cat "$scratch/diff"
  fail "installing, using and purging the package changed the root"
fi
echo "the root is as it was before the package was installed"

say "All checks passed: $name installs, starts, documents and completes itself, and leaves nothing behind"
