"""The browser core end to end: its files, its resources, its bridge."""
import json
import os
import tempfile
import time
import unittest
import zipfile

from e2e.sandbox_case import AT_ONCE_MS, EXIT_DELAY_MS, LAUNCH_ARGS, SandboxCase

CORE_FILES = ["LoomBridge.dll", "d3dcompiler_47.dll", "libEGL.dll", "libGLESv2.dll",
              "loomcore.dll", "icudtl.dat", "natives_blob.bin", "snapshot_blob.bin",
              "parleyweb.exe", "CefResources.data"]
INIT_FAILED = "LoomCoreWebviewManager::Initialize failed"


class CoreFilesTest(SandboxCase):
    def test_missing_files_are_copied_from_parley_and_none_replaced(self):
        # The launcher's own files are older than Parley's: kept all the same.
        # With all of them, its resources too, as an earlier launch extracted them.
        for kept in (["icudtl.dat", "loomcore.dll"], CORE_FILES):
            with self.subTest(kept=len(kept)):
                extracted = kept == CORE_FILES
                outcome = self.launch({"launcher": {"browserCore": kept,
                                                    "resourcesExtracted": extracted}},
                                      LAUNCH_ARGS, out_name=f"kept{len(kept)}")
                self.assertEqual(0, outcome.status, outcome.stderr)
                core = json.loads((outcome.out / "coreFiles.json").read_text())
                for name in CORE_FILES:
                    # Size, time and digest: the launcher's own, or Parley's copy.
                    expected = core["launcherBefore"][name] or core["parley"][name]
                    self.assertIsNotNone(expected, name)
                    self.assertEqual(expected, core["launcherAfter"][name], name)
                self.assertNotEqual(core["parley"]["icudtl.dat"], core["launcherAfter"]["icudtl.dat"])
                self.assertEqual(1, len(outcome.calls("Func_initCef")))
                resources = {k: v for k, v in outcome.jsonl("runs.jsonl")[0]["files"].items()
                             if k.startswith("cefresources\\")}
                self.assertEqual(17, len(resources))
                # Extracted by this launch with the archive's date, or left as they were.
                stamp = (2024, 3, 1, 12, 0, 0) if extracted else (2024, 5, 17, 10, 20, 30)
                stamp_ms = int(time.mktime((*stamp, 0, 0, -1)) * 1000)
                self.assertEqual({stamp_ms}, {mtime for _, mtime in resources.values()})

    def test_fourth_name_missing_everywhere_stops_the_copy(self):
        missing = [n for n in CORE_FILES if n != "libGLESv2.dll"]
        outcome = self.launched({"parley": {"browserCore": missing}}, LAUNCH_ARGS)
        self.assertEqual(["copySkeinComponent failed!"],
                         outcome.messages("skein::LoomCoreWebviewManager::Initialize"))
        self.assertEqual([INIT_FAILED], outcome.messages("InitInstance"))
        self.assertEqual(sorted(["Pennant.exe", "LoomBridge.dll", "d3dcompiler_47.dll",
                                 "libEGL.dll"]), sorted(outcome.files))
        self.assertEqual([], outcome.browser)
        self.assertExitDelay(outcome, outcome.logged_at(INIT_FAILED), "the copy failed")

    def test_resources_extracted_with_their_dates_and_never_again(self):
        outcome = self.launched({"launcher": {"runs": 2}}, LAUNCH_ARGS)
        first, second = outcome.jsonl("runs.jsonl")
        resources = {k: v for k, v in first["files"].items() if k.startswith("cefresources\\")}
        self.assertEqual(17, len(resources))
        self.assertIn("cefresources\\locales\\zh-CN.pak", resources)
        # The archive's date, 2024-05-17 10:20:30, read as local time.
        stamp = int(time.mktime((2024, 5, 17, 10, 20, 30, 0, 0, -1)) * 1000)
        for name, (_, mtime) in resources.items():
            self.assertEqual(stamp, mtime, name)
        self.assertEqual(first["files"], second["files"], "the second launch writes nothing")

    def test_a_launcher_killed_while_extracting_leaves_nothing_behind(self):
        # 48 MiB that cannot be packed: the extraction takes long enough to be
        # caught in the middle, once its first file is staged.
        sizes = {f"data/part{n:02}.bin": 1 << 20 for n in range(48)}
        with tempfile.TemporaryDirectory() as work:
            archive = os.path.join(work, "CefResources.data")
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as packed:
                packed.writestr("data/", b"")
                for name, size in sizes.items():
                    packed.writestr(name, os.urandom(size))
            outcome = self.launched({"launcher": {
                "runs": 2, "coreResources": archive,
                "killFirstRunWhen": "cefresources.~pnz*\\tree\\data\\part*"}}, LAUNCH_ARGS)
        first, second = outcome.jsonl("runs.jsonl")
        self.assertTrue(first["killed"])
        left = [name for name in first["files"] if ".~pnz" in name]
        self.assertTrue(left, "the killed launcher left its staging folder")
        self.assertFalse([n for n in first["files"] if n.startswith("cefresources\\")])

        self.assertFalse(second["killed"])
        self.assertEqual([], [name for name in second["files"] if ".~pnz" in name])
        extracted = {name.replace("\\", "/")[len("cefresources/"):]: size
                     for name, (size, _) in second["files"].items()
                     if name.startswith("cefresources\\")}
        self.assertEqual(sizes, extracted)
        self.assertEqual(1, len(outcome.calls("Func_initCef")), "the second launch went on")


class BridgeTest(SandboxCase):
    def test_bridge_version_must_be_26(self):
        for version in (25, 27):
            with self.subTest(version=version):
                outcome = self.launch({"page": {"bridgeVersion": version}}, LAUNCH_ARGS,
                                      out_name=f"v{version}")
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual([INIT_FAILED], outcome.messages("InitInstance"))
                self.assertEqual([], outcome.messages("skein::LoomCoreWebviewManager::Initialize"))
                self.assertEqual([], outcome.calls("Func_initCef"))
                self.assertEqual([], outcome.calls("Func_uninitCef"))
                self.assertEqual([(0, "link", 0), (1, "LoomInitFailed", 0)], outcome.report_events)

    def test_failing_init_stops_the_launch(self):
        outcome = self.launched({"page": {"initFails": True}}, LAUNCH_ARGS)
        self.assertEqual([INIT_FAILED], outcome.messages("InitInstance"))
        self.assertEqual(1, len(outcome.calls("Func_initCef")))
        self.assertEqual([], outcome.calls("Func_createBrowser"))
        self.assertEqual([], outcome.calls("Func_uninitCef"), "no uninit after a failed init")

    def test_no_browser_ends_the_launch(self):
        outcome = self.launched({"page": {"createBrowserFails": True}}, LAUNCH_ARGS)
        self.assertEqual(["InitializeShellWindow browser_base_ == nullptr func_create_browser failed"],
                         outcome.messages("skein::ShellWindowDelegateView::InitializeShellWindow"))
        self.assertEqual(1, len(outcome.calls("Func_uninitCef")), "the started core is stopped")
        # Stopped as soon as the browser failed, then the exit delay.
        failed = outcome.logged_at("InitializeShellWindow browser_base_ == nullptr")
        stopped = outcome.calls("Func_uninitCef")[0]["atMs"]
        self.assertLess(stopped - failed, AT_ONCE_MS, "the core stopped at once")
        self.assertExitDelay(outcome, stopped, "the core stopped")


if __name__ == "__main__":
    unittest.main()
