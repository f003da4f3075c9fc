# SPDX-License-Identifier: MIT
"""The program on a real FAT volume under a real Linux kernel.

Debian's kernel from /boot is booted in qemu (with KVM where it works,
else in software) with a small initramfs of its own: busybox, the FAT and
virtio modules of that kernel, and the program with its libraries. Two FAT
images made with mkfs.fat and marked with mtools are its virtio disks; the
initramfs runs the operations on them as a user of a USB stick would,
unmounts them and powers off. mtools then reads the images, without any
kernel in between, and says what the disks hold."""

import glob
import gzip
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402

BINARY = os.path.abspath(os.environ.get("TALVEK_BINARY", "talvek"))
QEMU = shutil.which("qemu-system-x86_64")
BUSYBOX = shutil.which("busybox", path="/bin:/usr/bin")
TOOLS = {name: shutil.which(name, path="/usr/bin:/usr/sbin:/bin:/sbin")
         for name in ("mkfs.fat", "mcopy", "mattrib", "mtype", "mdir", "cpio", "ldd")}
PACKAGES = {"mkfs.fat": "dosfstools", "mcopy": "mtools", "mattrib": "mtools", "mtype": "mtools", "mdir": "mtools",
            "cpio": "cpio", "ldd": "libc-bin"}
# mtools refuses images whose size is no whole number of its guessed tracks.
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

# What the kernel needs for the disks and the volumes; virtio_pci may be
# built in, the character sets are taken where the kernel has them.
REQUIRED_MODULES = ["virtio_pci", "virtio_blk", "vfat"]
OPTIONAL_MODULES = ["nls_cp437", "nls_ascii", "nls_utf8", "nls_iso8859-1"]

# A KVM that answers at all boots this far within a second or two; one
# that hangs (nested virtualisation can) is given up for software
# emulation. Every other wait is bounded too, and qemu is stopped by its
# process id.
KVM_FIRST_SIGN_SECONDS = 10
FIRST_SIGN_SECONDS = 120
RUN_SECONDS = 300
POWER_OFF_SECONDS = 30

PASSWORD = "tea at five"
CONTENT = talvek_files.sample(3000)
# The user who runs the program on the second disk, which it owns there.
USER_ID = 1000


def newest_kernel():
    """(kernel image, its modules folder) of the newest kernel in /boot that
    has the FAT and virtio modules, or None."""
    def version_key(path):
        return [int(part) if part.isdigit() else part for part in re.split(r"[.-]", path)]
    for image in sorted(glob.glob("/boot/vmlinuz-*"), key=version_key, reverse=True):
        modules = os.path.join("/lib/modules", os.path.basename(image)[len("vmlinuz-"):])
        if os.access(image, os.R_OK) and os.path.exists(os.path.join(modules, "modules.dep")):
            return image, modules
    return None


def module_name(path):
    return re.sub(r"\.ko(\.(xz|gz|zst))?$", "", os.path.basename(path)).replace("-", "_")


def modules_to_load(modules):
    """The module files to load, each after what it needs; raises
    unittest.SkipTest when the kernel lacks one that is required."""
    depends = {}
    with open(os.path.join(modules, "modules.dep")) as dep:
        for line in dep:
            path, _, needs = line.partition(":")
            depends[module_name(path)] = (path, needs.split())
    built_in = set()
    if os.path.exists(os.path.join(modules, "modules.builtin")):
        with open(os.path.join(modules, "modules.builtin")) as builtin:
            built_in = {module_name(line.strip()) for line in builtin}
    order = []

    def add(name):
        if name in built_in or any(module_name(path) == name for path in order):
            return
        path, needs = depends[name]
        for need in needs:
            add(module_name(need))
        order.append(path)

    for name in REQUIRED_MODULES + OPTIONAL_MODULES:
        if name in depends:
            add(name)
        elif name in REQUIRED_MODULES and name not in built_in:
            raise unittest.SkipTest(f"the kernel in {modules} has no module {name}")
    return [os.path.join(modules, path) for path in order]


def copy_module(source, folder):
    """Puts the module into the initramfs as a plain .ko, which busybox's
    insmod loads."""
    target = os.path.join(folder, module_name(source) + ".ko")
    if source.endswith(".ko"):
        shutil.copyfile(source, target)
        return target
    if source.endswith(".xz"):
        data = lzma.decompress(open(source, "rb").read())
    elif source.endswith(".gz"):
        data = gzip.decompress(open(source, "rb").read())
    else:
        raise unittest.SkipTest(f"cannot unpack the module {source} for busybox's insmod")
    with open(target, "wb") as out:
        out.write(data)
    return target


def libraries(program):
    """The shared libraries of a program, the loader among them, as ldd
    names them (none for a static program)."""
    completed = subprocess.run([TOOLS["ldd"], program], capture_output=True, text=True)
    found = []
    for line in completed.stdout.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.append(match.group(1))
    return found


def attributes(image, name):
    """The attribute letters (A, R, S, H) that mtools shows for a file."""
    line = subprocess.run([TOOLS["mattrib"], "-i", image, "::" + name], capture_output=True, text=True,
                          env=MTOOLS_ENV, check=True, timeout=60).stdout
    return set(line.split("::")[0].replace(" ", ""))


def content(image, name):
    return subprocess.run([TOOLS["mtype"], "-i", image, "::" + name], capture_output=True, env=MTOOLS_ENV,
                          check=True, timeout=60).stdout


def names(image):
    listing = subprocess.run([TOOLS["mdir"], "-a", "-b", "-i", image, "::"], capture_output=True, text=True,
                             env=MTOOLS_ENV, check=True, timeout=60).stdout
    return sorted(os.path.basename(line.strip()) for line in listing.splitlines() if line.strip())


# Each run: the disk, the name as typed, what is typed after it, whether the
# user of the second disk runs it, the mtools marks the file starts with,
# the lines its screen must show, the exit status, the letters mtools shows
# afterwards, and the content afterwards (None: as it was).
class Case:
    def __init__(self, disk, name, args, marks, lines, status, after, user=False, answer=None):
        self.disk, self.name, self.args, self.marks = disk, name, args, marks
        self.lines, self.status, self.after, self.user, self.answer = lines, status, after, user, answer

    @property
    def label(self):
        return f"{self.disk}:{self.name} {' '.join(self.args)}" + (" as a user" if self.user else "")


LOCKED = "Locked.txt is marked Read-only. Use /-R option first."
REFUSED = " 261  returned by Attribute function."
CASES = [
    Case("A", "REPORT.TXT", ["/ca"], "+h +s",
         ["Report.txt's current attribute settings are:", "Marked Hidden.", "Marked System.", "Archive bit is on."],
         0, "AHS"),
    Case("A", "HIDDEN.TXT", ["/-h"], "+h", ["File Hidden.txt is longer marked hidden."], 0, "A"),
    Case("A", "SYSTEM.TXT", ["/+s"], "", ["File System.txt is now marked as system file."], 0, "AS"),
    Case("A", "ARCHIVE.TXT", ["/-a"], "", ["File Archive.txt now has its Archive bit set off."], 0, ""),
    Case("A", "READONLY.TXT", ["/+r"], "", ["File Readonly.txt is now marked Read-only."], 0, "AR"),
    Case("A", "PLAIN.TXT", ["/+h"], "-a", ["File Plain.txt is now marked hidden."], 0, "H"),
    Case("A", "MARKED.TXT", ["/-s"], "+s", ["File Marked.txt is no longer marked as system file."], 0, "A"),
    Case("A", "BARE.TXT", ["/+a"], "-a", ["File Bare.txt now has its Archive bit set on."], 0, "A"),
    # Marked read-only as Windows marks it: root could write the file, the
    # program does not.
    Case("A", "LOCKED.TXT", [PASSWORD], "+r", ["RUNTIME ERROR: " + LOCKED], 1, "AR"),
    Case("A", "LOCKED.TXT", ["/o"], "+r", ["RUNTIME ERROR: " + LOCKED], 1, "AR", answer="y"),
    Case("A", "LOCKED.TXT", ["/d"], "+r", ["RUNTIME ERROR: " + LOCKED], 1, "AR", answer="y"),
    Case("A", "FREED.TXT", ["/-r"], "+r", ["File Freed.txt is no longer marked Read-only."], 0, "A"),
    Case("A", "FREED.TXT", [PASSWORD], None, ["Processing Complete."], 0, "A"),
    # Mounted with sys_immutable: the system bit, and any change of a file
    # that has it, needs CAP_LINUX_IMMUTABLE, which the user lacks.
    Case("B", "SYSTEM.TXT", ["/+s"], "", ["RUNTIME ERROR: " + REFUSED], 1, "A", user=True),
    Case("B", "MARKED.TXT", ["/+h"], "+s", ["RUNTIME ERROR: " + REFUSED], 1, "AS", user=True),
    Case("B", "HIDDEN.TXT", ["/+h"], "", ["File Hidden.txt is now marked hidden."], 0, "AH", user=True),
]
MOUNTS = {"A": ("/dev/vda", "/a", ""), "B": ("/dev/vdb", "/b", f"-o sys_immutable,uid={USER_ID},gid={USER_ID}")}


def shell_word(text):
    return "'" + text.replace("'", "'\\''") + "'"


def init_script(module_files):
    lines = [
        "#!/bin/busybox sh",
        "/bin/busybox --install -s /bin",
        "mount -t devtmpfs dev /dev",
        "mount -t proc proc /proc",
        "echo '@@ alive'",
    ]
    lines += [f"insmod /modules/{os.path.basename(path)} || echo '@@ insmod failed: {path}'" for path in module_files]
    lines += [
        "i=0",
        "while { [ ! -b /dev/vda ] || [ ! -b /dev/vdb ]; } && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done",
    ]
    for device, folder, options in MOUNTS.values():
        lines += [f"mkdir -p {folder}", f"mount -t vfat {options} {device} {folder} || echo '@@ mount failed: {folder}'"]
    for index, case in enumerate(CASES):
        command = "/talvek/talvek " + " ".join(shell_word(word) for word in [case.name] + case.args)
        if case.user:
            command = f"su -s /bin/sh tester -c {shell_word(command)}"
        given = f"echo {case.answer}" if case.answer else "true"
        folder = MOUNTS[case.disk][1]
        lines += [
            f"echo '@@ begin {index}'",
            f"cd {folder} && {given} | {command} > /screen 2>/dev/null; status=$?",
            "cat /screen",
            f"echo \"@@ end {index} $status\"",
        ]
    lines += ["cd /"] + [f"umount {folder} || echo '@@ umount failed: {folder}'" for _, folder, _ in MOUNTS.values()]
    lines += ["sync", "echo '@@ done'", "poweroff -f"]
    return "\n".join(lines) + "\n"


def make_initramfs(folder, module_files):
    root = os.path.join(folder, "root")
    for sub in ("bin", "dev", "proc", "etc", "modules", "talvek"):
        os.makedirs(os.path.join(root, sub))
    shutil.copy2(BUSYBOX, os.path.join(root, "bin", "busybox"))
    shutil.copy2(BINARY, os.path.join(root, "talvek", "talvek"))
    for library in set(libraries(BUSYBOX) + libraries(BINARY)):
        target = os.path.join(root, library.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(library, target)
    loaded = [copy_module(path, os.path.join(root, "modules")) for path in module_files]
    with open(os.path.join(root, "etc", "passwd"), "w") as passwd:
        passwd.write(f"root:x:0:0::/:/bin/sh\ntester:x:{USER_ID}:{USER_ID}::/:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as group:
        group.write(f"root:x:0:\ntester:x:{USER_ID}:\n")
    init = os.path.join(root, "init")
    with open(init, "w") as out:
        out.write(init_script(loaded))
    os.chmod(init, 0o755)
    entries = []
    for directory, subdirectories, files in os.walk(root):
        for entry in subdirectories + files:
            entries.append(os.path.relpath(os.path.join(directory, entry), root))
    image = os.path.join(folder, "initramfs.cpio")
    with open(image, "wb") as out:
        subprocess.run([TOOLS["cpio"], "-o", "-H", "newc", "--quiet"], input="\n".join(entries).encode(), cwd=root,
                       stdout=out, check=True, timeout=120)
    return image


def make_disk(path, cases):
    subprocess.run([TOOLS["mkfs.fat"], "-C", path, "4096"], capture_output=True, check=True, timeout=60)
    source = path + ".content"
    talvek_files.write(source, CONTENT)
    made = set()
    for case in cases:
        if case.name in made:
            continue
        made.add(case.name)
        subprocess.run([TOOLS["mcopy"], "-i", path, source, "::" + case.name], env=MTOOLS_ENV, check=True,
                       timeout=60)
        if case.marks:
            subprocess.run([TOOLS["mattrib"], "-i", path] + case.marks.split() + ["::" + case.name],
                           env=MTOOLS_ENV, check=True, timeout=60)
    os.remove(source)


def kvm_usable():
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return True
    except OSError:
        return False


class Machine:
    """One boot of the kernel, its serial console kept in a file."""

    def __init__(self, folder, kernel, initramfs, disks):
        self.folder, self.kernel, self.initramfs, self.disks = folder, kernel, initramfs, disks
        self.log = os.path.join(folder, "console.log")
        self.accelerator = None

    def console(self):
        with open(self.log, "rb") as log:
            return log.read().decode("utf-8", "replace").replace("\r", "")

    def _boot(self, accelerator, first_sign_seconds):
        if os.path.exists(self.log):
            os.remove(self.log)
        command = [QEMU, "-nodefaults", "-no-reboot", "-display", "none", "-m", "256", "-smp", "1",
                   "-accel", accelerator, "-kernel", self.kernel, "-initrd", self.initramfs,
                   "-append", "console=ttyS0 quiet panic=-1", "-serial", "file:" + self.log]
        if accelerator == "kvm":
            command += ["-cpu", "host"]
        for disk in self.disks:
            command += ["-drive", f"file={disk},format=raw,if=virtio"]
        with open(self.log + ".qemu", "wb") as errors:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=errors, stderr=subprocess.STDOUT)
        started = time.monotonic()
        try:
            while "@@ alive" not in self._console_so_far():
                if process.poll() is not None or time.monotonic() - started > first_sign_seconds:
                    return process, False
                time.sleep(0.1)
            while "@@ done" not in self._console_so_far():
                if process.poll() is not None or time.monotonic() - started > RUN_SECONDS:
                    raise AssertionError(f"the machine stopped short ({accelerator}); its console:\n" +
                                         self._console_so_far()[-4000:])
                time.sleep(0.1)
            process.wait(timeout=POWER_OFF_SECONDS)
            return process, True
        except BaseException:
            self._stop(process)
            raise

    def _console_so_far(self):
        return self.console() if os.path.exists(self.log) else ""

    @staticmethod
    def _stop(process):
        if process.poll() is None:
            process.kill()
            process.wait(timeout=POWER_OFF_SECONDS)

    def run(self):
        # The disks' images stay as they were until the machine has run:
        # the run without life leaves them so.
        for accelerator, first_sign in ([("kvm", KVM_FIRST_SIGN_SECONDS)] if kvm_usable() else []) + \
                [("tcg", FIRST_SIGN_SECONDS)]:
            process, finished = self._boot(accelerator, first_sign)
            if finished:
                self.accelerator = accelerator
                return
            self._stop(process)
            with open(self.log + ".qemu", "rb") as log:
                errors = log.read().decode("utf-8", "replace")
            print(f"qemu with {accelerator}: no sign of the initramfs in {first_sign} s; {errors.strip()}",
                  file=sys.stderr)
        raise AssertionError("the kernel did not boot; its console:\n" + self._console_so_far()[-4000:])


class FatVolume(unittest.TestCase):
    """One boot for all the runs; each test reads its part of the result."""

    @classmethod
    def setUpClass(cls):
        found = newest_kernel()
        if found is None:
            raise unittest.SkipTest("no readable kernel image in /boot with its modules (Debian's linux-image-amd64, "
                                    "which scripts/test-all.sh installs)")
        kernel, modules = found
        module_files = modules_to_load(modules)
        cls.folder = tempfile.mkdtemp(prefix="talvek-fat-")
        cls.images = {}
        for disk in MOUNTS:
            cls.images[disk] = os.path.join(cls.folder, f"disk-{disk}.img")
            make_disk(cls.images[disk], [case for case in CASES if case.disk == disk])
        cls.expected_content = talvek_files.transformed(BINARY, "FREED.TXT", PASSWORD, CONTENT)
        machine = Machine(cls.folder, kernel, make_initramfs(cls.folder, module_files),
                          [cls.images[disk] for disk in MOUNTS])
        started = time.monotonic()
        machine.run()
        print(f"{os.path.basename(kernel)} under qemu ({machine.accelerator}): {time.monotonic() - started:.1f} s",
              file=sys.stderr)
        cls.console = machine.console()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def screen(self, index):
        match = re.search(rf"^@@ begin {index}\n(.*?)^@@ end {index} (\d+)$", self.console, re.S | re.M)
        self.assertIsNotNone(match, f"no run {index} on the console:\n{self.console[-3000:]}")
        return match.group(1).splitlines(), int(match.group(2))

    def test_the_machine_set_up_its_disks(self):
        for failure in ("@@ insmod failed", "@@ mount failed", "@@ umount failed"):
            self.assertNotIn(failure, self.console)

    def test_each_run_shows_what_the_disk_holds_afterwards(self):
        final = {}
        for index, case in enumerate(CASES):
            with self.subTest(case.label):
                lines, status = self.screen(index)
                for line in case.lines:
                    self.assertIn(line, lines)
                self.assertEqual(status, case.status, lines)
            final[(case.disk, case.name)] = case
        # What a refused run leaves and what the last run on a file leaves,
        # read by mtools from the image.
        for (disk, name), case in final.items():
            with self.subTest(f"{disk}:{name} afterwards"):
                self.assertEqual(attributes(self.images[disk], name), set(case.after))
                expected = self.expected_content if name == "FREED.TXT" else CONTENT
                self.assertEqual(content(self.images[disk], name), expected)

    def test_the_report_names_no_bit_the_disk_lacks(self):
        lines, _ = self.screen(0)
        self.assertNotIn("Marked Read-only.", lines)

    def test_nothing_is_left_beside_the_files(self):
        for disk in MOUNTS:
            with self.subTest(disk):
                self.assertEqual(names(self.images[disk]),
                                 sorted({case.name for case in CASES if case.disk == disk}))


if __name__ == "__main__":
    missing = [f"{name} ({PACKAGES[name]})" for name, path in TOOLS.items() if path is None]
    if QEMU is None:
        missing.append("qemu-system-x86_64 (qemu-system-x86)")
    if BUSYBOX is None:
        missing.append("busybox (busybox-static)")
    if missing:
        print("missing: " + ", ".join(missing) + "; scripts/test-all.sh installs them", file=sys.stderr)
        sys.exit(1)
    found = newest_kernel()
    try:
        if found is None:
            raise unittest.SkipTest("no readable kernel image in /boot with its modules (Debian's linux-image-amd64)")
        modules_to_load(found[1])
    except unittest.SkipTest as reason:
        print(f"SKIPPED: {reason}")
        sys.exit(77)
    unittest.main()
