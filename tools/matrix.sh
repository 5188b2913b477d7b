#!/usr/bin/env bash
# Runs the README's test command (./test.sh) on each platform the demo supports and prints a
# table of what each run reported:
#   - Debian 12, this machine: SDL 2.26 on X11;
#   - Debian 13, in a minimal root made with debootstrap from Debian's archive: its SDL 2.32, then
#     sdl2-compat (the SDL2 interface on SDL 3), each on X11 and, under a headless weston, Wayland.
# The root is kept in /var/cache/pelmora-matrix between runs. Needs root (debootstrap, chroot and
# bind mounts). PELMORA_HOST_LOG names the log of a ./test.sh run just made on this machine, to
# take its row from instead of running it again.
set -eu
cd "$(dirname "$0")/.."
. tools/packages.sh

cache=${PELMORA_MATRIX_CACHE:-/var/cache/pelmora-matrix}
root=$cache/debian13
suite=trixie
mirror=${PELMORA_MIRROR:-http://deb.debian.org/debian}
compat=/usr/lib/x86_64-linux-gnu/sdl2-compat
logs=$PWD/build/matrix

say() { echo "matrix: $*"; }
die() {
    say "$*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root, for debootstrap, chroot and bind mounts"
command -v debootstrap >/dev/null || need_packages debootstrap
command -v debootstrap >/dev/null || die "debootstrap is missing: apt-get install debootstrap"

# The mount points inside a folder (the folder itself included), deepest first.
mounts_under() {
    awk -v dir="$1" '{ m = $5; gsub(/\\040/, " ", m);
                       if (m == dir || index(m, dir "/") == 1) print m }' /proc/self/mountinfo |
        sort -r
}

unmount_all() {
    local point
    while IFS= read -r point; do
        [ -n "$point" ] && { umount "$point" 2>/dev/null || umount -l "$point"; }
    done < <(mounts_under "$1")
}

# Removes a folder only when nothing is mounted inside it, and never crosses into another file
# system on the way.
remove_root() {
    unmount_all "$1"
    [ -z "$(mounts_under "$1")" ] || die "$1 still has something mounted inside; not removing it"
    rm -rf --one-file-system "$1"
}

# A root is renamed into place only once debootstrap has finished it, so a folder left under
# another name is one an interrupted run half-made: it is removed and made again.
make_root() {
    local partial
    mkdir -p "$cache"
    for partial in "$cache"/debian13.partial.*; do
        [ -e "$partial" ] || continue
        say "removing $partial, left half-made by an interrupted run"
        remove_root "$partial"
    done
    [ -d "$root" ] && return 0
    partial=$(mktemp -d "$cache/debian13.partial.XXXXXX")
    chmod 755 "$partial"
    say "making a minimal Debian 13 root from $mirror (about a minute)"
    if ! debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$cache/debootstrap.log" 2>&1
    then
        tail -n 5 "$cache/debootstrap.log" >&2
        remove_root "$partial"
        die "could not make the Debian 13 root: is Debian's archive ($mirror) reachable?"
    fi
    mv "$partial" "$root"
}

mount_root() {
    unmount_all "$root/proc"
    unmount_all "$root/sys"
    unmount_all "$root/dev"
    local m
    for m in proc sys dev dev/pts; do
        mount --bind "/$m" "$root/$m"
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# "passed failed" from a ./test.sh log, or nothing when ctest never reported.
counts() {
    sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1" |
        tail -n 1 | awk '{ print $2 - $1, $1 }'
}

rows=()
total_passed=0
total_failed=0
row() { # platform, display servers, log
    local libraries result passed=0 failed=0
    libraries=$(sed -n 's/^Libraries: //p' "$3" | tail -n 1)
    result=$(counts "$3")
    if [ -n "$result" ]; then
        read -r passed failed <<<"$result"
    else
        failed=1
        libraries="${libraries:-(did not get to the tests; see ${3#"$PWD"/})}"
    fi
    if grep -q "Test #.*Wayland" "$3"; then
        set -- "$1" "$2, Wayland" "$3"
    fi
    rows+=("| $1 | ${libraries:-?} | $2 | $passed | $failed |")
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
}

mkdir -p "$logs"

# Debian 12: this machine.
if [ -n "${PELMORA_HOST_LOG:-}" ] && [ -f "$PELMORA_HOST_LOG" ]; then
    cp "$PELMORA_HOST_LOG" "$logs/debian12.log"
else
    say "running ./test.sh on this machine"
    ./test.sh >"$logs/debian12.log" 2>&1 || true
fi
row "$(. /etc/os-release && echo "$PRETTY_NAME") (this machine)" "X11" "$logs/debian12.log"

# Debian 13, in its root.
make_root
trap 'unmount_all "$root"' EXIT
mount_root
in_root dpkg --configure -a
# Beyond what ./test.sh installs: sdl2-compat, and weston for the Wayland tests.
missing=()
for package in libsdl2-compat weston; do
    in_root dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]} in the root"
    in_root sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends ${missing[*]} >/dev/null" ||
        die "could not install ${missing[*]} in the root: is Debian's archive reachable?"
fi

say "copying the project into the root"
rm -rf --one-file-system "$root/root/pelmora"
mkdir -p "$root/root/pelmora"
git ls-files -co --exclude-standard -z | tar -cf - --null -T - | tar -xf - -C "$root/root/pelmora"

say "Debian 13: ./test.sh on SDL 2"
in_root sh -c 'cd /root/pelmora && ./test.sh' >"$logs/debian13.log" 2>&1 || true
debian13=$(. "$root/etc/os-release" && echo "$PRETTY_NAME")
row "$debian13" "X11" "$logs/debian13.log"

say "Debian 13: ./test.sh on sdl2-compat"
in_root env LD_LIBRARY_PATH="$compat" sh -c 'cd /root/pelmora && ./test.sh' \
    >"$logs/debian13-sdl2-compat.log" 2>&1 || true
row "$debian13, sdl2-compat" "X11" "$logs/debian13-sdl2-compat.log"

echo
echo "| platform | libraries the run reported | display servers | passed | failed |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Logs: ${logs#"$PWD"/}/"
echo "matrix: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
