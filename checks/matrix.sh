#!/usr/bin/env bash
# Runs the README's test command (./test.sh) in minimal roots of a Debian release, made with
# debootstrap, and prints a table of what each run found (read from ctest's report by
# checks/results.py). The releases, and what is run of each, are the platform table's
# (checks/platforms):
#   checks/matrix.sh           this machine's own ./test.sh, then the release whose row says
#                              `matrix` for CI: its default SDL2, then its second one, each on
#                              X11 and Wayland; then, where its row says so, the Debian package,
#                              checked in a clean root
#   checks/matrix.sh RELEASE   that release instead, by hand; a release that changes daily
#                              (unstable) has its root brought up to date first
#   ... --arm64 | --armhf      that release for arm64 or armhf (the 64-bit and 32-bit Raspberry
#                              Pi OS's), emulated by qemu-user, which is set up where missing
#   ... --subset               after the whole build, only the tests that prove the port (the
#                              label `port`: the call record, the failure table, the window and
#                              its frames on X11, the signals); the package is still checked
# Each root holds dbus-x11 and runs ./test.sh with no session bus, as a workstation reached over
# ssh does; a process still running in a root after its tests counts as a failure.
# The roots are kept in /var/cache/pelmora-matrix between runs. Needs root (debootstrap, chroot and
# bind mounts). PELMORA_HOST_LOG names the log of a ./test.sh run just made on this machine, to
# take its row from instead of running it again. The packages come from the Debian archive that
# this machine's apt is set up with, or from PELMORA_MIRROR.
set -eu
cd "$(dirname "$0")/.."
. common/packages.sh
. checks/roots.sh
check=matrix

cache=${PELMORA_MATRIX_CACHE:-/var/cache/pelmora-matrix}
logs=$PWD/build/matrix
arch=$(dpkg --print-architecture)
# What is run comes from the platform table (checks/platforms): the release's suite, its second
# SDL2, whether the package is checked there and whether its root is brought up to date.
usage() {
    echo "usage: checks/matrix.sh [RELEASE] [--arm64 | --armhf] [--subset]" >&2
    echo "  RELEASE: $(platform_names | tr '\n' ' ')(checks/platforms)" >&2
    exit 2
}
asked=""
# The ctest label of the subset of the tests to run, if not all.
subset=""
for given in "$@"; do
    case "$given" in
    --arm64 | --armhf) arch=${given#--} ;;
    --subset) subset=port ;;
    --unstable) asked=unstable ;; # as it was once asked for
    -*) usage ;;
    *) asked=$given ;;
    esac
done
# This machine's own row comes first in the run CI makes of the whole suite, which is the run
# without a release; it is named after this machine's release.
host_row=0
host_name=$(platform codename "$host_codename" && echo "$platform_name" || echo "$host_codename")
if [ -z "$asked" ]; then
    platform ci matrix || usage # a table where no release's row says `matrix`
    host_row=1
else
    platform name "$asked" || usage
fi
case ",$platform_arches," in
*",$arch,"*) ;;
*) usage ;;
esac
suite=$platform_codename
name=$platform_name
[ "$arch" = "$(dpkg --print-architecture)" ] || name+=-$arch
other_sdl2=$platform_sdl2
package_check=$([ "$platform_package" = yes ] && echo 1 || echo 0)
update_root=$platform_update
root=$cache/$name
clean=$cache/$name-clean

# A run takes up to hours: its copies of the project, and the package's time (the last commit's),
# are taken once, now, so that work done meanwhile in this checkout changes none of them.
mkdir -p "$logs"
snapshot=$logs/project.tar
snapshot_project "$snapshot"
epoch=$(git log -1 --format=%ct)

[ "$(id -u)" -eq 0 ] || die "needs root, for debootstrap, chroot and bind mounts"
build_harness
command -v debootstrap >/dev/null || need_packages "${root_packages[@]}"
command -v debootstrap >/dev/null ||
    die "debootstrap is missing: apt-get install ${root_packages[*]}"

need_emulator "$arch"

mirror=${PELMORA_MIRROR:-$(apt_mirror)}
[ -n "$mirror" ] || die "no Debian archive found in this machine's apt sources; set PELMORA_MIRROR"

make_root() { # folder
    local partial
    [ -d "$1" ] && return 0
    say "making a minimal Debian $suite root from $mirror in $1 (about a minute)"
    partial=$(bootstrap "$1" "$cache/debootstrap.log" --arch="$arch")
    mv "$partial" "$1"
}

in_root() {
    in_folder "$root" "$@"
}
export -f in_folder
# Under qemu-user an arm64 program's stack lies low, as on a Raspberry Pi's kernel (39-bit
# addresses), but its other memory comes from anywhere in this machine's wider address space:
# AddressSanitizer takes the 39-bit layout and crashes on memory above it (Mesa's compiled
# drawing code). Keeping the whole program below 2^39, as on a Pi, mends that. An armhf program
# has its 32-bit address space whatever is set.
# Emulated, every program runs several times slower than here: the harness's waits, which give
# up only once the processes they follow stop working, are scaled to match, so that one that
# works slowly is not taken for one that hangs (common/harness/timeouts.h).
[ "$arch" = "$(dpkg --print-architecture)" ] || root_settings="PELMORA_TIMEOUT_SCALE=3"
[ "$arch" != arm64 ] || root_settings+=" QEMU_RESERVED_VA=0x8000000000"
export root_settings harness

# A release's name, from its os-release file.
release_of() { # file
    # shellcheck source=/dev/null disable=SC2031 # the file sets it, in this subshell
    (. "$1" && echo "$PRETTY_NAME")
}

# Every report of this run: ctest's own for each row, and the matrix's own checks'. What each
# found, and the closing line, are read from them by checks/results.py.
rows=()
reports=()
# A report of the matrix's own checks: their "check: NAME: ok|FAILED" lines, from a log.
checks_report() { # log, report
    checks/results.py from-checks "$1" "$2"
    reports+=("$2")
}

# A row of the table: the libraries the run named in its log, and what its reports hold. A run
# that never got to ctest has no report, which counts as a failure.
row() { # platform, display servers, log, listing, report...
    local platform=$1 servers=$2 log=$3 listing=$4 libraries passed failed skipped
    shift 4
    reports+=("$@")
    libraries=$(sed -n 's/^Libraries: //p' "$log" | tail -n 1)
    [ -f "$1" ] || libraries="${libraries:-(did not get to the tests; see ${log#"$PWD"/})}"
    read -r passed failed skipped < <(checks/results.py counts "$@")
    # The tests labelled wayland ran, and were not skipped.
    if checks/results.py labels "$1" "$listing" | grep -qx wayland; then
        servers+=", Wayland"
    fi
    rows+=("| $platform | ${libraries:-?} | $servers | $passed | $failed | $skipped |")
}

# This machine, in the run CI makes of the whole suite.
if [ "$host_row" = 1 ]; then
    host=$logs/host-$host_name
    if [ -n "${PELMORA_HOST_LOG:-}" ] && [ -f "$PELMORA_HOST_LOG" ]; then
        cp "$PELMORA_HOST_LOG" "$host.log"
    else
        say "running ./test.sh on this machine"
        ./test.sh >"$host.log" 2>&1 || true
    fi
    cp build/test/tests.json "$host.json" 2>/dev/null || true
    cp build/test/report.xml "$host.xml" 2>/dev/null || rm -f "$host.xml"
    row "$(release_of /etc/os-release) (this machine)" "X11" "$host.log" "$host.json" "$host.xml"
fi

# The suite's root. For Debian 13 a second root, never changed, is copied for each run of the
# package check, so that the package meets a system that has none of its dependencies.
remove_leftovers
make_root "$root"
[ "$package_check" = 1 ] && make_root "$clean"
trap 'unmount_all "$cache"' EXIT
mount_root "$root"
in_root dpkg --configure -a

# apt-get in the root, with a clear word where the suite's index is past its Valid-Until date.
root_apt() {
    local said
    if ! said=$(in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get $*" 2>&1); then
        echo "$said" | tail -n 5 >&2
        if grep -q 'is no longer valid\|expired' <<<"$said"; then
            die "Debian $suite's index has expired (its Valid-Until date has passed); this" \
                "machine's apt does not accept that either. Try again later, or use another" \
                "mirror (PELMORA_MIRROR)."
        fi
        die "apt-get $* failed in the $suite root: is Debian's archive ($mirror) reachable?"
    fi
}

# Beyond what ./test.sh installs: the suite's other SDL2, dbus-x11 as any desktop installation
# has it, and for Debian 13 what makes and checks the Debian package.
extra=("${matrix_root_packages[@]}")
[ -n "$other_sdl2" ] && extra+=("$other_sdl2")
[ "$package_check" = 1 ] && extra+=("${package_packages[@]}" "${package_check_packages[@]}")
mapfile -t missing < <(missing_in_root "$root" "${extra[@]}")
if [ "$update_root" = yes ]; then
    say "bringing the $suite root up to date"
    root_apt update -qq
    root_apt -y -qq dist-upgrade
fi
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]} in the root"
    root_apt update -qq
    root_apt install -y -qq --no-install-recommends "${missing[*]}"
fi

# The project's files, as a fresh clone with this tree's changes has them, into a folder of the
# root: as they stood when the run started (see the top), whatever was edited or committed since.
copy_project() { # folder inside the root
    rm -rf --one-file-system "$root$1"
    mkdir -p "$root$1"
    tar -xf "$snapshot" -C "$root$1"
}
say "copying the project into the root"
copy_project /root/pelmora

# Processes still running in the root once its tests are done: the tests left them behind. They
# are described in the log, a check of the row's fails, and they are ended by their process ids.
end_leftovers() { # log, the checks' log
    local pid left
    if ! left=$("$harness" processes --root "$root"); then
        echo "check: the tests left nothing running: ok" >"$2"
        return 0
    fi
    echo "Left running after the tests:" >>"$1"
    for pid in $left; do
        "$harness" describe "$pid" >>"$1"
    done
    echo "check: the tests left nothing running: FAILED ($(echo "$left" | tr '\n' ' '))" >"$2"
    # shellcheck disable=SC2086 # the ids, one a line
    "$harness" end $left
}

# ./test.sh in the root, with no session bus in its environment, as on a workstation over ssh;
# for the subset, only the tests of its label.
run_tests() { # label, log, environment...
    local label=$1 log=$2 built=$root/root/pelmora/build/test
    shift 2
    [ -z "$subset" ] || label+=" (the tests labelled $subset)"
    say "$label: ./test.sh"
    rm -f "$built/report.xml"
    # shellcheck disable=SC2016 # for the root's shell
    in_root env "$@" sh -c 'cd /root/pelmora && exec ./test.sh ${1:+-L "^$1\$"}' - "$subset" \
        >"$log" 2>&1 || true
    cp "$built/tests.json" "${log%.log}.json" 2>/dev/null || true
    cp "$built/report.xml" "${log%.log}.xml" 2>/dev/null || rm -f "${log%.log}.xml"
    end_leftovers "$log" "${log%.log}-leftovers.log"
    checks/results.py from-checks "${log%.log}-leftovers.log" "${log%.log}-leftovers.xml"
    row "$label" "X11" "$log" "${log%.log}.json" "${log%.log}.xml" "${log%.log}-leftovers.xml"
}

release=$(release_of "$root/etc/os-release")
[ "$arch" = "$(dpkg --print-architecture)" ] || release+=", $arch (emulated)"
run_tests "$release" "$logs/$name.log"

# The other SDL2 is the one its package installs outside the default library folder; where that
# folder only leads back to the default library, there is nothing more to test.
library_of() { in_root readlink -f "$1"; }
default_sdl2=$(in_root ldconfig -p | awk '/libSDL2-2\.0\.so\.0 /{ print $NF; exit }')
other_path=""
[ -z "$other_sdl2" ] ||
    other_path=$(in_root dpkg -L "$other_sdl2" | grep '/libSDL2-2\.0\.so\.0$' | head -n 1)
if [ -z "$other_sdl2" ]; then
    say "Debian $suite has no other SDL2"
elif [ -z "$other_path" ]; then
    rows+=("| $release, $other_sdl2 | (no libSDL2 in the package) | | 0 | 1 | 0 |")
    echo "check: $other_sdl2 has a libSDL2: FAILED" >"$logs/$name-other-sdl2.log"
    checks_report "$logs/$name-other-sdl2.log" "$logs/$name-other-sdl2.xml"
elif [ "$(library_of "$other_path")" = "$(library_of "$default_sdl2")" ]; then
    say "$other_sdl2 leads back to the default SDL2; no row of its own"
else
    run_tests "$release, $other_sdl2" "$logs/$name-$other_sdl2.log" \
        LD_LIBRARY_PATH="${other_path%/*}"
fi

# The Debian package, made in the Debian 13 root and checked in a throw-away copy of the clean
# one. Prints what it finds, with a "check: NAME: ok" or "check: NAME: FAILED" line a check.
# The package made as the README says, in a copy of the project that is no git checkout: its
# files' time is given as the last commit's, as a checkout's build takes it.
make_package() { # project folder inside the root
    package_in_root "$root" "$1" "$epoch"
}

check_package() {
    local built=/root/pelmora/build/deb deb work
    make_package /root/pelmora || { echo "check: cpack -G DEB makes the package: FAILED"; return; }
    deb=$(cd "$root$built" && ls pelmora-texture_*.deb)
    echo "package: $deb, $(stat -c %s "$root$built/$deb") bytes"
    # Reproducible: a second build, in a second copy, is the same file.
    copy_project /root/pelmora-again
    make_package /root/pelmora-again &&
        cmp "$root$built/$deb" "$root/root/pelmora-again/build/deb/$deb" &&
        echo "check: a second build from the same commit is the same file: ok" ||
        echo "check: a second build from the same commit is the same file: FAILED"
    rm -rf --one-file-system "$root/root/pelmora-again"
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
    # The recorder and the harness's command, as the tests built them there.
    cp "$root$built/$deb" "$root/root/pelmora/build/test/record" \
        "$root/root/pelmora/build/test/pelmora-harness" checks/deb-check.sh "$work/root/"
    # In a process namespace of its own, with a /proc that shows it: it can signal nothing of
    # this machine's, whatever it starts ends with it, and a program finds itself in /proc (SDL
    # names the window's class after it).
    # A check that fails says so in its line, and the run goes on to its table.
    # shellcheck disable=SC2016 # for the namespace's shell
    unshare --pid --mount --fork --kill-child \
        bash -c 'mount -t proc proc "$1/proc" && in_folder "$@"' - \
        "$work" bash /root/deb-check.sh "/root/$deb" /root/record /root/pelmora-harness \
        "${deb_check_packages[@]}" || true
    remove_root "$work"
}

if [ "$package_check" = 1 ]; then
    say "$name: the Debian package"
    package_log=$logs/$name-package.log
    check_package >"$package_log" 2>&1
    sed -n 's/^\(package\|depends\|check\): /  /p' "$package_log"
    checks_report "$package_log" "$logs/$name-package.xml"
    read -r ok bad _ < <(checks/results.py counts "$logs/$name-package.xml")
    package=$(sed -n 's/^package: //p' "$package_log")
    rows+=("| $release, clean root | $package | X11 | $ok | $bad | 0 |")
fi

echo
echo "| platform | libraries the run reported | display servers | passed | failed | skipped |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Logs: ${logs#"$PWD"/}/"
checks/results.py summary matrix "${reports[@]}"
