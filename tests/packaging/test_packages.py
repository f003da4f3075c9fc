# SPDX-License-Identifier: MIT
"""Builds the packages twice from this source tree, as doc/packages.md
says, and checks them as a user and a distribution would: the two builds
agree byte for byte, lintian finds nothing but its one blind spot, the
installed program is hardened and runs, its man page renders, and the
uninstall target removes what the install put.

TALVEK_PACKAGES=linux checks the Debian package and the .tar.gz;
TALVEK_PACKAGES=windows checks the .zip and runs its talvek.exe under Wine.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

SOURCE = os.environ["TALVEK_SOURCE_DIR"]
# How the Windows tests tell Wine's own failures from the program's.
sys.path.insert(0, os.path.join(SOURCE, "tests", "windows"))
import wine_runs  # noqa: E402

WORK = os.environ["TALVEK_PACKAGE_WORK"]
CMAKE = os.environ.get("TALVEK_CMAKE", "cmake")
CPACK = os.environ.get("TALVEK_CPACK", "cpack")
KIND = os.environ.get("TALVEK_PACKAGES", "linux")
TOOLCHAIN = os.environ.get("TALVEK_TOOLCHAIN", "")
WINE = os.environ.get("TALVEK_WINE", "")

# The compilers each build runs: the processors this process may use (a
# machine's share, not its count), at most four.
BUILD_JOBS = max(1, min(4, len(os.sched_getaffinity(0))))

NOTICE = b"Copyright (C) 2026 the TALVEK developers."
# "/c" of the five bytes "hello": the words 0x6568, 0x6C6C and 0x006F
# combined by exclusive-or, plus 0x1000 for the one block.
HELLO_CRC = "CRC = 196B"

# The guides that the README links to, installed in a doc folder beside it.
GUIDES = sorted(name for name in os.listdir(os.path.join(SOURCE, "doc")) if name.endswith(".md"))


def _commit_time():
    """The time of the commit checked out, the usual SOURCE_DATE_EPOCH."""
    try:
        out = subprocess.run(
            ["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
            capture_output=True, text=True, check=True,
        ).stdout.strip()
        if out:
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return "1766448000"


EPOCH = _commit_time()


def _build(build_dir, time_zone, umask):
    """Configures, builds and packages the program in build_dir, in a
    clean environment of the given time zone, configuring and building
    under the given umask; returns the package folder. CPack itself runs
    under umask 022, since the .deb's outer members take the packer's
    modes."""
    env = {
        key: value for key, value in os.environ.items()
        if key not in ("CXXFLAGS", "LDFLAGS", "CPPFLAGS", "CFLAGS", "MAKEFLAGS")
    }
    env.update(SOURCE_DATE_EPOCH=EPOCH, TZ=time_zone)
    configure = [CMAKE, "-S", SOURCE, "-B", build_dir, "-DTALVEK_TESTS=OFF"]
    if TOOLCHAIN:
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN)
    jobs = str(BUILD_JOBS)
    packages = os.path.join(build_dir, "packages")
    os.makedirs(build_dir)
    old_umask = os.umask(umask)
    try:
        for step, command, command_umask in (
            ("configured", configure, umask),
            ("built", [CMAKE, "--build", build_dir, "--target", "talvek", "-j", jobs], umask),
            ("packed", [CPACK, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages], 0o022),
        ):
            os.umask(command_umask)
            started = time.monotonic()
            completed = subprocess.run(command, cwd=build_dir, env=env, capture_output=True, text=True)
            print("%s build: %s in %.1f s" % (os.path.basename(build_dir), step, time.monotonic() - started),
                  file=sys.stderr)
            if completed.returncode != 0:
                raise AssertionError(
                    "%s failed:\n%s%s" % (" ".join(command), completed.stdout, completed.stderr))
    finally:
        os.umask(old_umask)
    return packages


def _project_version(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        match = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", cache.read(), re.M)
    return match.group(1)


def _screen_version(version):
    major, minor, patch = version.split(".")
    return "%s.%s%s" % (major, minor, patch)


class _Builds:
    """The two builds, made once for all the tests: one in the build
    tree, one elsewhere, in other time zones and umasks."""

    made = False

    @classmethod
    def make(cls):
        if cls.made:
            return cls
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.first = os.path.join(WORK, "first")
        cls.elsewhere = tempfile.mkdtemp(prefix="talvek-package-")
        cls.second = os.path.join(cls.elsewhere, "second")
        cls.first_packages = _build(cls.first, "UTC", 0o022)
        cls.second_packages = _build(cls.second, "Asia/Tokyo", 0o077)
        cls.version = _project_version(cls.first)
        cls.made = True
        return cls

    @classmethod
    def clean(cls):
        if cls.made:
            shutil.rmtree(cls.elsewhere, ignore_errors=True)


def _packages(folder, suffix):
    return sorted(name for name in os.listdir(folder) if name.endswith(suffix))


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.builds = _Builds.make()
        cls.scratch = tempfile.mkdtemp(prefix="talvek-package-check-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def same_bytes(self, name):
        first = os.path.join(self.builds.first_packages, name)
        second = os.path.join(self.builds.second_packages, name)
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertTrue(a.read() == b.read(), "%s differs between the two builds" % name)
        print("%s: %d bytes, the same in both builds" % (name, os.path.getsize(first)), file=sys.stderr)

    def altered_copy(self, program, altered):
        """A copy of program whose notice differs by one word, as a user who
        edited the binary would leave it."""
        with open(program, "rb") as f:
            image = f.read()
        self.assertEqual(image.count(NOTICE), 1)
        with open(altered, "wb") as f:
            f.write(image.replace(NOTICE, NOTICE.replace(b"the", b"one")))
        return altered


@unittest.skipUnless(KIND == "linux", "the Linux packages")
class LinuxPackages(PackageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.deb = os.path.join(cls.builds.first_packages, "talvek_%s_amd64.deb" % cls.builds.version)
        cls.tarball = os.path.join(
            cls.builds.first_packages, "talvek-%s-linux-x86_64.tar.gz" % cls.builds.version)
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)
        cls.program = os.path.join(cls.root, "usr/bin/talvek")

    def run_program(self, *args):
        return subprocess.run([self.program] + list(args), cwd=self.scratch,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def test_two_builds_give_the_same_packages(self):
        self.assertEqual(_packages(self.builds.first_packages, ".deb"),
                         ["talvek_%s_amd64.deb" % self.builds.version])
        self.same_bytes(os.path.basename(self.deb))
        self.same_bytes(os.path.basename(self.tarball))

    def test_deb_holds_the_program_its_documents_and_the_debian_files(self):
        listing = subprocess.run(["dpkg-deb", "--contents", self.deb], capture_output=True,
                                 text=True, check=True).stdout
        files = {}
        for line in listing.splitlines():
            fields = line.split()
            if not fields[0].startswith("d"):
                files[fields[-1]] = (fields[0], fields[1])
        doc = "./usr/share/doc/talvek/"
        self.assertEqual(files, {
            "./usr/bin/talvek": ("-rwxr-xr-x", "root/root"),
            "./usr/share/man/man1/talvek.1.gz": ("-rw-r--r--", "root/root"),
            "./usr/share/bash-completion/completions/talvek": ("-rw-r--r--", "root/root"),
            doc + "copyright": ("-rw-r--r--", "root/root"),
            doc + "changelog.gz": ("-rw-r--r--", "root/root"),
            doc + "README.md.gz": ("-rw-r--r--", "root/root"),
            doc + "CHANGELOG.md.gz": ("-rw-r--r--", "root/root"),
            "./usr/share/lintian/overrides/talvek": ("-rw-r--r--", "root/root"),
            **{doc + "doc/" + guide + ".gz": ("-rw-r--r--", "root/root") for guide in GUIDES},
        })
        with open(os.path.join(self.root, "usr/share/doc/talvek/copyright"), encoding="utf-8") as f:
            copyright_file = f.read()
        self.assertIn("License: Expat\n Permission is hereby granted", copyright_file)
        with gzip.open(os.path.join(self.root, "usr/share/doc/talvek/changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("talvek (%s) " % self.builds.version))

    def test_deb_fields(self):
        fields = subprocess.run(["dpkg-deb", "--field", self.deb], capture_output=True,
                                text=True, check=True).stdout
        self.assertIn("Package: talvek\n", fields)
        self.assertIn("Version: %s\n" % self.builds.version, fields)
        self.assertIn("Section: utils\n", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        self.assertIn("libc6 (>= ", depends)
        # The C++ runtime is linked into the program.
        self.assertNotIn("libstdc++6", depends)

    def test_lintian_finds_nothing(self):
        # With the informational tags shown (-I) and the pedantic ones too.
        # The C++ runtime linked in brings fortified calls of its own, so
        # lintian sees that the program is built with _FORTIFY_SOURCE.
        completed = subprocess.run(
            ["lintian", "-I", "--pedantic", "--tag-display-limit", "0", self.deb],
            capture_output=True, text=True, timeout=600)
        print(completed.stdout, end="", file=sys.stderr)
        tags = [line for line in completed.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(completed.returncode, 0, completed.stderr)

    def test_installed_program_is_hardened(self):
        # Debian 12's C start-up files carry no control-flow protection
        # marks, so no program linked there can have them.
        completed = subprocess.run(["hardening-check", "--nocfprotection", self.program],
                                   capture_output=True, text=True)
        print(completed.stdout, end="", file=sys.stderr)
        self.assertEqual(completed.returncode, 0, completed.stdout)
        for line in ("Position Independent Executable: yes", "Stack protected: yes",
                     "Fortify Source functions: yes", "Read-only relocations: yes",
                     "Immediate binding: yes"):
            self.assertIn(line, completed.stdout)

    def test_installed_program_runs(self):
        target = os.path.join(self.scratch, "hello.txt")
        with open(target, "wb") as f:
            f.write(b"hello")
        completed = self.run_program("hello.txt", "/c")
        self.assertEqual(completed.returncode, 0, completed.stdout)
        lines = completed.stdout.decode().splitlines()
        self.assertEqual(lines[0], "TALVEK (tm) V%s Binary Data Encryption/Decryption Utility."
                         % _screen_version(self.builds.version))
        self.assertIn(HELLO_CRC, lines)

        for expected in (None, b"hello"):
            completed = self.run_program("hello.txt", "tea at five")
            self.assertEqual(completed.returncode, 0, completed.stdout)
            with open(target, "rb") as f:
                content = f.read()
            if expected is None:
                self.assertEqual(len(content), 5)
                self.assertNotEqual(content, b"hello")
            else:
                self.assertEqual(content, expected)

    def test_altered_notice_stops_the_installed_program_at_once(self):
        altered = self.altered_copy(self.program, os.path.join(self.scratch, "talvek-altered"))
        os.chmod(altered, 0o755)
        completed = subprocess.run([altered, "hello.txt", "/c"], cwd=self.scratch,
                                   capture_output=True, timeout=60)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (1, b"", b""))

    def test_man_page_renders_without_warnings(self):
        page = os.path.join(self.root, "usr/share/man/man1/talvek.1.gz")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        completed = subprocess.run(["man", "--warnings", "-l", page], env=env,
                                   capture_output=True, text=True, timeout=60)
        self.assertEqual((completed.returncode, completed.stderr), (0, ""))
        text = re.sub(r".\x08", "", completed.stdout)
        self.assertIn("TALVEK %s" % _screen_version(self.builds.version), text)
        self.assertIn("/usr/share/doc/talvek", text)

    def test_tarball_holds_the_stripped_program_and_its_documents(self):
        top = "talvek-%s-linux-x86_64/" % self.builds.version
        with tarfile.open(self.tarball) as tar:
            members = {m.name: m for m in tar.getmembers() if not m.isdir()}
            self.assertEqual(sorted(members), sorted(top + name for name in [
                "bin/talvek", "share/man/man1/talvek.1",
                "share/doc/talvek/README.md", "share/doc/talvek/LICENSE",
                "share/doc/talvek/CHANGELOG.md", "share/bash-completion/completions/talvek"]
                + ["share/doc/talvek/doc/" + guide for guide in GUIDES]))
            self.assertEqual(members[top + "bin/talvek"].mode, 0o755)
            tar.extract(members[top + "bin/talvek"], self.scratch)
        sections = subprocess.run(["readelf", "-S", os.path.join(self.scratch, top, "bin/talvek")],
                                  capture_output=True, text=True, check=True).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)

    def test_cmake_install_strip(self):
        prefix = os.path.join(self.scratch, "prefix")
        subprocess.run([CMAKE, "--install", self.builds.first, "--prefix", prefix, "--strip"],
                       check=True, capture_output=True)
        for name in ("bin/talvek", "share/man/man1/talvek.1", "share/doc/talvek/README.md",
                     "share/doc/talvek/LICENSE", "share/doc/talvek/CHANGELOG.md",
                     "share/bash-completion/completions/talvek"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        sections = subprocess.run(["readelf", "-S", os.path.join(prefix, "bin/talvek")],
                                  capture_output=True, text=True, check=True).stdout
        self.assertNotIn(".symtab", sections)

    def test_uninstall_removes_what_install_put_under_destdir(self):
        destdir = os.path.join(self.scratch, "destdir")
        prefix = "/usr/local"
        # A file of someone else's in a shared folder, which must stay.
        shared = os.path.join(destdir, "usr/local/bin")
        os.makedirs(shared)
        with open(os.path.join(shared, "other-program"), "w") as f:
            f.write("not ours\n")
        env = dict(os.environ, DESTDIR=destdir)
        subprocess.run([CMAKE, "--install", self.builds.first, "--prefix", prefix],
                       env=env, check=True, capture_output=True)
        with open(os.path.join(self.builds.first, "install_manifest.txt"), encoding="utf-8") as f:
            installed = f.read().split()
        self.assertIn(prefix + "/bin/talvek", installed)
        for name in installed:
            self.assertTrue(os.path.isfile(destdir + name), name)
        completed = subprocess.run([CMAKE, "--build", self.builds.first, "--target", "uninstall"],
                                   env=env, capture_output=True, text=True)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        left = sorted(os.path.relpath(os.path.join(folder, name), destdir)
                      for folder, folders, names in os.walk(destdir) for name in names + folders
                      if not os.path.isdir(os.path.join(folder, name)) or name == "talvek")
        self.assertEqual(left, ["usr/local/bin/other-program"])

    @unittest.skipUnless(os.path.isfile("/usr/share/bash-completion/bash_completion"),
                         "needs the bash-completion package")
    def test_bash_completion(self):
        completion = os.path.join(self.root, "usr/share/bash-completion/completions/talvek")
        folder = os.path.join(self.scratch, "completion")
        os.makedirs(folder, exist_ok=True)
        for name in ("letter.txt", "notes.txt", "my letter.txt"):
            open(os.path.join(folder, name), "w").close()
        os.makedirs(os.path.join(folder, "old letters"), exist_ok=True)
        cases = [
            (["talvek", ""], 1, ["letter.txt", "notes.txt"]),
            (["talvek", "le"], 1, ["letter.txt"]),
            (["talvek", "my"], 1, []),
            (["talvek", "old"], 1, []),
            (["talvek", "letter.txt", ""], 2,
             ["/+a", "/+h", "/+r", "/+s", "/-a", "/-h", "/-r", "/-s", "/c", "/ca", "/d", "/o"]),
            (["talvek", "letter.txt", "/c"], 2, ["/c", "/ca"]),
            (["talvek", "letter.txt", "/+"], 2, ["/+a", "/+h", "/+r", "/+s"]),
            (["talvek", "letter.txt", "/C"], 2, ["/c", "/ca"]),
            (["talvek", "letter.txt", "tea", ""], 3, []),
        ]
        for words, cword, expected in cases:
            with self.subTest(words=words):
                script = (
                    ". /usr/share/bash-completion/bash_completion\n"
                    ". %s\n"
                    "COMP_WORDS=(%s); COMP_CWORD=%d\n"
                    "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
                    "_talvek talvek \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                    "printf '%%s\\n' \"${COMPREPLY[@]}\"\n"
                ) % (completion, " ".join("'%s'" % word for word in words), cword)
                completed = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                                           cwd=folder, capture_output=True, text=True, timeout=60)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                self.assertEqual(sorted(filter(None, completed.stdout.splitlines())), expected)


@unittest.skipUnless(KIND == "windows", "the Windows package")
class WindowsPackage(PackageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.name = "talvek-%s-win64" % cls.builds.version
        cls.zip = os.path.join(cls.builds.first_packages, cls.name + ".zip")
        with zipfile.ZipFile(cls.zip) as archive:
            cls.members = [name for name in archive.namelist() if not name.endswith("/")]
            archive.extractall(cls.scratch)
        cls.exe = os.path.join(cls.scratch, cls.name, "talvek.exe")

    def test_two_builds_give_the_same_zip(self):
        self.assertEqual(_packages(self.builds.first_packages, ".zip"), [self.name + ".zip"])
        self.same_bytes(self.name + ".zip")

    def test_zip_holds_the_program_and_its_documents(self):
        self.assertEqual(sorted(self.members), sorted(
            self.name + "/" + name for name in ["talvek.exe", "README.md", "LICENSE", "CHANGELOG.md"]
            + ["doc/" + guide for guide in GUIDES]))
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as a, \
                open(os.path.join(self.scratch, self.name, "LICENSE"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_exe_is_stripped_hardened_and_versioned(self):
        try:
            import pefile
        except ImportError:
            self.skipTest("needs python3-pefile")
        pe = pefile.PE(self.exe)
        self.assertEqual((pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols), (0, 0))
        self.assertFalse([s.Name for s in pe.sections if s.Name.startswith(b".debug")])
        characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
        for flag in ("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                     "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"):
            self.assertTrue(characteristics & pefile.DLL_CHARACTERISTICS[flag], flag)
        self.assertEqual(pe.FILE_HEADER.TimeDateStamp, int(EPOCH))
        with open(self.exe, "rb") as f:
            image = f.read()
        # The stack protector's and _FORTIFY_SOURCE's reports, linked in
        # from libssp only where the program's code calls them.
        self.assertIn(b"*** stack smashing detected ***", image)
        self.assertIn(b"*** buffer overflow detected ***", image)

        major, minor, patch = (int(part) for part in self.builds.version.split("."))
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (major << 16 | minor, patch << 16))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (major << 16 | minor, patch << 16))
        strings = {}
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update(table.entries)
        version = self.builds.version.encode()
        self.assertEqual(strings[b"FileVersion"], version)
        self.assertEqual(strings[b"ProductVersion"], version)
        self.assertEqual(strings[b"OriginalFilename"], b"talvek.exe")
        self.assertEqual(strings[b"ProductName"], b"TALVEK")
        self.assertIn(b"MIT", strings[b"LegalCopyright"])

    def wine(self, exe, *args, again_when_wine_failed=True):
        """(exit status, text) of a run under Wine. A run that Wine itself
        failed around is tried again when asked (the runs here only read)."""
        for _ in range(wine_runs.ATTEMPTS):
            completed = subprocess.run([WINE, exe] + list(args), cwd=self.scratch, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=wine_runs.RUN_TIMEOUT)
            if not again_when_wine_failed or wine_runs.wine_failed_on_its_own(
                    completed.returncode, completed.stdout, completed.stderr) is None:
                break
        return completed.returncode, completed.stdout.decode().replace("\r\n", "\n")

    @unittest.skipUnless(WINE, "needs Wine")
    def test_exe_from_the_zip_runs_under_wine(self):
        with open(os.path.join(self.scratch, "hello.txt"), "wb") as f:
            f.write(b"hello")
        status, text = self.wine(self.exe, "hello.txt", "/c")
        self.assertEqual(status, 0, text)
        lines = text.splitlines()
        self.assertEqual(lines[0], "TALVEK (tm) V%s Binary Data Encryption/Decryption Utility."
                         % _screen_version(self.builds.version))
        self.assertIn(HELLO_CRC, lines)

        altered = self.altered_copy(self.exe, os.path.join(self.scratch, "altered.exe"))
        # An altered program ends as a process that Wine did not start
        # ends, so this run is not tried again.
        self.assertEqual(self.wine(altered, "hello.txt", "/c", again_when_wine_failed=False), (1, ""))


def tearDownModule():
    _Builds.clean()


if __name__ == "__main__":
    unittest.main()
