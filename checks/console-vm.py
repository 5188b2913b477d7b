#!/usr/bin/python3
"""Boots the console check's virtual machine and does there what a user of the text console does.

Started by checks/console.sh. QEMU's monitor (QMP) types on the machine's keyboard and copies its
screen; a root shell on the machine's second serial port is the "other shell", which reads the
keyboard's mode, the kernel's display state and the processes. Every wait is on an event (an
answer of that shell, which itself waits inside the machine, or what the console shows), with a
deadline that only a stuck machine reaches; a wait that runs out says what the machine was doing,
and what QEMU was doing, as the harness's command describes a process. The frames on the screen
are found by that command too.

Prints one "check: NAME: ok" or "check: NAME: FAILED ..." line a check, "seen: ..." lines for
what is only reported; writes the checks into report.xml in the logs' folder, and ends with what
the results reader (results.py) reads there: "console: N passed, N failed, N skipped".
"""
import argparse
import base64
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

import results

# How long each wait may last, in whole seconds, by the names of the harness's timeouts
# (common/harness/timeouts.h, `pelmora-harness timeout NAME`), read once as the check starts.
# Generous: the machine is emulated, and the host may be busy. Only a stuck machine reaches them.
WAITS = {}


def load_from_harness(harness):
    for name in ("machine-boot", "machine-step", "machine-install", "machine-command",
                 "machine-soon", "machine-keys", "console-switch"):
        said = subprocess.run([harness, "timeout", name], capture_output=True, text=True,
                              check=True)
        WAITS[name] = round(float(said.stdout))
    global MODE
    MODE = "x".join(subprocess.run([harness, "fact", name], capture_output=True, text=True,
                                   check=True).stdout.strip() for name in ("width", "height"))


# The display mode the demo's window asks for: its size, as the tests state it
# (common/harness/facts.h, `pelmora-harness fact NAME`), read once as the check starts.
MODE = ""
# The kernel's display state, and its framebuffers, in debugfs.
STATE = "/sys/kernel/debug/dri/0/state"
FRAMEBUFFERS = "/sys/kernel/debug/dri/0/framebuffer"
# Prints the size, pixel format and modifier of each framebuffer there that the demo made.
DEMO_FRAMEBUFFERS = ('/^framebuffer/ { by = "" } /allocated by/ { by = $NF }'
                     ' /format=/ { format = $1 } /modifier=/ { modifier = $1 }'
                     ' /^\\tsize=/ && by == "pelmora" { print $1, format, modifier }')
# With --drm-debug: the kernel's DRM messages of its core (each call, and the error it answers)
# and of its display settings (why a framebuffer or a mode is refused), followed into a file in
# the machine from the start (the kernel's own buffer keeps only the newest, and a demo that
# flips its frames fills it within seconds); the first of them that speak of the demo's
# framebuffers and display mode are kept.
DRM_DEBUG = "/sys/module/drm/parameters/debug"
DRM_CORE_AND_KMS = 0x05
KERNEL_LOG = "/var/log/pelmora-kernel.log"
DRM_OF_THE_DEMO = "ADDFB|SETCRTC|PAGE_FLIP|ret=-|modifier|format"
DRM_LINES_KEPT = 400

# Keys for the characters the typed commands use: (qcode, with shift).
KEYS = {" ": ("spc", False), ".": ("dot", False), "/": ("slash", False), "-": ("minus", False),
        "_": ("minus", True), "$": ("4", True), "?": ("slash", True), ">": ("dot", True),
        "&": ("7", True), "(": ("9", True), ")": ("0", True), ";": ("semicolon", False),
        "=": ("equal", False), "\n": ("ret", False)}


class Failed(Exception):
    pass


class Machine:
    def __init__(self, args, folder):
        self.folder = folder
        self.harness = args.harness
        self.boot_log = os.path.join(args.logs, "boot.log")
        self.shell_path = os.path.join(folder, "shell")
        self.qmp_path = os.path.join(folder, "qmp")
        shell = f"{self.shell_path},server=on,wait=off"
        if args.arch == "arm64":
            # A Raspberry Pi's processor, on the generic machine: its one serial port prints the
            # boot, the shell is on a virtio console; the keyboard is a USB one, as on a Pi.
            machine = [
                "qemu-system-aarch64", "-M", "virt", "-accel", "tcg,thread=multi",
                "-cpu", "cortex-a72", "-smp", "4", "-m", "2048",
                "-append", "root=/dev/vda rw console=ttyAMA0 quiet",
                "-device", "virtio-gpu-pci", "-device", "qemu-xhci", "-device", "usb-kbd",
                "-serial", f"file:{self.boot_log}", "-device", "virtio-serial-pci",
                "-chardev", f"socket,id=shell,path={shell}", "-device",
                "virtconsole,chardev=shell"]
        else:
            machine = [
                "qemu-system-x86_64", "-accel", "tcg", "-m", "2048", "-smp", "2",
                "-append", "root=/dev/vda rw console=ttyS0 quiet", "-device", "virtio-vga",
                "-serial", f"file:{self.boot_log}", "-serial", f"unix:{shell}"]
        command = machine + [
            "-kernel", args.kernel, "-initrd", args.initrd,
            "-drive", f"file={args.disk},format=raw,if=virtio",
            "-display", "none", "-nic", "none",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            # For a person who wants to look meanwhile (screendump FILE, sendkey KEYS).
            "-monitor", f"unix:{os.path.join(args.logs, 'monitor')},server=on,wait=off",
        ]
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        self.qmp = self._connect(self.qmp_path)
        self.qmp_file = self.qmp.makefile("rw")
        self.qmp_file.readline()  # the greeting
        self.monitor("qmp_capabilities")
        self.shell = self._connect(self.shell_path)
        self.pending = b""
        # What the shell was sent and answered, for when a check fails.
        self.transcript = open(os.path.join(args.logs, "shell.log"), "wb", buffering=0)

    def _connect(self, path):
        """Connects to a socket QEMU makes, once it listens: waited for while QEMU works."""
        waited = subprocess.run([self.harness, "wait-working", "--pid", str(self.qemu.pid), "--",
                                 "test", "-S", path], capture_output=True, text=True)
        if waited.returncode != 0:
            raise Failed(f"QEMU did not open {path} (status {self.qemu.poll()}): {waited.stderr}")
        connection = socket.socket(socket.AF_UNIX)
        connection.connect(path)
        return connection

    def monitor(self, command, **arguments):
        self.qmp_file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.qmp_file.flush()
        while True:
            answer = json.loads(self.qmp_file.readline())
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise Failed(f"QEMU's monitor refused {command}: {answer['error']}")

    def _read_until(self, marker, seconds, doing):
        deadline = time.monotonic() + seconds
        while marker not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or self.qemu.poll() is not None:
                raise Failed(f"no answer while {doing}; {self.state()}")
            self.shell.settimeout(min(left, 5))
            try:
                data = self.shell.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise Failed(f"the machine's shell closed while {doing}")
            self.pending += data
            self.transcript.write(data)
        before, _, self.pending = self.pending.partition(marker)
        return before.decode(errors="replace").replace("\r", "")

    def wait_ready(self):
        self._read_until(b"ready\n", WAITS["machine-boot"], "booting")

    def sh(self, command, seconds=None):
        """Runs a command in the machine's root shell: its output and status."""
        sent = command.encode() + b'\necho "@@$?@@"\n'
        self.transcript.write(b"$ " + sent)
        self.shell.sendall(sent)
        out = self._read_until(b"@@\n", seconds or WAITS["machine-step"], f"running `{command}`")
        out, _, status = out.rpartition("@@")
        return out, int(status)

    def out(self, command, seconds=None):
        return self.sh(command, seconds)[0].strip()

    def key(self, *names):
        keys = [{"type": "qcode", "data": name} for name in names]
        self.monitor("send-key", keys=keys)

    def type(self, text):
        for char in text:
            if char.isalnum():
                self.key(*(["shift", char.lower()] if char.isupper() else [char]))
            else:
                code, shift = KEYS[char]
                self.key(*(["shift", code] if shift else [code]))

    def _type_shown(self, text):
        """Types text a few characters at a time (at most 12 key events: 3 with shift), each
        once the ones before show before the cursor; whether all of it showed."""
        for end in range(3, len(text) + 3, 3):
            self.type(text[end - 3:end])
            deadline = time.monotonic() + WAITS["machine-keys"]
            while not self.before_cursor().endswith(text[:end]):
                if time.monotonic() > deadline:
                    return False
                time.sleep(0.2)
        return True

    def before_cursor(self, whole=False):
        """What tty1 shows before its cursor (or in all, `whole`), row after row, from the
        console's memory, which the kernel keeps while a program draws on the screen: a header
        (rows, columns, cursor column and row), then a character and its colour each."""
        data = base64.b64decode(self.out("base64 -w0 /dev/vcsa1"))
        columns, x, y = data[1], data[2], data[3]
        return data[4::2][:None if whole else y * columns + x].decode("latin-1")

    def press_echoed(self, keys, echo):
        """Presses keys on tty1 until the console echoes them (Ctrl-C echoes "^C"), pressing
        them again where a busy machine dropped them; whether the echo came."""
        for _ in range(5):
            before = self.before_cursor(whole=True).count(echo)
            self.key(*keys)
            deadline = time.monotonic() + WAITS["machine-keys"]
            while time.monotonic() < deadline:
                if self.before_cursor(whole=True).count(echo) > before:
                    return True
                time.sleep(0.2)
        return False

    def type_line(self, text):
        """Types a line at the shell's prompt on tty1 and presses Enter once the console shows
        it whole before the cursor. A busy machine drops keys that come faster than it reads
        them (the emulated keyboard's queue is short, 16 events for the USB one), so the line
        goes in a few characters at a time, each once the console shows those before; a line
        that does not show whole is wiped with Ctrl-U and typed again. While a program runs in
        front of the shell, the console still echoes what is typed."""
        for _ in range(5):
            if self._type_shown(text):
                self.key("ret")
                return
            self.key("ctrl", "u")
        raise Failed(f"the console never showed the typed line {text!r}")

    def screen(self, path):
        self.monitor("screendump", filename=path)
        return path

    def state(self):
        """What the machine was doing: the last lines it printed while booting, its screen."""
        try:
            with open(self.boot_log, errors="replace") as log:
                tail = "".join(log.readlines()[-5:])
        except OSError:
            tail = ""
        if self.qemu.poll() is None:
            qemu = subprocess.run([self.harness, "describe", str(self.qemu.pid)],
                                  capture_output=True, text=True).stdout
        else:
            qemu = f"QEMU ended with {self.qemu.returncode}.\n"
        return f"{qemu}The machine's last boot lines:\n{tail}"

    def stop(self):
        if self.qemu.poll() is None:
            try:
                self.shell.sendall(b"systemctl poweroff\n")
                self.qemu.wait(120)
            except (OSError, subprocess.TimeoutExpired):
                self.qemu.send_signal(signal.SIGTERM)
                try:
                    self.qemu.wait(30)
                except subprocess.TimeoutExpired:
                    self.qemu.kill()
                    self.qemu.wait()


class Check:
    def __init__(self, machine, args):
        self.m = machine
        self.args = args
        self.cases = []  # (name, whether it passed, what it found), for the report
        self.before = None  # the keyboard's mode before the demo
        self.drm_said = False  # whether the DRM messages of the demo's first start were kept

    def check(self, name, ok, detail=""):
        self.cases.append((name, ok, detail))
        if ok:
            print(f"check: {name}: ok", flush=True)
        else:
            print(f"check: {name}: FAILED{' (' + detail + ')' if detail else ''}", flush=True)

    def seen(self, text):
        print(f"seen: {text}", flush=True)

    def keyboard(self):
        return self.m.out("kbd_mode -C /dev/tty1")

    def typed(self, command, done, seconds=None):
        """Types a command on tty1, whose end writes its status to the file `done`; waits for
        it: the status, or nothing when the shell never ran the command."""
        seconds = seconds or WAITS["machine-command"]
        self.m.type_line(command + f"; echo $? >{done}")
        return self.m.out(f"timeout {seconds} sh -c 'until [ -s {done} ]; do sleep 0.2; done';"
                          f" cat {done} 2>/dev/null", seconds + WAITS["machine-soon"])

    def demo(self):
        """Waits for the demo the user started on tty1 to show its first frame; its process id."""
        pid = self.m.out("until pgrep -u pel -x pelmora; do sleep 0.2; done")
        # It shows once the kernel's display state has its mode, with a picture on the plane.
        # The machine's shell gives up a minute before this end does, to say what it has.
        shown = self.m.out(
            f"end=$((SECONDS + {WAITS['machine-step'] - WAITS['machine-soon']}));"
            f" until grep -q 'fb=[1-9]' {STATE} && grep -q 'mode: \"{MODE}\"' {STATE};"
            f" do kill -0 {pid} && [ $SECONDS -lt $end ] || break; sleep 0.2; done;"
            f" grep -q 'mode: \"{MODE}\"' {STATE} && echo shown;"
            f" kill -0 {pid} 2>/dev/null || echo ended")
        self.drm_messages()
        if not shown:
            raise Failed(f"the display never showed the running demo: {self.display()}")
        return pid

    def drm_messages(self):
        """With --drm-debug, once: keeps the first DRM messages of the demo's framebuffers and
        display mode in kernel-drm.log, and says each once, with how often it came."""
        if not self.args.drm_debug or self.drm_said:
            return
        self.drm_said = True
        # The greps are told nothing of head's end but a broken pipe, which is no message.
        log = self.m.out(f"grep drm {KERNEL_LOG} 2>/dev/null | grep -E '{DRM_OF_THE_DEMO}'"
                         f" 2>/dev/null | head -n {DRM_LINES_KEPT}", WAITS["machine-command"])
        with open(os.path.join(self.args.logs, "kernel-drm.log"), "w", encoding="utf-8") as out:
            out.write(log + "\n")
        said = {}
        for line in log.splitlines():
            # Without the time and the process id, which differ from call to call.
            text = re.sub(r"pid=\d+", "pid=...", line.split("] ", 1)[-1])
            said[text] = said.get(text, 0) + 1
        for text, times in said.items():
            self.seen(f"DRM: {text}" + (f" ({times} times)" if times > 1 else ""))
        self.seen(f"the display: {self.display()}")

    def display(self):
        """The kernel's display mode, and the framebuffers the demo made (how many, their size,
        pixel format and modifier): a display driver refuses a format it cannot show."""
        mode = self.m.out(f"grep -o 'mode: \"[0-9x]*\"' {STATE} | head -n 1")
        made = self.m.out(f"awk '{DEMO_FRAMEBUFFERS}' {FRAMEBUFFERS} | sort | uniq -c")
        return f"{mode or 'no mode'}; the demo's framebuffers: " + (
            ", ".join(" ".join(line.split()) for line in made.splitlines()) or "none")

    def ended(self, pid):
        """Whether the demo ends within a minute, which a signal's effect never takes; one that
        does not is killed, so that the check goes on."""
        gone = self.m.sh(f"timeout {WAITS['machine-soon']}"
                         f" sh -c 'while kill -0 {pid} 2>/dev/null; do sleep 0.2; done'")
        if gone[1] != 0:
            self.m.out(f"kill -KILL {pid}; while kill -0 {pid} 2>/dev/null; do sleep 0.2; done")
        return gone[1] == 0

    def frame(self, shot):
        """The frame of the sweep the screenshot shows exactly at the MODE (50 for the
        background alone), or None."""
        for n in [50] + list(range(50)):
            found = subprocess.run([self.args.harness, "find-frame", shot, str(n)],
                                   capture_output=True, text=True)
            if found.returncode == 0 and found.stdout.split() == ["0", "0"]:
                return n
        return None

    def watch_sweep(self, pid, folder):
        """Copies the screen until it shows the background alone, or the demo has ended: the
        screen's size, the frames seen, and the last screen."""
        seen = []
        size = None
        shot = os.path.join(folder, "screen.ppm")
        # The sweep takes 50 frames: some 20 s in the machine, a few minutes on a busy host.
        deadline = time.monotonic() + WAITS["machine-step"]
        while time.monotonic() < deadline:
            self.m.screen(shot)
            with open(shot, "rb") as image:
                header = image.read(20).split()
            size = (int(header[1]), int(header[2]))
            n = self.frame(shot)
            if n is not None:
                seen.append(n)
                if n == 50:
                    return size, seen, shot
            if self.m.out(f"kill -0 {pid} && echo running") != "running":
                break
        return size, seen, shot

    def run(self):
        self.boot()
        self.install()
        pid = self.start_and_watch()
        self.switch_consoles()
        self.stop_with_ctrl_c(pid)
        self.stop_with_sigterm()

    def boot(self):
        """Waits for the machine and for the user's shell on tty1, and notes the keyboard's
        mode before anything else runs there."""
        m = self.m
        m.wait_ready()
        m.out("mountpoint -q /sys/kernel/debug || mount -t debugfs none /sys/kernel/debug")
        if self.args.workaround:
            self.seen(f"with the check's own workaround, not the demo's: {self.args.workaround}")
        if self.args.drm_debug:
            m.out(f"dmesg -C; echo {DRM_CORE_AND_KMS} >{DRM_DEBUG};"
                  f" (dmesg --follow >{KERNEL_LOG} 2>&1 &)")
        # The user's shell on tty1 waits for a key (readline's select): what is typed from now on
        # reaches it. Keys typed while it still starts could be lost. The kernel function it
        # sleeps in has changed name over the releases (Linux 7 names poll_schedule_timeout).
        m.out("until pid=$(pgrep -u pel -t tty1 -x bash) &&"
              " grep -qE 'select|poll_schedule|n_tty_read|wait_woken' /proc/$pid/wchan;"
              " do sleep 0.2; done")
        self.before = self.keyboard()
        self.seen(f"before the demo: {self.before}")

    def install(self):
        m = self.m
        status = self.typed(f"sudo apt-get install -y ./{self.args.package} >/tmp/apt.log 2>&1",
                            "/tmp/installed", WAITS["machine-install"])
        self.check("apt-get install brings what the demo needs", status == "0" and not m.out(
            "ldd /usr/bin/pelmora | grep 'not found'"), m.out("tail -n 5 /tmp/apt.log"))
        self.seen("installed besides: " + m.out(
            "dpkg-query -W -f '${Package} ' libegl1 libgl1 libgles2 libegl-mesa0 "
            "libgl1-mesa-dri 2>/dev/null"))

    def start_and_watch(self):
        """Starts the demo on tty1 as its user does and watches the sweep: its process id."""
        m = self.m
        m.type_line("cd /usr/share/pelmora-texture")
        m.type_line("pelmora")
        pid = self.demo()
        during = self.keyboard()
        self.check("the keyboard keeps its mode while the demo runs", during == self.before,
                   during)
        size, frames, last = self.watch_sweep(pid, self.args.logs)
        self.check(f"the screen is {MODE}",
                   size is not None and f"{size[0]}x{size[1]}" == MODE, str(size))
        self.check("the screen shows the sweep's frames exactly, then the background alone",
                   bool(frames) and frames[-1] == 50 and any(n < 50 for n in frames),
                   f"frames seen: {frames}, last screen: {last}")
        self.seen(f"frames seen: {sorted(set(frames))}")
        return pid

    def switch_consoles(self):
        """Console switching while the demo runs, with the keys a user presses."""
        m = self.m
        m.key("ctrl", "alt", "f2")
        soon, command = WAITS["machine-soon"], WAITS["machine-command"]
        console = m.out(f"timeout {soon} sh -c 'until [ \"$(fgconsole)\" = 2 ]; do sleep 0.2;"
                        " done'; fgconsole", command)
        shown = self.frame(m.screen(os.path.join(self.args.logs, "after-ctrl-alt-f2.ppm")))
        self.seen(f"after Ctrl+Alt+F2 the foreground console is tty{console}, the screen shows "
                  + ("the demo's background" if shown == 50 else "something else"))
        m.key("ctrl", "alt", "f1")
        m.out(f"timeout {soon} sh -c 'until [ \"$(fgconsole)\" = 1 ]; do sleep 0.2; done'", command)
        shown = self.frame(m.screen(os.path.join(self.args.logs, "after-ctrl-alt-f1.ppm")))
        self.seen("back on tty1 with Ctrl+Alt+F1, the screen shows "
                  + ("the demo's background" if shown == 50 else "something else"))
        # chvt asks the kernel for the switch and waits until it is made, which a program that
        # holds the console never allows: it is given a limit.
        switch = WAITS["console-switch"]
        said = m.out(f"timeout {switch} chvt 2; echo \"$? $(fgconsole)\"")
        status, console = said.split()[-2:]
        if status == "124":
            what = f"did not return within {switch} s (the foreground console tty{console})"
        elif status == "0":
            what = f"returned, the foreground console tty{console}"
        else:
            what = f"refused with status {status} (the foreground console tty{console})"
        shown = self.frame(m.screen(os.path.join(self.args.logs, "after-chvt-2.ppm")))
        self.seen(f"chvt 2 from another shell while the demo runs {what}, the screen shows "
                  + ("the demo's background" if shown == 50 else "something else"))
        if console != "1":
            back = m.out(f"timeout {switch} chvt 1; echo \"$? $(fgconsole)\"")
            self.seen(f"then chvt 1: status and foreground console {back}")

    def stop_with_ctrl_c(self, pid):
        m = self.m
        # A line typed while the demo runs waits in the console's input, as for any program.
        try:
            m.type_line("echo typed >/tmp/typed")
        except Failed:
            self.seen("the console did not echo a line typed while the demo ran")
        # Ctrl-C: bash then drops the rest of a typed line, so the status is asked for on the
        # next one, which also shows that typed text reaches the shell again.
        echoed = m.press_echoed(["ctrl", "c"], "^C")
        ended = self.ended(pid)
        status = self.typed("(exit $?)", "/tmp/after-ctrl-c")
        self.check("Ctrl-C ends the demo with SIGINT's status (130 in the shell), and typed text"
                   " reaches the shell", ended and status == "130",
                   f"status {status}" + ("" if echoed else ", the console never echoed ^C"))
        self.seen("a line typed while the demo ran was run by the shell after Ctrl-C: " +
                  ("yes" if m.out("cat /tmp/typed 2>/dev/null") == "typed" else "no"))
        after = self.keyboard()
        self.check("after Ctrl-C the keyboard is in its mode from before", after == self.before,
                   after)

    def stop_with_sigterm(self):
        m = self.m
        m.type_line("pelmora")
        pid = self.demo()
        m.out(f"kill -TERM {pid}")
        ended = self.ended(pid)
        status = self.typed("(exit $?)", "/tmp/after-term")
        self.check("SIGTERM from another shell ends the demo (143 in the shell), and typed text"
                   " reaches the shell", ended and status == "143", f"status {status}")
        after = self.keyboard()
        self.check("after SIGTERM the keyboard is in its mode from before", after == self.before,
                   after)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--disk", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--harness", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--arch", default="amd64")
    parser.add_argument("--workaround", default="",
                        help="what the check changed in the machine for the demo to show")
    parser.add_argument("--drm-debug", action="store_true")
    args = parser.parse_args()
    load_from_harness(args.harness)
    cases = []
    with tempfile.TemporaryDirectory() as folder:
        machine = None
        try:
            machine = Machine(args, folder)
            check = Check(machine, args)
            cases = check.cases
            check.run()
        except Failed as failure:
            print(f"check: the console check ran to its end: FAILED ({failure})", flush=True)
            cases.append(("the console check ran to its end", False, str(failure)))
        finally:
            if machine:
                machine.stop()
        report = os.path.join(args.logs, "report.xml")
        results.write(report, cases)
        word = f"console (workaround: {args.workaround})" if args.workaround else "console"
        line, failed = results.summary(word, [report])
        print(line)
        sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
