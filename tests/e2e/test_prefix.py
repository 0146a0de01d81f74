"""A world's prefix copied from the template: what it may write is its own,
and the registry it is given reads as Wine's regedit would have imported it."""
import os
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sandbox"))
from runner import wine, wine_registry  # noqa: E402
from e2e.sandbox_case import LAUNCH_ARGS, SandboxCase  # noqa: E402

WRAPPER = Path(__file__).resolve().parent / "fixtures" / "refusing_wine_start"


class PrefixCopyTest(unittest.TestCase):
    def test_a_world_never_writes_into_the_template(self):
        with tempfile.TemporaryDirectory(prefix="pennant-prefix-") as root:
            template, world = Path(root, "template"), Path(root, "world")
            files = {"system.reg": "registry", "drive_c/windows/win.ini": "settings",
                     "drive_c/windows/system32/kernel32.dll": "library",
                     "drive_c/windows/winsxs/x86_a/msxml3.dll": "library",
                     "drive_c/users/me/Desktop/a.lnk": "link", "drive_c/Games/Pennant.exe": "exe",
                     "wineserver-lock": "left over"}
            for name, text in files.items():
                Path(template, name).parent.mkdir(parents=True, exist_ok=True)
                Path(template, name).write_text(text)
            os.symlink("../drive_c", Path(template, "dosdevices-c"))
            wine.copy_prefix(template, world)

            self.assertFalse(Path(world, "wineserver-lock").exists())
            self.assertEqual("../drive_c", os.readlink(Path(world, "dosdevices-c")))
            shared = {name for name in files if Path(world, name).exists()
                      and Path(world, name).stat().st_ino == Path(template, name).stat().st_ino}
            self.assertEqual({"drive_c/windows/system32/kernel32.dll",
                              "drive_c/windows/winsxs/x86_a/msxml3.dll"}, shared)
            # Written in place, as Wine and the launcher write: the template keeps its text.
            for name in set(files) - shared - {"wineserver-lock"}:
                Path(world, name).write_text("changed by the world")
                self.assertEqual(files[name], Path(template, name).read_text(), name)


# Values a world may hold, each also written out by hand in regedit's own
# format below: the two must read back the same.
CHECK_KEY = "Software\\PennantRegistryCheck"
VALUES = [
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY + "\\A [bracket", "Quote\"and\\slash",
     "sz", 'C:\\Games\\"Pennant"\\'),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY + "\\名前", "", "sz", "小游戏 (Parley)\tend"),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Beyond16", "sz", "a\U0001F600b"),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Empty", "sz", ""),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Control", "sz", "\x01\x1bx\x7f"),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Zero", "dword", 0),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Full", "dword", 0xFFFFFFFF),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "NoBytes", "binary", ""),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Bytes", "binary", "00FF41"),
    ("HKEY_LOCAL_MACHINE\\" + CHECK_KEY, "Full", "dword", 7),  # the later one holds
    ("HKEY_CURRENT_USER\\" + CHECK_KEY, "Version", "dword", 0x63010000),
]
REGEDIT_FILE = "\r\n".join([
    "Windows Registry Editor Version 5.00", "",
    "[HKEY_LOCAL_MACHINE\\" + CHECK_KEY + "\\A [bracket]",
    '"Quote\\"and\\\\slash"="C:\\\\Games\\\\\\"Pennant\\"\\\\"', "",
    "[HKEY_LOCAL_MACHINE\\" + CHECK_KEY + "\\名前]", '@="小游戏 (Parley)\tend"', "",
    "[HKEY_LOCAL_MACHINE\\" + CHECK_KEY + "]", '"Beyond16"="a\U0001F600b"', '"Empty"=""',
    '"Control"="\x01\x1bx\x7f"', '"Zero"=dword:00000000', '"Full"=dword:00000007',
    '"NoBytes"=hex:', '"Bytes"=hex:00,ff,41', "",
    "[HKEY_CURRENT_USER\\" + CHECK_KEY + "]", '"Version"=dword:63010000', "", ""])


class RegistryWriteTest(unittest.TestCase):
    def exported(self, root, name, write):
        prefix = Path(root, name)
        wine.copy_prefix(os.environ["PENNANT_SANDBOX_TEMPLATE"], prefix)
        box = wine.Wine(prefix, Path(root, name + "-home"), Path(root, name + "-tmp"),
                        Path(root, name + ".log"))
        write(box)
        exports = []
        for hive in ("HKLM", "HKCU"):
            target = Path(root, f"{name}-{hive}.reg")
            self.assertEqual(0, box.run(["wine", "reg", "export", hive + "\\" + CHECK_KEY,
                                         str(target), "/y"]), Path(root, name + ".log").read_text())
            exports.append(target.read_bytes().decode("utf-16"))
        box.stop_server()
        return exports

    def test_values_read_back_as_regedit_imports_them(self):
        with tempfile.TemporaryDirectory(prefix="pennant-registry-") as root:
            reference = Path(root, "reference.reg")
            reference.write_bytes(b"\xff\xfe" + REGEDIT_FILE.encode("utf-16-le", "surrogatepass"))
            imported = self.exported(root, "regedit", lambda box: self.assertEqual(
                0, box.run(["wine", "regedit", "/S", str(reference)])))
            written = self.exported(root, "written", lambda box: wine_registry.add_values(
                box.prefix, VALUES))
            self.assertIn('"Bytes"=hex:00,ff,41', imported[0])
            self.assertEqual(imported, written)




class TemplateTest(unittest.TestCase):
    """A prefix that wineboot leaves without a part every world needs (seen:
    a win64 prefix without its 32-bit system folder) is made again once, and
    otherwise refused with what it lacks."""

    def boots(self, complete_from):
        """make_template with a wineboot that leaves the prefix whole from its
        complete_from-th boot on: the boots it took, or the error."""
        booted = []

        def run(box, args, timeout=120, extra_env=None):
            if args[0] == "wineboot":
                booted.append(1)
                windows = box.prefix / "drive_c" / "windows"
                for folder in ("system32",) + (("syswow64",) if len(booted) >= complete_from
                                               else ()):
                    (windows / folder).mkdir(parents=True, exist_ok=True)
                    (windows / folder / "kernel32.dll").write_bytes(b"MZ")
                (box.prefix / "system.reg").write_text("")
            return 0

        with tempfile.TemporaryDirectory(prefix="pennant-template-") as root, \
                mock.patch.object(wine.Wine, "run", run), \
                mock.patch.object(wine.shutil, "copyfile"):
            try:
                wine.make_template(Path(root) / "t", Path(root) / "w", wine32=Path(root) / "w32")
            except wine.TemplateIncomplete as error:
                return str(error)
        return len(booted)

    def test_an_incomplete_prefix_is_made_again_once(self):
        self.assertEqual(1, self.boots(1))
        self.assertEqual(2, self.boots(2))
        error = self.boots(3)
        self.assertIn("syswow64", error)
        self.assertIn("2 times", error)


class HelperStartTest(SandboxCase):
    """Wine refusing to start the world's helper (seen under load: "failed to
    map the shared user data", before the helper ran) is tried again."""

    def test_a_refused_start_is_tried_again(self):
        for refused, runs in ((1, True), (3, False)):
            with self.subTest(refused=refused):
                outcome = self.launch(None, LAUNCH_ARGS, out_name=f"refused-{refused}",
                                      runner_env={"PENNANT_SANDBOX_START_WRAPPER": str(WRAPPER),
                                                  "PENNANT_SANDBOX_REFUSED_HELPER_STARTS": str(refused)})
                refusals = outcome.jsonl("helper-start-refusals.jsonl")
                self.assertEqual(list(range(1, refused + 1)), [r["attempt"] for r in refusals])
                self.assertTrue(all("c0000018" in r["wineError"] for r in refusals), refusals)
                if runs:
                    self.assertEqual(0, outcome.status, outcome.stderr)
                    self.assertEqual(0, outcome.result["exitCode"])
                    self.assertTrue(outcome.log_lines, "the launcher ran")
                else:
                    self.assertNotEqual(0, outcome.status)
                    self.assertIn("Wine could not start the world's helper, 3 times", outcome.stderr)

    def test_a_refused_start_of_a_later_run_is_tried_again(self):
        # The first run's start is on record: it says nothing of the second's.
        outcome = self.launch({"launcher": {"runs": 2}}, LAUNCH_ARGS, runner_env={
            "PENNANT_SANDBOX_START_WRAPPER": str(WRAPPER),
            "PENNANT_SANDBOX_REFUSED_HELPER_STARTS": "1", "PENNANT_SANDBOX_REFUSE_FROM_START": "2"})
        self.assertEqual(0, outcome.status, outcome.stderr)
        self.assertEqual([1], [r["attempt"] for r in outcome.jsonl("helper-start-refusals.jsonl")])
        self.assertEqual([0, 0], [r["exitCode"] for r in outcome.jsonl("runs.jsonl")])

