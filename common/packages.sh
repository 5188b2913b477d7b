# shellcheck shell=bash disable=SC2329 # the sourcing scripts call these functions
# Sourced by the top-level scripts. `need_packages NAME...` makes sure Debian packages are
# installed: as root it installs the missing ones with apt-get; otherwise it prints the exact
# apt-get line to run and stops.
need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing ${missing[*]}"
        # Another apt (unattended upgrades, a second script) may hold the package database for
        # a while: waited for, up to 10 minutes, rather than failed at once.
        apt-get -o DPkg::Lock::Timeout=600 update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
                --no-install-recommends "${missing[@]}" >/dev/null || exit 1
    else
        echo "Missing Debian packages. Install them, then run this again:"
        echo "  sudo apt-get install ${missing[*]}"
        exit 1
    fi
}

# What building and running the demo takes: the compiler, make and CMake (which only recommends
# make), SDL2 and SDL2_image, the X11, XInput 2 and Wayland client headers the program's display
# code uses, and Mesa's OpenGL drivers for the accelerated renderer.
demo_packages=(g++ make cmake libsdl2-dev libsdl2-image-dev libx11-dev libxi-dev libwayland-dev
    libgl1-mesa-dri libglx-mesa0)

# What making the Debian package takes besides, as the README's Install says: dpkg-shlibdeps
# (dpkg-dev), which works out its dependencies, and `file`, with which CPack picks the files to
# hand it. CMake's warning and the README name the same two, which a test holds to this list.
# shellcheck disable=SC2034 # for the sourcing scripts
package_packages=(dpkg-dev file)

# What the headless demo takes besides: Xvfb for a display, and ImageMagick to make the preview.
preview_packages=(xvfb imagemagick)

# What building and running the tests takes besides: GoogleTest, XTEST's headers for sending
# the window input, Xvfb for a display, ImageMagick for the headless preview, nm, the static
# checkers (of the C++, the shell scripts and the Python), for the installed demo the desktop's
# validators and gio, which launches it from its desktop entry, and gdb, whose stacks a wait
# that gives up shows.
test_packages=("${demo_packages[@]}" "${preview_packages[@]}" libgtest-dev libxtst-dev binutils
    clang-format clang-tidy cppcheck shellcheck flake8 desktop-file-utils appstream libglib2.0-bin
    gdb)

# What the checks take (docs/maintainers.md), each besides what the tests take where it runs
# them: debootstrap for the roots, and qemu-user for another architecture's; in a root of the
# matrix, dbus-x11 as any desktop installation has it, and lintian for the package; in the clean
# root where deb-check.sh installs the package, what it needs only once the package is in; the
# console check's virtual machine, its kernel and its disk; the desktops check's X and Wayland
# tools (each desktop's own file names that desktop's packages).
# shellcheck disable=SC2034 # for the sourcing scripts
root_packages=(debootstrap)
# shellcheck disable=SC2034 # for the sourcing scripts
emulator_packages=(qemu-user-static binfmt-support)
# shellcheck disable=SC2034 # for the sourcing scripts
matrix_root_packages=(dbus-x11)
# shellcheck disable=SC2034 # for the sourcing scripts
package_check_packages=(lintian)
# shellcheck disable=SC2034 # for the sourcing scripts
deb_check_packages=(xvfb libglib2.0-bin x11-utils)
# shellcheck disable=SC2034 # for the sourcing scripts
console_packages=(debootstrap e2fsprogs python3 imagemagick)
# shellcheck disable=SC2034 # for the sourcing scripts
declare -A console_machine_packages=([amd64]=qemu-system-x86 [arm64]=qemu-system-arm)
# shellcheck disable=SC2034 # for the sourcing scripts
console_kernel_packages=(initramfs-tools)
# shellcheck disable=SC2034 # for the sourcing scripts
desktops_packages=(xwayland dbus-daemon python3-gi imagemagick xdotool x11-utils)

# The platform table (checks/platforms): `platform COLUMN VALUE` sets platform_name,
# platform_codename, platform_arches, platform_sdl2, platform_option, platform_wayland,
# platform_package, platform_update and platform_ci from the first row whose COLUMN is VALUE, or
# holds it in its list ("-" is read as empty), and fails where there is none. `platform_names`
# lists every row's name.
platforms_table=$(dirname "${BASH_SOURCE[0]}")/../checks/platforms
platform_fields=(name codename arches sdl2 option wayland package update ci)
# shellcheck disable=SC2034 # for the sourcing scripts
platform_name="" platform_codename="" platform_arches="" platform_sdl2="" platform_option=""
# shellcheck disable=SC2034 # for the sourcing scripts
platform_wayland="" platform_package="" platform_update="" platform_ci=""
platform() { # column, value
    local row field k=0
    row=$(awk -v column="$1" -v value="$2" -v fields="${platform_fields[*]}" '
        /^#/ || NF == 0 { next }
        !heading { for (i = 1; i <= NF; i++) at[$i] = i; heading = 1; next }
        index("," $at[column] ",", "," value ",") {
            n = split(fields, wanted, " ")
            for (i = 1; i <= n; i++) printf "%s%s", $at[wanted[i]], (i < n ? " " : "\n")
            exit
        }' "$platforms_table")
    [ -n "$row" ] || return 1
    for field in $row; do
        [ "$field" != - ] || field=""
        printf -v "platform_${platform_fields[k]}" '%s' "$field"
        k=$((k + 1))
    done
}
platform_names() { awk '/^#/ || NF == 0 { next } seen++ { print $1 }' "$platforms_table"; }

# This machine's own release's row, if the table has one.
host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# A Wayland compositor for the Wayland tests, as the table names for this release: weston, or
# GNOME's mutter, nested in Xvfb, with a session bus of the tests' own. A release not in the
# table gets weston, as every release after Debian 12 does.
platform_wayland=weston
platform codename "$host_codename" || true
if [ "$platform_wayland" = mutter ]; then
    test_packages+=(mutter dbus-daemon)
else
    test_packages+=(weston)
fi

# Builds the harness's command (pelmora-harness), which the checks call for their waits, X
# servers and descriptions of processes, into build/checks, and sets `harness` to it.
build_harness() {
    need_packages "${demo_packages[@]}"
    cmake -S . -B build/checks -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build build/checks --target pelmora-harness -j"$(nproc)" >/dev/null || exit 1
    # shellcheck disable=SC2034 # for the caller
    harness=$PWD/build/checks/pelmora-harness
}
