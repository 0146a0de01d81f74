"""A world's prefix copied from the template: what it may write is its own."""
import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sandbox"))
from runner import wine  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
