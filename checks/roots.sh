# shellcheck shell=bash disable=SC2154,SC2329 # the sourcing script sets cache, suite, mirror and
# harness, and calls these functions
# Sourced by the scripts that make minimal Debian roots with debootstrap (checks/matrix.sh,
# checks/console.sh): what they say, finding this machine's Debian archive, making a root, running
# a command in it, and mounting, unmounting and removing roots without ever crossing into what is
# mounted inside them; setting up the emulator for another architecture's roots; the project's
# snapshot and its Debian package. The sourcing script sets `check` (its name, for what it says),
# and `cache`, `suite` and `mirror` where it makes roots, and builds the harness's command before
# it runs anything in a root; common/packages.sh comes before.

say() { echo "$check: $*"; }
die() {
    say "$*" >&2
    exit 1
}

# A command in a root, with a clean environment (no session bus, no display) but for the words
# NAME=value of `root_settings`, and a deadline: a run in a root that has not ended within the
# harness's root-run has hung, and is ended with what it was doing said.
root_settings=""
in_folder() { # folder, command...
    local folder=$1
    shift
    # shellcheck disable=SC2086 # NAME=value words, none with a blank; a string, to be exported
    "$harness" within root-run -- chroot "$folder" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        $root_settings "$@"
}

# The project as this checkout has it, committed or not, as a tar file ("-": on standard output).
snapshot_project() { # file
    git ls-files -co --exclude-standard -z | tar -cf "$1" --null -T -
}

# The Debian package, made as the README says in a copy of the project inside a root, its files'
# time given as EPOCH; with a target, that target of the same build too.
package_in_root() { # folder, project folder inside it, epoch, [target]
    in_folder "$1" env SOURCE_DATE_EPOCH="$3" sh -c "cd $2 &&
        cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr &&
        cmake --build build/deb -j$(nproc) && cd build/deb && cpack -G DEB &&
        { [ -z '${4:-}' ] || cmake --build . --target '${4:-}'; }" >/dev/null
}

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
# system on the way. A process of the root's that is still ending (an emulated one is slow to)
# may write into it meanwhile, so a failed removal is tried once more.
remove_root() {
    unmount_all "$1"
    [ -z "$(mounts_under "$1")" ] || die "$1 still has something mounted inside; not removing it"
    rm -rf --one-file-system "$1" 2>/dev/null || { sleep 5 && rm -rf --one-file-system "$1"; }
}

# The Debian archive this machine's apt uses: the first source of .deb packages that serves this
# machine's own release (not its security updates, nor another vendor's suite).
apt_mirror() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    {
        # One-line sources: deb [options] URI SUITE COMPONENTS...
        local blank='[[:space:]]\{1,\}' word='\([^[:space:]]*\)'
        sed -n "s/^deb$blank\\(\\[[^]]*\\]$blank\\)\\{0,1\\}$word$blank$word.*/\\2 \\3/p" \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
        # deb822 sources: paragraphs with Types, URIs and Suites.
        awk 'BEGIN { RS = ""; FS = "\n" }
             { types = uris = suites = ""; enabled = 1
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^Types:/) types = $i
                   else if ($i ~ /^URIs:/) uris = $i
                   else if ($i ~ /^Suites:/) suites = $i
                   else if ($i ~ /^Enabled:[[:space:]]*no/) enabled = 0
               }
               if (!enabled || types !~ /[[:space:]]deb([[:space:]]|$)/) next
               sub(/^URIs:[[:space:]]*/, "", uris); sub(/^Suites:[[:space:]]*/, "", suites)
               n = split(uris, u, /[[:space:]]+/); m = split(suites, v, /[[:space:]]+/)
               for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a], v[b] }' \
            /etc/apt/sources.list.d/*.sources 2>/dev/null
    } | awk -v suite="$codename" '$2 == suite { print $1; exit }'
}

# The machine's own apt settings that decide how the archive is reached: its proxies, and whether
# an index past its Valid-Until date is taken. The roots' apt gets the same.
apt_settings() {
    apt-config dump |
        grep -E '^Acquire::(https?::Proxy|Check-Valid-Until|Max-ValidTime)[ :]' || true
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

# A root is renamed into place only once debootstrap has finished it, and a throw-away copy is
# named like a half-made root until it is removed, so any folder left under such a name in the
# cache is one an interrupted run left behind: it is removed.
remove_leftovers() {
    local partial
    mkdir -p "$cache"
    for partial in "$cache"/*.partial.*; do
        [ -e "$partial" ] || continue
        say "removing $partial, left behind by an interrupted run"
        remove_root "$partial"
    done
}

# A minimal Debian root in a half-made folder beside FOLDER, with this machine's apt settings;
# prints that folder's name, for the caller to finish and rename. The options go to debootstrap.
bootstrap() { # folder, log, debootstrap option...
    local partial log=$2
    partial=$(mktemp -d "$1.partial.XXXXXX")
    shift 2
    chmod 755 "$partial"
    # debootstrap fetches with wget, which takes the machine's apt proxy from the environment.
    eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
    [ -z "${http_proxy:-}" ] || export http_proxy
    if ! "$harness" within root-run -- debootstrap --variant=minbase "$@" "$suite" "$partial" \
        "$mirror" >"$log" 2>&1; then
        tail -n 5 "$log" >&2
        remove_root "$partial"
        die "could not make the $suite root: is Debian's archive ($mirror) reachable?"
    fi
    apt_settings >"$partial/etc/apt/apt.conf.d/50pelmora-host"
    echo "$partial"
}

# Another architecture's programs (arm64, armhf) run through qemu-user, which the kernel starts
# for them once binfmt_misc knows it: set up where it is missing, what the machine has kept as it
# is. Nothing to do for this machine's own architecture.
need_emulator() { # Debian architecture
    local emulator
    [ "$1" != "$(dpkg --print-architecture)" ] || return 0
    case "$1" in
    arm64) emulator=qemu-aarch64 ;;
    armhf) emulator=qemu-arm ;;
    *) die "no emulator known for $1" ;;
    esac
    need_packages "${emulator_packages[@]}"
    mountpoint -q /proc/sys/fs/binfmt_misc ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    [ -e "/proc/sys/fs/binfmt_misc/$emulator" ] || update-binfmts --enable "$emulator"
    [ -e "/proc/sys/fs/binfmt_misc/$emulator" ] || die "could not set up qemu-user for $1"
}

# The packages, among those given, that a root has not installed: one a line.
missing_in_root() { # folder, package...
    local folder=$1 package
    shift
    for package in "$@"; do
        # shellcheck disable=SC2016 # dpkg-query's own format
        chroot "$folder" dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
            grep -q 'install ok installed' || echo "$package"
    done
}
