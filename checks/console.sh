#!/usr/bin/env bash
# The demo on the text console, without a desktop, as on Raspberry Pi OS Lite: SDL draws through
# the kernel's display driver itself. A virtual machine (qemu-system-x86_64, software emulated)
# boots Debian's own kernel with a virtio GPU, from a disk made of a minimal Debian root with a
# user logged in on tty1; checks/console-vm.py then types and checks there what a user does:
# install the Debian package with apt, start the demo in its pictures' folder, look at the
# screen, stop it with Ctrl-C, and again with SIGTERM from another shell.
#   checks/console.sh RELEASE [OPTION] [--arm64] [--no-modifier] [--drm-debug]
# RELEASE is a row of the platform table (checks/platforms), and OPTION that row's option, which
# runs the demo on the release's second SDL2 (debian13 --compat: sdl2-compat; unstable --classic:
# libsdl2-classic). The package is made on this machine where it is that release, otherwise in
# checks/matrix.sh's root of that release (run the matrix first).
# --no-modifier is a workaround of the check's, not the demo's: the machine's virtio GPU shows
# nothing of SDL's console driver from Mesa 25.3 on (Debian unstable), so the demo is started
# with a library preloaded that makes SDL take the framebuffer format the GPU shows; see
# checks/console/no_modifier.cpp. Its logs and report say so. --drm-debug turns on the kernel's
# DRM messages in the machine and keeps what they say of the demo's first frames.
# The roots are kept in /var/cache/pelmora-console between runs (PELMORA_CONSOLE_CACHE); the
# matrix's in PELMORA_MATRIX_CACHE. Needs root. Prints a "check: NAME: ok|FAILED" line a check,
# writes them into report.xml in its logs' folder, and ends with "console: N passed, N failed,
# N skipped", read from there.
set -eu
cd "$(dirname "$0")/.."
. common/packages.sh
. checks/roots.sh
check=console

usage() {
    echo "usage: checks/console.sh RELEASE [OPTION] [--arm64] [--no-modifier] [--drm-debug]" >&2
    echo "  RELEASE: $(platform_names | tr '\n' ' ')(checks/platforms)" >&2
    exit 2
}
# The release's suite, and its other SDL2, which the option makes the system's SDL2.
platform name "${1:-}" || usage
suite=$platform_codename name=$platform_name option=$platform_option other_sdl2=$platform_sdl2
shift
other=0 no_modifier=0 vm_options=()
arch=$(dpkg --print-architecture)
for given in "$@"; do
    if [ "$given" = --arm64 ]; then
        arch=arm64 name=$name-arm64
    elif [ -n "$option" ] && [ "$given" = "$option" ]; then
        other=1
    elif [ "$given" = --no-modifier ]; then
        no_modifier=1 vm_options+=(--workaround "the demo's GBM buffers say they have no modifier")
    elif [ "$given" = --drm-debug ]; then
        vm_options+=(--drm-debug)
    else
        usage
    fi
done
[ "$(id -u)" -eq 0 ] || die "needs root, for debootstrap, chroot and mounts"

cache=${PELMORA_CONSOLE_CACHE:-/var/cache/pelmora-console}
root=$cache/$name
logs=$PWD/build/console/$name$([ "$other" = 0 ] || echo "-${option#--}")$(
    [ "$no_modifier" = 0 ] || echo -no-modifier)
mkdir -p "$logs" "$cache"
case "$arch" in
amd64) shell_port=ttyS1 ;;
arm64) shell_port=hvc0 ;;
*) die "no virtual machine known for $arch" ;;
esac
need_packages "${console_packages[@]}" "${console_machine_packages[$arch]}"
need_emulator "$arch"
mirror=${PELMORA_MIRROR:-$(apt_mirror)}
[ -n "$mirror" ] || die "no Debian archive found in this machine's apt sources; set PELMORA_MIRROR"

root_settings=DEBIAN_FRONTEND=noninteractive
# The harness's command runs what the roots do within a deadline, finds the frames on the screen
# and describes QEMU should it get stuck.
build_harness

# The machine's root, made once: a minimal system with the kernel, as Raspberry Pi OS Lite is
# (no desktop, no OpenGL), the user `pel` logged in on tty1 by itself, in the groups a Pi's user
# is in, and on a second serial port (a virtio console on arm64, whose machine has one serial port)
# a root shell for checks/console-vm.py, which says "ready" once it reads commands.
# The kernel comes last, when its initramfs can be kept small: only the disk's drivers, which
# the emulated arm64 root would otherwise spend most of an hour on. The initramfs is made by
# initramfs-tools, as on Debian 12 and 13: unstable's dracut makes one for the machine it runs on.
make_vm_root() {
    local partial
    [ -d "$root" ] && return 0
    say "making the machine's Debian $suite $arch root from $mirror in $root (some minutes$(
        [ "$arch" = "$(dpkg --print-architecture)" ] || echo "; emulated, most of an hour"))"
    partial=$(bootstrap "$root" "$cache/debootstrap-$name.log" --arch="$arch" \
        --include=systemd-sysv,udev,kbd,procps,sudo,zstd)
    echo pelmora-console >"$partial/etc/hostname"
    echo '/dev/vda / ext4 defaults 0 1' >"$partial/etc/fstab"
    in_folder "$partial" useradd --create-home --shell /bin/bash \
        --groups video,input,render,sudo pel
    echo 'pel ALL=(ALL) NOPASSWD: ALL' >"$partial/etc/sudoers.d/pel"
    mkdir -p "$partial/etc/systemd/system/getty@tty1.service.d"
    cat >"$partial/etc/systemd/system/getty@tty1.service.d/autologin.conf" <<'EOF'
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin pel --noclear %I $TERM
EOF
    cat >"$partial/usr/local/sbin/serial-shell" <<'EOF'
#!/bin/bash
# Raw, without echo: what is written comes back as it is, and only the commands' output.
# A script read from the port, not an interactive shell: no prompt, no line editing.
stty raw -echo
echo ready
exec bash --noprofile --norc /dev/stdin
EOF
    chmod 755 "$partial/usr/local/sbin/serial-shell"
    cat >"$partial/etc/systemd/system/serial-shell.service" <<EOF
[Unit]
Description=Root shell on the second serial port, for the console check
After=systemd-udev-settle.service dev-$shell_port.device

[Service]
ExecStart=/usr/local/sbin/serial-shell
StandardInput=tty
StandardOutput=tty
StandardError=tty
TTYPath=/dev/$shell_port
Restart=always

[Install]
WantedBy=multi-user.target
EOF
    in_folder "$partial" systemctl enable serial-shell.service >/dev/null 2>&1
    # systemd starts a login prompt on a virtio console by itself, which would take the shell's.
    in_folder "$partial" systemctl mask "serial-getty@$shell_port.service" >/dev/null 2>&1
    mkdir -p "$partial/etc/initramfs-tools/conf.d" "$partial/usr/share/initramfs-tools/modules.d"
    echo MODULES=list >"$partial/etc/initramfs-tools/conf.d/pelmora"
    printf '%s\n' virtio_pci virtio_blk ext4 >"$partial/usr/share/initramfs-tools/modules.d/pelmora"
    mount_root "$partial"
    in_folder "$partial" apt-get update -qq
    in_folder "$partial" apt-get install -y -qq --no-install-recommends "linux-image-$arch" \
        "${console_kernel_packages[@]}" \
        >"$cache/kernel-$name.log" 2>&1 ||
        { unmount_all "$partial"; die "could not install the kernel; see $cache/kernel-$name.log"; }
    unmount_all "$partial"
    mv "$partial" "$root"
}

# The Debian package, made as the README says: on this machine for its own release and
# architecture, otherwise in the matrix's root of the same name (its Debian 13, unstable, arm64);
# with --no-modifier, the library the demo is started with beside it, from the same build.
make_package() {
    local epoch
    epoch=$(git log -1 --format=%ct)
    if [ "$suite" = "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" ] &&
        [ "$arch" = "$(dpkg --print-architecture)" ]; then
        need_packages "${demo_packages[@]}" "${package_packages[@]}"
        SOURCE_DATE_EPOCH=$epoch cmake -S . -B build/console-deb -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
        cmake --build build/console-deb -j"$(nproc)" >/dev/null
        (cd build/console-deb && rm -f ./*.deb && SOURCE_DATE_EPOCH=$epoch cpack -G DEB >/dev/null)
        [ "$no_modifier" = 0 ] ||
            cmake --build build/console-deb --target no-modifier >/dev/null || exit 1
        deb=$(ls "$PWD"/build/console-deb/pelmora-texture_*.deb)
        built=$PWD/build/console-deb
    else
        local matrix=${PELMORA_MATRIX_CACHE:-/var/cache/pelmora-matrix}/$name
        [ -d "$matrix/root" ] || die "no $matrix: run checks/matrix.sh first, which makes it"
        rm -rf --one-file-system "$matrix/root/pelmora-console"
        mkdir -p "$matrix/root/pelmora-console"
        snapshot_project - | tar -xf - -C "$matrix/root/pelmora-console"
        mount_root "$matrix"
        # What building the demo and making the package take, as the README installs it, where
        # the matrix's root lacks it.
        local missing
        mapfile -t missing < <(missing_in_root "$matrix" "${demo_packages[@]}" \
            "${package_packages[@]}")
        if [ ${#missing[@]} -gt 0 ]; then
            say "installing ${missing[*]} in $matrix"
            in_folder "$matrix" sh -c "apt-get update -qq && apt-get install -y -qq ${missing[*]}" \
                >/dev/null ||
                { unmount_all "$matrix"; die "could not install ${missing[*]} in $matrix"; }
        fi
        package_in_root "$matrix" /root/pelmora-console "$epoch" \
            "$([ "$no_modifier" = 0 ] || echo no-modifier)" ||
            { unmount_all "$matrix"; die "could not make the package in $matrix"; }
        unmount_all "$matrix"
        deb=$(ls "$matrix"/root/pelmora-console/build/deb/pelmora-texture_*.deb)
        built=$matrix/root/pelmora-console/build/deb
    fi
}

# The machine's disk, made anew for each run from a copy of the root: the package in the user's
# home folder, and what apt will fetch for it already downloaded, since the machine has no
# network. With the suite's option, its other SDL2 is installed beforehand and made the SDL2 the
# system finds. With --no-modifier, every login shell preloads the library into what it starts.
make_disk() {
    local work size
    work=$(mktemp -d "$root.partial.XXXXXX")
    cp -a "$root/." "$work/"
    cp "$deb" "$work/home/pel/"
    if [ "$no_modifier" = 1 ]; then
        mkdir -p "$work/usr/local/lib/pelmora-console"
        cp "$built/checks/console/libpelmora-no-modifier.so" "$work/usr/local/lib/pelmora-console/"
        cat >"$work/etc/profile.d/pelmora-no-modifier.sh" <<'EOF'
# The console check's workaround for the virtio GPU (checks/console/no_modifier.cpp).
export LD_PRELOAD=/usr/local/lib/pelmora-console/libpelmora-no-modifier.so
EOF
    fi
    mount_root "$work"
    trap 'unmount_all "$work"' EXIT
    if [ "$other" = 1 ]; then
        in_folder "$work" apt-get install -y -qq --no-install-recommends "$other_sdl2" \
            >/dev/null || die "could not install $other_sdl2"
        local library
        library=$(in_folder "$work" dpkg -L "$other_sdl2" |
            grep '/libSDL2-2\.0\.so\.0$' | head -n 1)
        [ -n "$library" ] || die "$other_sdl2 has no libSDL2-2.0.so.0"
        echo "${library%/*}" >"$work/etc/ld.so.conf.d/00-$other_sdl2.conf"
        in_folder "$work" ldconfig
    fi
    in_folder "$work" apt-get install -y -qq --download-only "/home/pel/${deb##*/}" >/dev/null ||
        die "apt could not fetch the package's dependencies"
    unmount_all "$work"
    trap - EXIT
    rm -f "$work/etc/resolv.conf"
    size=$(($(du -sm "$work" | cut -f1) + 1024))
    rm -f "$logs/disk.img"
    mke2fs -q -t ext4 -d "$work" -L root "$logs/disk.img" "${size}M"
    remove_root "$work"
}

remove_leftovers
make_vm_root
say "making the package"
make_package
say "package: ${deb##*/}"
say "making the machine's disk"
make_disk
say "starting the machine"
exec python3 checks/console-vm.py --kernel "$root/vmlinuz" --initrd "$root/initrd.img" \
    --disk "$logs/disk.img" --package "${deb##*/}" --harness "$harness" --logs "$logs" \
    --arch "$arch" "${vm_options[@]}"
