"""Parley's login as the launcher sees it: processes, folders, endpoints."""
import unittest

from e2e.sandbox_case import LAUNCH_ARGS, SandboxCase

LOGGED_IN = "bHaveLocalIP = 1"
PROBE = "skein::LoomCoreWebviewManager::isParleyLogin"


class LoginProbeTest(SandboxCase):
    def probe(self, world, name):
        # Not logged in leads to the login prompt; declining it ends the launch.
        world = dict(world, prompts=["cancel"])
        outcome = self.launch(world, LAUNCH_ARGS, out_name=name)
        self.assertEqual(0, outcome.status, outcome.stderr)
        return outcome

    def test_loopback_endpoint_means_logged_in_at_once(self):
        for table in ("ex", "table2"):
            with self.subTest(table):
                outcome = self.probe({"tcpTable": table}, table)
                self.assertEqual(["127.0.0.1", LOGGED_IN], outcome.messages(PROBE))
                self.assertEqual([], outcome.prompts)
                calls = [c["call"] for c in outcome.jsonl("iphlpapi.jsonl")]
                self.assertEqual({"ex": ["AllocateAndGetTcpExTableFromStack"],
                                  "table2": ["InternalGetTcpTable2"]}[table], calls)

    def test_library_planted_beside_the_launcher_is_never_loaded(self):
        # A file named iphlpapi.dll in the launcher's folder (a downloads
        # folder, say) would come first in the search order.
        outcome = self.probe({"launcher": {"plantedIphlpapi": True}}, "planted")
        self.assertEqual([], outcome.jsonl("planted.jsonl"), "the planted library was loaded")
        self.assertEqual(["127.0.0.1", LOGGED_IN], outcome.messages(PROBE),
                         "the system's library gives the world's table")
        self.assertEqual(["AllocateAndGetTcpExTableFromStack"],
                         [c["call"] for c in outcome.jsonl("iphlpapi.jsonl")])

    def test_failing_or_missing_table_means_not_logged_in(self):
        for table in ("exFails", "none"):
            with self.subTest(table):
                outcome = self.probe({"tcpTable": table}, table)
                self.assertEqual(["bHaveLocalIP = 0"], outcome.messages(PROBE))
                self.assertEqual(1, len(outcome.prompts))
                calls = [c["call"] for c in outcome.jsonl("iphlpapi.jsonl")]
                # The second export is never a fallback for a failing first one.
                self.assertEqual({"exFails": ["AllocateAndGetTcpExTableFromStack"],
                                  "none": []}[table], calls)

    def test_login_decided_by_the_rows_parley_owns(self):
        def row(local, owner="parley", state="listen", remote="0.0.0.0:0"):
            return {"local": local, "remote": remote, "state": state, "owner": owner}
        not_in = "bHaveLocalIP = 0"
        cases = [
            ("loopback", [row("127.0.0.1:5001")], ["127.0.0.1", LOGGED_IN]),
            ("any address", [row("0.0.0.0:5002")], ["0.0.0.0", LOGGED_IN]),
            ("LAN only", [row("192.168.7.20:5003", state="established",
                              remote="203.0.113.9:443")], ["192.168.7.20", not_in]),
            # Parley's rows in table order; the first that is local decides.
            ("first local row decides", [row("192.168.7.20:5004"), row("10.1.2.3:5005"),
                                         row("127.0.0.1:5006"), row("0.0.0.0:5007")],
             ["192.168.7.20", "10.1.2.3", "127.0.0.1", LOGGED_IN]),
            ("only the mini-app program's", [row("127.0.0.1:5008", owner="miniapp")], [not_in]),
            ("another program's loopback", [row("127.0.0.1:5009", owner="other"),
                                            row("172.16.0.4:5010")], ["172.16.0.4", not_in]),
            ("no rows", [], [not_in]),
            # Two main programs: the first's addresses, then the second's,
            # whatever the order of their rows in the table.
            ("a second Parley main process", [row("127.0.0.1:5011", owner="parley2"),
                                              row("10.4.4.4:5012")],
             ["10.4.4.4", "127.0.0.1", LOGGED_IN], 2),
        ]
        for name, rows, messages, *main_processes in cases:
            with self.subTest(name):
                world = {"tcpRows": rows}
                if main_processes:
                    world["parley"] = {"mainProcesses": main_processes[0]}
                outcome = self.probe(world, name.replace(" ", "-"))
                self.assertEqual(messages, outcome.messages(PROBE))
                self.assertEqual(0 if LOGGED_IN in messages else 1, len(outcome.prompts))

    def test_not_logged_in_yet(self):
        outcome = self.probe({"parley": {"loggedIn": False}}, "out")
        self.assertEqual(["bHaveLocalIP = 0"], outcome.messages(PROBE))

    def test_parley_from_another_folder_is_not_found(self):
        outcome = self.probe({"parley": {"runFrom": "C:\\Other\\Parley\\"}}, "other")
        self.assertEqual(["can not find parley.exe"], outcome.messages(PROBE))

    def test_parley_installed_with_trailing_backslash_is_found(self):
        # The uninstall entry's folder already ends in a backslash.
        outcome = self.probe({"parley": {"folder": "C:\\Parley\\"}}, "slash")
        self.assertEqual(["127.0.0.1", LOGGED_IN], outcome.messages(PROBE))

    def test_without_the_mini_app_program_no_address_is_examined(self):
        outcome = self.probe({"parley": {"miniAppProcess": False}}, "noapp")
        self.assertEqual(["can not find parleyapp.exe"], outcome.messages(PROBE))
        self.assertEqual([], outcome.jsonl("iphlpapi.jsonl"))


class StartParleyTest(SandboxCase):
    def test_directly_when_explorer_is_missing(self):
        world = {"explorer": False, "parley": {"running": False, "loggedIn": True},
                 "prompts": ["ok"]}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertIn("explorer.exe not exist exepath:C:\\windows\\explorer.exe",
                      outcome.messages("skein::LoomCoreWebviewManager::waitParleyLogin"))
        parley = [s for s in outcome.started if s["program"] == "parley.exe"]
        # Through the shell, asked to show itself normally (SW_SHOWNORMAL, 1).
        self.assertEqual([("launcher", "", 1)],
                         [(s["via"], s["arguments"], s["show"]) for s in parley])
        self.assertEqual(2, len(outcome.buttons), "logged in at the first poll, then the click")

    def test_parley_that_cannot_start(self):
        world = {"explorer": False, "parley": {"running": False, "startable": False},
                 "prompts": ["ok", "ok"]}
        outcome = self.launched(world, LAUNCH_ARGS)
        self.assertIn("launch parley failed",
                      outcome.messages("skein::LoomCoreWebviewManager::waitParleyLogin"))
        self.assertEqual([], outcome.started)


if __name__ == "__main__":
    unittest.main()
