"""The uninstall entry and the game's desktop shortcut, end to end."""
import hashlib
import json
import io
import os
import tempfile
import unittest
import zipfile
from pathlib import Path

from e2e.sandbox_case import (BUILD, CATALOGUE_ID, CATALOGUE_SHORTCUT, MINI_APP_ID,
                              SandboxCase)

ARGS = ["/miniappid=" + CATALOGUE_ID, "/startfrom=link"]
LINK_ARGS = "/miniappid=%s /startfrom=link" % CATALOGUE_ID
FOLDER = "C:\\Games\\Pennant\\"
LAUNCHER = FOLDER + "Pennant.exe"
REGISTRATION = "MiniAppMisc::UpdateRegInfo"
# Short, quick launches: the page signals at once.
QUICK = {"page": {"loadEndMs": 100, "signMs": 100}}


def icon_resource_sha():
    return hashlib.sha256((BUILD / "resources" / "icons" / "game134.ico").read_bytes()).hexdigest()


class ShortcutCase(SandboxCase):
    def run_world(self, launcher, args=ARGS):
        world = dict(QUICK, launcher=launcher)
        outcome = self.launched(world, args)
        self.assertEqual(0, outcome.result["exitCode"])
        return outcome

    def registry(self, outcome):
        return json.loads((outcome.out / "registry.json").read_text())

    def shortcut(self, outcome):
        return json.loads((outcome.out / "shortcut.json").read_text())


class FirstStartTest(ShortcutCase):
    def test_entry_shortcut_and_icon(self):
        outcome = self.run_world({})
        self.assertEqual({"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"},
                         self.registry(outcome))
        link = self.shortcut(outcome)
        self.assertTrue(link["path"].endswith("\\Desktop\\" + CATALOGUE_SHORTCUT), link["path"])
        self.assertEqual((LAUNCHER, LINK_ARGS, 0), (link["target"], link["arguments"],
                                                    link["iconIndex"]))
        self.assertEqual(9662, link["iconBytes"])
        self.assertEqual(icon_resource_sha(), link["iconSha256"])
        self.assertIn("miniappicon\\%s.ico" % CATALOGUE_ID, outcome.files)
        self.assertEqual(["will update reg info installPath:, curPath:" + FOLDER,
                          "will update reg info installExe:, CurExeName:Pennant.exe"],
                         outcome.messages(REGISTRATION))

    def test_chinese_folder_and_file_name_in_either_locale(self):
        # Where a Chinese user may keep it, the game's id only in its file name.
        folder = "C:\\游戏中心\\星河 跳跳 (测试版)\\"
        name = "星河跳跳_%s##1.exe" % CATALOGUE_ID
        # Core resources with an entry named in code page 936 (no UTF-8 flag),
        # as Chinese Windows' own tools write them.
        packed = io.BytesIO()
        with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(zipfile.ZipInfo("locales/"), b"")  # folders come from entries only
            archive.writestr("locales/XXXX.pak", b"a Chinese name")
        gbk = packed.getvalue().replace(b"XXXX.pak", "说明.pak".encode("gbk"))
        with tempfile.TemporaryDirectory() as work:
            resources = Path(work) / "CefResources.data"
            resources.write_bytes(gbk)
            for locale in ("zh-CN", "en-US"):
                with self.subTest(locale):
                    world = dict(QUICK, locale=locale, launcher={
                        "folder": folder, "fileName": name, "coreResources": str(resources)})
                    outcome = self.launch(world, out_name=locale)
                    self.assertEqual(0, outcome.status, outcome.stderr)
                    self.assertEqual((0, 1), (outcome.result["exitCode"],
                                              len(outcome.calls("Func_initCef"))))
                    self.assertEqual({"InstallLocation": folder, "MainEXE": name},
                                     self.registry(outcome))
                    link = self.shortcut(outcome)
                    self.assertTrue(link["path"].endswith(CATALOGUE_SHORTCUT), link["path"])
                    # Read from the link's item list: whole in either locale.
                    self.assertEqual(folder + name, link["target"])
                    if locale == "zh-CN":
                        # Code page 936 can say it all, also in the link's ANSI part.
                        self.assertEqual(folder + name, link["linkInfoPath"])
                        self.assertIn("cefresources\\locales\\说明.pak", outcome.files)
                    else:
                        self.assertIn("?", link["linkInfoPath"], "1252 cannot say it")
                        # The same bytes read in code page 1252.
                        self.assertIn("cefresources\\locales\\" + "说明".encode("gbk").decode("cp1252")
                                      + ".pak", outcome.files)

    def test_second_start_writes_nothing(self):
        outcome = self.run_world({"runs": 2})
        first, second = outcome.jsonl("runs.jsonl")
        self.assertEqual(2, len(outcome.messages(REGISTRATION)), "only the first start logs")
        self.assertEqual(first["desktop"], second["desktop"])
        icon = "miniappicon\\%s.ico" % CATALOGUE_ID
        self.assertEqual(first["files"][icon], second["files"][icon])

    def test_unknown_desktop_gets_no_shortcut(self):
        # The user's desktop folder names a drive that is not there: the
        # system knows no desktop, and the shortcut is not made elsewhere.
        world = dict(QUICK, rawRegistry=[{
            "key": "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"
                   "\\User Shell Folders",
            "name": "Desktop", "type": "sz", "value": "Q:\\no\\such\\desktop"}])
        outcome = self.launched(world, ARGS)
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual([], outcome.result["strayShortcuts"])
        self.assertIsNone(self.shortcut(outcome))
        self.assertEqual({"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"},
                         self.registry(outcome))

    def test_id_outside_the_catalogue_gets_no_shortcut(self):
        outcome = self.run_world({}, ["/miniappid=" + MINI_APP_ID])
        self.assertEqual(["%s there is no icon res , will not create lnk" % MINI_APP_ID],
                         outcome.messages("MiniAppMisc::CreateShortcut"))
        self.assertEqual([("ERROR", "MiniAppMisc")],
                         [l[:2] for l in outcome.log_lines if l[3] == "MiniAppMisc::CreateShortcut"])
        self.assertIsNone(self.shortcut(outcome))
        self.assertEqual({"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"},
                         self.registry(outcome))


class MovedLauncherTest(ShortcutCase):
    def test_moved_launcher_is_repointed(self):
        outcome = self.run_world({
            "registered": {"InstallLocation": "C:\\Old\\", "MainEXE": "Pennant.exe"},
            "shortcut": {"name": CATALOGUE_SHORTCUT, "target": "C:\\Old\\Pennant.exe",
                         "arguments": LINK_ARGS}})
        self.assertEqual(["will update reg info installPath:C:\\Old\\, curPath:" + FOLDER],
                         outcome.messages(REGISTRATION))
        self.assertEqual({"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"},
                         self.registry(outcome))
        self.assertEqual(LAUNCHER.lower(), self.shortcut(outcome)["target"].lower())
        self.assertEqual(LINK_ARGS, self.shortcut(outcome)["arguments"])

    def test_launcher_renamed_in_its_folder_is_registered_and_repointed(self):
        # The entry names the file the launcher had before it was renamed in place.
        outcome = self.run_world({
            "registered": {"InstallLocation": FOLDER, "MainEXE": "Pennant_old.exe"},
            "shortcut": {"name": CATALOGUE_SHORTCUT, "target": FOLDER + "Pennant_old.exe",
                         "arguments": LINK_ARGS}})
        self.assertEqual([("INFO", "will update reg info installExe:Pennant_old.exe, "
                                   "CurExeName:Pennant.exe")],
                         [(level, text) for level, _, _, function, text in outcome.log_lines
                          if function == REGISTRATION])
        self.assertEqual({"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"},
                         self.registry(outcome))
        # Changed: the shortcut that names the old file is made again for this one.
        self.assertEqual(LAUNCHER.lower(), self.shortcut(outcome)["target"].lower())
        self.assertEqual(LINK_ARGS, self.shortcut(outcome)["arguments"])

    def test_same_folder_in_other_case_counts_as_moved(self):
        outcome = self.run_world({"registered": {"InstallLocation": FOLDER.upper(),
                                                 "MainEXE": "Pennant.exe"}})
        self.assertEqual(["will update reg info installPath:%s, curPath:%s" % (FOLDER.upper(),
                                                                               FOLDER)],
                         outcome.messages(REGISTRATION))
        self.assertEqual(FOLDER, self.registry(outcome)["InstallLocation"])


class ExistingShortcutTest(ShortcutCase):
    UNCHANGED = {"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"}

    def test_deleted_shortcut_is_not_recreated(self):
        outcome = self.run_world({"registered": self.UNCHANGED})
        self.assertEqual([], outcome.messages(REGISTRATION))
        self.assertIsNone(self.shortcut(outcome))

    def test_missing_startfrom_is_appended(self):
        outcome = self.run_world({"registered": self.UNCHANGED,
                                  "shortcut": {"name": CATALOGUE_SHORTCUT, "target": LAUNCHER,
                                               "arguments": "/miniappid=" + CATALOGUE_ID}})
        self.assertEqual(LINK_ARGS, self.shortcut(outcome)["arguments"])
        self.assertEqual(LAUNCHER, self.shortcut(outcome)["target"])

    def test_shortcut_without_its_icon_gets_it(self):
        # Made while the icon could not be written (a disk that had filled).
        outcome = self.run_world({"registered": self.UNCHANGED,
                                  "shortcut": {"name": CATALOGUE_SHORTCUT, "target": LAUNCHER,
                                               "arguments": LINK_ARGS}})
        link = self.shortcut(outcome)
        self.assertEqual((LAUNCHER, LINK_ARGS), (link["target"], link["arguments"]))
        self.assertEqual(icon_resource_sha(), link["iconSha256"])
        self.assertEqual([], outcome.messages(REGISTRATION))

    def test_target_in_other_letter_case_is_this_launcher(self):
        # Paths compare without case: the shortcut is valid as it is and is not
        # rewritten (a moved launcher's shortcut would get the lower-case path).
        upper = LAUNCHER.upper()
        outcome = self.run_world({"registered": self.UNCHANGED,
                                  "shortcut": {"name": CATALOGUE_SHORTCUT, "target": upper,
                                               "arguments": LINK_ARGS}})
        link = self.shortcut(outcome)
        # As the link stores it (its item list names the folders as they are on disk).
        self.assertEqual((upper, LINK_ARGS), (link["linkInfoPath"], link["arguments"]))

    def test_foreign_shortcut_with_the_games_name(self):
        foreign = {"name": CATALOGUE_SHORTCUT, "target": "C:\\windows\\notepad.exe",
                   "arguments": "readme.txt"}
        # Registration unchanged: the check fails and nothing else happens.
        untouched = self.run_world({"registered": self.UNCHANGED, "shortcut": foreign})
        self.assertEqual(("C:\\windows\\notepad.exe", "readme.txt"),
                         (self.shortcut(untouched)["target"], self.shortcut(untouched)["arguments"]))
        # A first start: the same file keeps its target and gets the game's icon and arguments.
        taken = self.launch(dict(QUICK, launcher={"shortcut": foreign}), ARGS, out_name="taken")
        link = self.shortcut(taken)
        self.assertEqual(("C:\\windows\\notepad.exe", LINK_ARGS), (link["target"], link["arguments"]))
        self.assertEqual(icon_resource_sha(), link["iconSha256"])


class IconTest(ShortcutCase):
    def test_held_icon_file_is_replaced_through_a_temporary_file(self):
        outcome = self.run_world({"iconHeld": True})
        pending = json.loads((outcome.out / "pending-renames.json").read_text())
        # Pairs of source and target: a NatterRes temporary file onto the icon file.
        self.assertEqual(2, len(pending), pending)
        self.assertIn("\\Nat", pending[0])
        self.assertTrue(pending[1].endswith("miniappicon\\%s.ico" % CATALOGUE_ID), pending[1])
        self.assertIsNotNone(self.shortcut(outcome))


class NoRightsTest(ShortcutCase):
    def test_launch_goes_on_without_rights_to_the_uninstall_entries(self):
        outcome = self.run_world({"uninstallWritable": False})
        self.assertEqual({}, self.registry(outcome), "the read-only entry stays empty")
        self.assertEqual([("ERROR", "update reg installlocation info error! 5"),
                          ("ERROR", "update reg exename info error! 5")],
                         [(l[0], l[4]) for l in outcome.log_lines
                          if l[3] == REGISTRATION and l[0] == "ERROR"])
        # Counted as changed: the shortcut is made, and the launch clicks as ever.
        self.assertEqual(LINK_ARGS, self.shortcut(outcome)["arguments"])
        self.assertEqual(2, len(outcome.buttons))


if __name__ == "__main__":
    unittest.main()
