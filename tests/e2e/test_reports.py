"""Usage reports end to end, decoded from what the report library received."""
import unittest

from e2e.sandbox_case import CATALOGUE_ID, LAUNCH_ARGS, MINI_APP_ID, SandboxCase

QUICK = {"page": {"loadEndMs": 100, "signMs": 100}}
# The launcher's built-in suite version, and a suite's that differs from it, so
# that a value read and a value ignored tell apart (likewise the supply id).
SUITE_PACKED = (13 << 48) | (5 << 32) | (20399 << 16) | 201
OTHER_SUITE = {"displayVersion": "13.6.20514.318", "versionString": "13.6.20514.318",
               "supplyId": 20261}
OTHER_SUITE_PACKED = (13 << 48) | (6 << 32) | (20514 << 16) | 318


def with_suite(world, **suite):
    world = dict(world)
    world["hostSuite"] = suite
    return world


class LaunchReportsTest(SandboxCase):
    def test_entry_and_click_reports(self):
        outcome = self.launched(with_suite(QUICK, **OTHER_SUITE),
                                ["/miniappid=" + CATALOGUE_ID, "/startfrom=link"])
        reports = outcome.jsonl("reports.jsonl")
        self.assertEqual([(0, "link", 0), (2, "link", 0)], outcome.report_events)
        for report in reports:
            self.assertEqual((6972, "report.wardex.example", 36688),
                             (report["reportId"], report["host"], report["port"]))
            self.assertEqual({"magic": 55388, "version": 1, "reportId": 6972, "reserved1": 0,
                              "reserved2": 0, "reserved3": 0}, report["header"])
            self.assertEqual(126 * 2, len(report["commonHex"]))
            event = report["event"]
            self.assertEqual((CATALOGUE_ID, 1001, "9.7.3.28946", "13.6.20514.318"),
                             (event["miniAppId"], event["clientVersion"], event["parleyVersion"],
                              event["wardexVersion"]))
        # The suite's common library: the report library is checked by its full
        # path before anything else; buffers of the sizes the calls name (260
        # characters, 33 bytes); each configuration object destroyed before the
        # next is made.
        suite_calls = outcome.jsonl("wdcommon.jsonl")
        self.assertEqual(("WdSafeCheckPe", "C:\\Program Files\\Wardex\\rq.dll"),
                         (suite_calls[0]["call"], suite_calls[0].get("path")))
        self.assertEqual({("WdGetWardexVersionString", 260), ("WdGetImMacID3A", 33)},
                         {(c["call"], c.get("chars", c.get("size"))) for c in suite_calls
                          if "chars" in c or "size" in c})
        configs = [c["call"] for c in suite_calls if c["call"].endswith("CommonConfig")]
        self.assertTrue(configs)
        self.assertEqual(["WdCreateCommonConfig", "WdDestroyCommonConfig"] * (len(configs) // 2),
                         configs)
        # The header as the library reads it in memory, from the format's table:
        # 55388, 1 and 6972 little-endian, then ten zero bytes (the fill is not set).
        raw = outcome.jsonl("reports.raw.jsonl")
        self.assertEqual(["5cd80000" "0100" "3c1b" "00000000" "00000000" "0000"] * 2,
                         [line["header"] for line in raw if "header" in line])
        common = [r["common"] for r in reports]
        self.assertEqual(32, len(common[0]["guid"]))
        self.assertEqual((1001, 3, 0, "0123456789abcdef0123456789abcdef"),
                         (common[0]["clientVersion"], common[0]["productId"],
                          common[0]["supplyId"], common[0]["macId"]))
        self.assertEqual((10, 0), (common[0]["osMajor"], common[0]["osMinor"]))
        # Read from the view that the 32-bit program reads on 64-bit Windows, the
        # only one where the world put it.
        self.assertEqual((9 << 48) | (11 << 32) | (19041 << 16) | 3636, common[0]["ieVersion"])
        stable = ("guid", "osMajor", "osBuild", "ieVersion", "languageId", "processorArchitecture")
        self.assertEqual([{k: c[k] for k in stable} for c in common[:1]] * len(common),
                         [{k: c[k] for k in stable} for c in common])
        self.assertGreater(common[0]["memoryUsage"], 0)
        self.assertNotEqual(common[0]["memoryUsage"], common[-1]["memoryUsage"],
                            "refreshed before each report; the browser core came in between")
        # Init(1) once, before the first report. Two references are taken and
        # one given back: the final release, which ends the library, never
        # comes in this program.
        self.assertEqual([1], [line["init"] for line in raw if "init" in line])
        self.assertIn("init", raw[0])
        self.assertEqual([], [line for line in raw if "uninit" in line or "unloaded" in line])

    def test_two_render_windows_two_click_reports(self):
        world = {"page": {"loadEndMs": 100, "signMs": 100, "renderWindows": 2}}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual([0, 2, 2], [kind for kind, _, _ in outcome.report_events])

    def test_login_declined_with_escape(self):
        # The other result codes are checked where their launches are: the
        # empty id, Windows XP, the install and upgrade prompts, the bridge's
        # version and the load error.
        world = {"parley": {"running": False, "loggedIn": False}, "prompts": ["escape"]}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual([(0, "link", 0), (5, "link", 0), (1, "parleyNotLogin", 0)],
                         outcome.report_events)

    def test_login_accepted_then_click(self):
        world = dict(QUICK, parley={"running": False, "loggedIn": True}, prompts=["ok"])
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual([(0, "link", 0), (5, "link", 1), (2, "link", 1)], outcome.report_events)


class LibraryReportsTest(SandboxCase):
    def test_no_report_without_a_usable_library(self):
        for name, suite in (("none", {"reportLibrary": "none"}),
                            ("rejected", {"reportLibrary": "rejected"}),
                            ("no common library", {"commonLibrary": "none"}),
                            ("lacks an export", {"reportLibrary": "lacksExport"}),
                            ("no client", {"reportClientFails": True}),
                            ("commit fails", {"reportCommitFails": True})):
            with self.subTest(name):
                outcome = self.launch(with_suite(QUICK, **suite), LAUNCH_ARGS,
                                      out_name=name.replace(" ", "-"))
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual([], outcome.jsonl("reports.jsonl"))
                self.assertEqual(4, len(outcome.buttons) + 2, "the launch itself goes on")

    def test_library_beside_the_launcher(self):
        world = with_suite(QUICK, reportLibrary="launcher", **dict(OTHER_SUITE, supplyId=7))
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(["datareport initialize failed"],
                         outcome.messages("DataReporter::Initialize"))
        common = outcome.jsonl("reports.jsonl")[0]["common"]
        # Initialised only by the second, full initialisation: the suite's values.
        self.assertEqual((OTHER_SUITE_PACKED, 7), (common["clientVersion"], common["supplyId"]))

    def test_suite_folder_unknown_never_loads_from_the_current_folder(self):
        # The launcher runs with its own folder as the current one; with the
        # suite's folder unknown, the first initialisation would name a bare
        # "rq.dll" there. It is refused; the default search finds it instead.
        world = {"page": QUICK["page"],
                 "hostSuite": {"installed": False, "logLibrary": "launcher",
                               "commonLibrary": "launcher", "reportLibrary": "launcher"}}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(["datareport initialize failed"],
                         outcome.messages("DataReporter::Initialize"))
        self.assertEqual([0, 2], [r["event"]["kind"] for r in outcome.jsonl("reports.jsonl")])

    def test_suite_version_unknown(self):
        world = with_suite(QUICK, reportLibrary="launcher", versionString=None)
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertEqual(SUITE_PACKED, outcome.jsonl("reports.jsonl")[0]["common"]["clientVersion"])

    def test_logged_on_account(self):
        # The records hold text as stored: the launcher reads a leading number.
        cases = (("quick", {"natterQuickLogin": "12345"}, 12345),
                 ("full", {"natterQuickLogin": "0", "natterLogin": "777"}, 777),
                 ("spaces, sign and letters", {"natterQuickLogin": "  -42abc"}, -42),
                 ("letters first", {"natterQuickLogin": "x9", "natterLogin": " +31 "}, 31))
        for name, suite, account in cases:
            with self.subTest(name):
                outcome = self.launched(with_suite(QUICK, **suite), LAUNCH_ARGS, out_name=name)
                self.assertEqual(account,
                                 outcome.jsonl("reports.jsonl")[0]["common"]["logonedNatter"])


def bitmap_without(report_id, count_bytes=1000):
    bits = bytearray(b"\xff" * count_bytes)
    offset = report_id - 5000
    bits[offset // 8] &= ~(1 << (offset % 8)) & 0xff
    return bits.hex()


class SwitchesTest(SandboxCase):
    def test_switches_decide(self):
        off = bitmap_without(6972)
        cases = [
            ("suite switches off", {"reportCount": 8000, "reportSwitches": off}, False),
            ("ten bits", {"reportCount": 10, "reportSwitches": "ffff"}, False),
            ("suite switches on", {"reportCount": 8000, "reportSwitches": "ff" * 1000}, True),
            ("debug mode ignores them", {"debugMode": True, "reportCount": 8000,
                                         "reportSwitches": off}, True),
            ("shared switches off", {"sharedSwitches": off}, False),
            ("shared switches on", {"sharedSwitches": "ff" * 300}, True),
            ("shared bitmap too short", {"sharedSwitches": "ff" * 10}, False),
            # Another process's count, far past the bitmap it published: only
            # the bytes that are there count.
            ("shared count past the bitmap", {"sharedSwitches": "ff" * 300,
                                              "sharedSwitchCount": 100_000_000}, True),
            ("shared count past a short bitmap", {"sharedSwitches": "ff" * 10,
                                                  "sharedSwitchCount": 100_000_000}, False),
            # The reports' id is bit 1972 of the suite's bitmap, in its 247th
            # byte: a count of 1973 bits is read as ceil(1973 / 8) = 247 bytes.
            ("the count's last bit", {"reportCount": 1973, "reportSwitches": "ff" * 247}, True),
        ]
        for name, suite, sent in cases:
            with self.subTest(name):
                outcome = self.launch(with_suite(QUICK, **suite), LAUNCH_ARGS,
                                      out_name=name.replace(" ", "-"))
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual(0, outcome.result["exitCode"])
                self.assertEqual(sent, len(outcome.jsonl("reports.jsonl")) > 0)

    def test_suite_count_bounded_by_what_an_offset_can_test(self):
        # 2^32 - 16 bits would be half a gigabyte of bitmap; an offset of 16
        # bits never looks past 8192 bytes.
        outcome = self.launch(with_suite(QUICK, reportCount=0xFFFFFFF0, reportSwitches="ff" * 1000),
                              LAUNCH_ARGS)
        self.assertEqual(0, outcome.status, outcome.stderr)
        asked = [c["bytes"] for c in outcome.jsonl("wdcommon.jsonl")
                 if c["call"] == "ReadValue" and c["name"] == "WdCfgRPTSwitches"]
        self.assertEqual([8192], asked)
        self.assertTrue(outcome.jsonl("reports.jsonl"))


if __name__ == "__main__":
    unittest.main()
