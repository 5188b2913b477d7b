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
clean=$cache/debian13-clean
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

# A root is renamed into place only once debootstrap has finished it, and a throw-away copy is
# named like a half-made root until it is removed, so any folder left under such a name is one an
# interrupted run left behind: it is removed.
remove_leftovers() {
    local partial
    mkdir -p "$cache"
    for partial in "$cache"/*.partial.*; do
        [ -e "$partial" ] || continue
        say "removing $partial, left behind by an interrupted run"
        remove_root "$partial"
    done
}

make_root() { # folder
    local partial
    [ -d "$1" ] && return 0
    partial=$(mktemp -d "$1.partial.XXXXXX")
    chmod 755 "$partial"
    say "making a minimal Debian 13 root from $mirror in $1 (about a minute)"
    if ! debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$cache/debootstrap.log" 2>&1
    then
        tail -n 5 "$cache/debootstrap.log" >&2
        remove_root "$partial"
        die "could not make the Debian 13 root: is Debian's archive ($mirror) reachable?"
    fi
    mv "$partial" "$1"
}

mount_root() { # folder
    unmount_all "$1/proc"
    unmount_all "$1/sys"
    unmount_all "$1/dev"
    local m
    for m in proc sys dev dev/pts; do
        mount --bind "/$m" "$1/$m"
    done
    cp /etc/resolv.conf "$1/etc/resolv.conf"
}

in_root() {
    in_folder "$root" "$@"
}

in_folder() { # folder, command...
    local folder=$1
    shift
    chroot "$folder" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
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
    if grep -Eq "Test +#[0-9]+: .*Wayland.* Passed" "$3"; then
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

# Debian 13, in its root. A second root, never changed, is copied for each run of the package
# check, so that the package meets a system that has none of its dependencies.
remove_leftovers
make_root "$root"
make_root "$clean"
trap 'unmount_all "$cache"' EXIT
mount_root "$root"
in_root dpkg --configure -a
# Beyond what ./test.sh installs: sdl2-compat, weston for the Wayland tests, and what makes and
# checks the Debian package.
missing=()
for package in libsdl2-compat weston dpkg-dev lintian; do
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

# The Debian package, made in the Debian 13 root and checked in a throw-away copy of the clean
# one. Prints what it finds, with a "check: NAME: ok" or "check: NAME: FAILED" line a check.
check_package() {
    local built=/root/pelmora/build/deb deb work
    in_root sh -c "cd /root/pelmora &&
        cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr &&
        cmake --build build/deb -j$(nproc) && cd build/deb && cpack -G DEB" >/dev/null ||
        { echo "check: cpack -G DEB makes the package: FAILED"; return; }
    deb=$(cd "$root$built" && ls pelmora-texture_*.deb)
    echo "package: $deb, $(stat -c %s "$root$built/$deb") bytes"
    echo "depends: $(in_root dpkg-deb -f "$built/$deb" Depends)"
    local said status=0
    said=$(in_root lintian "$built/$deb" 2>&1) || status=$?
    echo "lintian said:"
    grep -v 'running with root privileges' <<<"$said" || true
    if [ "$status" -eq 0 ]; then
        echo "check: lintian reports no errors: ok"
    else
        echo "check: lintian reports no errors: FAILED"
    fi
    work=$(mktemp -d "$clean.partial.XXXXXX")
    cp -a "$clean/." "$work/"
    mount_root "$work"
    # The downloads the Debian 13 root keeps serve the copy too.
    mount --bind "$root/var/cache/apt/archives" "$work/var/cache/apt/archives"
    cp "$root$built/$deb" "$root$built/record" tools/deb-check.sh "$work/root/"
    in_folder "$work" bash /root/deb-check.sh "/root/$deb" /root/record
    remove_root "$work"
}

say "Debian 13: the Debian package"
package_log=$logs/debian13-package.log
check_package >"$package_log" 2>&1
sed -n 's/^\(package\|depends\|check\): /  /p' "$package_log"
ok=$(grep -c '^check: .*: ok$' "$package_log" || true)
bad=$(grep -c '^check: .*: FAILED$' "$package_log" || true)
[ "$ok" -gt 0 ] || bad=$((bad + 1))
rows+=("| $debian13, clean root | $(sed -n 's/^package: //p' "$package_log") | X11 | $ok | $bad |")
total_passed=$((total_passed + ok))
total_failed=$((total_failed + bad))

echo
echo "| platform | libraries the run reported | display servers | passed | failed |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Logs: ${logs#"$PWD"/}/"
echo "matrix: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
