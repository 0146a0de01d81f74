#!/usr/bin/env bash
# Sets up the 32-bit Wine that runs the shipped Pennant.exe here: Debian's
# i386 wine32, libwine and wine32-preloader at the installed wine64's version
# with their i386 libraries, and qemu-i386 from bookworm-backports' qemu-user,
# all downloaded with a private apt configuration and unpacked with dpkg -x
# into one folder (nothing is installed into the system, the i386
# architecture is never added, the system's apt sources are left alone).
# Then registers qemu-i386 with binfmt_misc (kernel state, needs root).
#
# Writes $PENNANT_WINE32_DIR/wine32.env: PENNANT_WINE32_ROOT=... when the
# 32-bit Wine works, else PENNANT_WINE32_MISSING="what is missing". Never
# fails the set-up: whoever needs the 32-bit Wine reads that file.
#
# With --fetch, only the downloads and the unpacking, which need nothing but
# wine64 (its version) and may run beside the install of other packages; a
# later run without it goes on from there.
set -uo pipefail
fetch_only=""
[ "${1:-}" = "--fetch" ] && fetch_only=1
here=$(cd "$(dirname "$0")" && pwd)
cache=${PENNANT_WINE32_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pennant/wine32}
mkdir -p "$cache"
status="$cache/wine32.env"
binfmt_name=pennant-i386

missing() {
  printf 'PENNANT_WINE32_MISSING=%q\n' "$1" >"$status"
  echo "not available: $1"
  exit 0
}

version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || missing "wine64 is not installed"
root="$cache/root-$version"
qemu="$cache/qemu-i386"

# The archive hosts are the ones the machine's own apt sources name.
mirrors=$(python3 - <<'PY'
import glob, re
main = security = None
def take(uri, suites):
    global main, security
    for suite in suites:
        if suite.endswith("-security") and security is None: security = uri
        elif re.fullmatch(r"[a-z]+", suite) and main is None: main = uri
for path in glob.glob("/etc/apt/sources.list.d/*.sources"):
    for stanza in open(path).read().split("\n\n"):
        fields = dict(re.findall(r"^(\w[\w-]*):\s*(.*)$", stanza, re.M))
        if "deb" in fields.get("Types", "").split() and "URIs" in fields:
            take(fields["URIs"].split()[0], fields.get("Suites", "").split())
for path in ["/etc/apt/sources.list"] + glob.glob("/etc/apt/sources.list.d/*.list"):
    try: lines = open(path).read().splitlines()
    except OSError: continue
    for line in lines:
        m = re.match(r"^deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)", line)
        if m: take(m.group(1), [m.group(2)])
print(main or "", security or "")
PY
)
read -r main_mirror security_mirror <<<"$mirrors"
[ -n "$main_mirror" ] || missing "no Debian archive in the machine's apt sources"
[ -n "$security_mirror" ] || security_mirror="${main_mirror%/debian}/debian-security"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# A private apt: its own lists, cache, sources and an empty status file.
private_apt() {  # NAME ARCH SOURCES...
  local work="$cache/apt-$1" arch=$2
  shift 2
  mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/prefs"
  : >"$work/state/status"
  printf '%s\n' "$@" >"$work/sources.list"
  cat >"$work/apt.conf" <<CONF
Dir::State "$work/state";
Dir::State::status "$work/state/status";
Dir::Cache "$work/cache";
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/parts";
Dir::Etc::Preferences "$work/prefs/none";
Dir::Etc::PreferencesParts "$work/prefs";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Acquire::Languages "none";
APT::Install-Recommends "false";
CONF
  echo "$work/apt.conf"
}

if [ ! -e "$root/.complete" ]; then
  # Downloaded and unpacked once; a run after --fetch goes on from there.
  if [ ! -e "$root.partial/.unpacked" ]; then
    rm -rf "$cache"/root-* "$cache"/apt-i386
    conf=$(private_apt i386 i386 \
      "deb [signed-by=$keyring] $main_mirror bookworm main" \
      "deb [signed-by=$keyring] $main_mirror bookworm-updates main" \
      "deb [signed-by=$keyring] $security_mirror bookworm-security main")
    APT_CONFIG=$conf apt-get update -q >"$cache/apt-i386.log" 2>&1 ||
      missing "the i386 package lists could not be fetched (see $cache/apt-i386.log)"
    APT_CONFIG=$conf apt-get install -q -y --download-only \
      "wine32=$version" "libwine=$version" "wine32-preloader=$version" \
      libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxfixes3 \
      libxxf86vm1 >>"$cache/apt-i386.log" 2>&1 ||
      missing "wine32 $version for i386 could not be downloaded (see $cache/apt-i386.log)"
    mkdir -p "$root.partial"
    for deb in "$cache"/apt-i386/cache/archives/*.deb; do
      dpkg -x "$deb" "$root.partial" || missing "could not unpack $deb"
    done
    # What the packages' maintainer scripts would do: zlib1.dll as a Wine
    # builtin (user32 needs it), the root's own loader cache, the 64-bit loader
    # beside the 32-bit one (Wine finds its siblings through /proc/self/exe).
    modules=$(find "$root.partial/usr/lib" -type d -name i386-windows | head -1)
    zlib=$(find "$root.partial/usr" -name zlib1.dll -path '*i686*' | head -1)
    [ -n "$modules" ] && [ -n "$zlib" ] || missing "the i386 Wine's modules or zlib1.dll are not in the packages"
    cp "$zlib" "$modules/zlib1.dll"
    printf 'Wine builtin DLL' | dd of="$modules/zlib1.dll" bs=1 seek=64 conv=notrunc status=none
    mkdir -p "$root.partial/etc"
    echo 'include /etc/ld.so.conf.d/*.conf' >"$root.partial/etc/ld.so.conf"
    ldconfig -r "$root.partial" || missing "ldconfig could not index the i386 root"
    cp /usr/lib/wine/wine64 "$root.partial/usr/lib/wine/wine64"
    mkdir -p "$root.partial/usr/lib/x86_64-linux-gnu"
    ln -sfn /usr/lib/x86_64-linux-gnu/wine "$root.partial/usr/lib/x86_64-linux-gnu/wine"
    touch "$root.partial/.unpacked"
  fi
  if [ -z "$fetch_only" ]; then
    gcc -m32 -shared -fPIC -O2 -o "$root.partial/usr/lib/pennant-trapno-fix.so" \
      "$here/wine32/trapno_fix.c" -ldl || missing "the trapno fix could not be built (gcc-multilib)"
    echo /usr/lib/pennant-trapno-fix.so >"$root.partial/etc/ld.so.preload"
    rm -f "$root.partial/.unpacked"
    mv "$root.partial" "$root"
    rm -rf "$cache"/apt-i386/cache/archives/*.deb
    echo "$version" >"$root/.complete"
  fi
fi

if [ ! -x "$qemu" ]; then
  conf=$(private_apt backports amd64 "deb [signed-by=$keyring] $main_mirror bookworm-backports main")
  APT_CONFIG=$conf apt-get update -q >"$cache/apt-backports.log" 2>&1 ||
    missing "the bookworm-backports lists could not be fetched (see $cache/apt-backports.log)"
  rm -rf "$cache/qemu-unpacked"
  (cd "$cache/apt-backports/cache" && APT_CONFIG=$conf apt-get download -q qemu-user) \
    >>"$cache/apt-backports.log" 2>&1 || missing "qemu-user could not be downloaded from bookworm-backports"
  dpkg -x "$cache"/apt-backports/cache/qemu-user_*.deb "$cache/qemu-unpacked" &&
    cp "$cache/qemu-unpacked/usr/bin/qemu-i386" "$qemu.partial" && mv "$qemu.partial" "$qemu" ||
    missing "qemu-i386 is not in the qemu-user package"
  rm -rf "$cache/qemu-unpacked" "$cache"/apt-backports/cache/*.deb
fi

# binfmt_misc hands every i386 program to qemu-i386. Machine-wide kernel
# state: registered anew on every run, so a machine that lost it gets it back.
if [ -n "$fetch_only" ]; then
  echo "fetched"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || missing "binfmt_misc needs root to register qemu-i386 (run the set-up as root)"
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || missing "binfmt_misc cannot be mounted"
fi
[ -e "$binfmt/$binfmt_name" ] && echo -1 >"$binfmt/$binfmt_name"
printf ':%s:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:%s:F' \
  "$binfmt_name" "$qemu" >"$binfmt/register" 2>/dev/null || missing "binfmt_misc refused the qemu-i386 entry"

# The i386 loader must answer through qemu.
QEMU_LD_PREFIX="$root" "$root/usr/lib/wine/wine" --version >/dev/null 2>&1 ||
  missing "the i386 Wine does not start under qemu-i386"
printf 'PENNANT_WINE32_ROOT=%q\n' "$root" >"$status"
echo "ready ($root)"
