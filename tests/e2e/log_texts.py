"""Every line the launcher may write to its log: by function, its source file,
and for each text its level. A text is a format as the launcher hands it to
the log library: %d, %I64d and %p stand for numbers, %s for any text. None
stands for a line whose text is data (a command line, a URL, a console text)."""
import re

DATA = None

# (source file, function): [(level, text), ...]
LOG_TEXTS = {
    ("Pennant", "wWinMain"): [
        ("TRACE", "process already exist"),
        ("TRACE", "ParseCmdLine failed"),
    ],
    ("Pennant", "InitInstance"): [
        ("TRACE", "hWnd is null"),
        ("TRACE", "windows version before vista"),
        ("TRACE", "LoomCoreWebviewManager::Initialize failed"),
    ],
    ("Pennant", "WndProc"): [
        ("TRACE", "ontimer quit"),
        ("TRACE", "LaunchParleyFailed retry time:%d"),
        ("TRACE", "check parley login retry time:%d"),
        ("TRACE", "LoomCoreWebviewManager::Initialize failed"),
        ("TRACE", "WM_CLICKMINIAPP_TRIGGER g_pSkeinDelegateView is NULL will quit app"),
    ],
    ("MiniAppMisc", "MiniAppMisc::ParseCmdLine"): [("TRACE", DATA)],
    ("MiniAppMisc", "MiniAppMisc::GetParleyInfo"): [
        ("TRACE", "get parley installLocation from reg failed"),
        ("TRACE", "get parley DisplayVersion from reg failed"),
    ],
    ("MiniAppMisc", "MiniAppMisc::GetWardexInfo"): [
        ("TRACE", "wardex uninstall string is empty"),
        ("TRACE", "wardex DisplayVersion string is empty"),
    ],
    ("MiniAppMisc", "MiniAppMisc::isXP"): [("TRACE", "GetVersionEx Failed!")],
    ("MiniAppMisc", "MiniAppMisc::UpdateRegInfo"): [
        ("INFO", "will update reg info installPath:%s, curPath:%s"),
        ("ERROR", "update reg installlocation info error! %d"),
        ("INFO", "will update reg info installExe:%s, CurExeName:%s"),
        ("ERROR", "update reg exename info error! %d"),
    ],
    ("MiniAppMisc", "MiniAppMisc::CreateShortcut"): [
        ("ERROR", "%s there is no icon res , will not create lnk"),
    ],
    ("loomcore_webview_manager", "skein::LoomCoreWebviewManager::Initialize"): [
        ("TRACE", "copySkeinComponent failed!"),
        ("TRACE", "load loombridge dll failed!"),
    ],
    ("loomcore_webview_manager", "skein::LoomCoreWebviewManager::OnConsoleMessage"): [
        ("TRACE", DATA),
    ],
    ("loomcore_webview_manager", "skein::LoomCoreWebviewManager::isParleyLogin"): [
        ("TRACE", "can not find parley.exe"),
        ("TRACE", "can not find parleyapp.exe"),
        ("TRACE", "%d.%d.%d.%d"),
        ("TRACE", "bHaveLocalIP = %d"),
    ],
    ("loomcore_webview_manager", "skein::LoomCoreWebviewManager::waitParleyLogin"): [
        ("TRACE", "explorer.exe not exist exepath:%s"),
        ("TRACE", "launch parley failed"),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::InitializeShellWindow"): [
        ("TRACE", "InitializeShellWindow m_parentWnd == nullptr"),
        ("TRACE", "InitializeShellWindow browser_base_ == nullptr func_create_browser failed"),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::OnAfterCreated"): [
        ("TRACE", "will call async load url"),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::LoadUrl"): [("TRACE", DATA)],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::OnBeforePopup"): [
        ("TRACE", DATA),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::OnLoadStart"): [
        ("TRACE", DATA),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::OnLoadEnd"): [("TRACE", DATA)],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::OnLoadError"): [
        ("TRACE", "url=%s, errorcode=%d"),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::QuitApp"): [
        ("TRACE", "quit app"),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::SetSignUpdateComplete"): [
        ("TRACE", "SetSignUpdateComplete"),
    ],
    ("shell_window_delegate_view", "skein::ShellWindowDelegateView::TriggerClickMiniApp"): [
        ("TRACE", "TriggerClickMiniApp m_bIsClick=%d m_bisLoadEnd=%d"),
        # Without a browser window there is nothing to click (the desktop's
        # windows are never walked instead).
        ("TRACE", "no browser window, nothing to click"),
    ],
    ("shell_window_delegate_view", "skein::ClickParleyAppButton"): [
        ("TRACE", "Found Chrome_WidgetWin_0 and send click msg"),
    ],
    ("DataReporter", "DataReporter::Initialize"): [("TRACE", "datareport initialize failed")],
    ("DataReporter", "DataReporter::ReportOnEntry"): [
        ("TRACE", "start report"),
        ("INFO", "ReportOnEntry startfrom=%s"),
    ],
    ("WdReportMgr", "WdReportMgr::CReportManager::SetProductVersion"): [
        ("TRACE", "SetProductVersion, ProductID=%d, ClientVersion=%I64d"),
    ],
    ("WdReportMgr", "WdReportMgr::CReportManager::InitCommonData"): [
        ("TRACE", "InitCommonData, LogonedNatter=%I64d"),
        ("TRACE", "InitCommonData, Guid=%s,ProductID=%d, ClientVersion=%I64d"),
    ],
    ("WdReportMgr", "WdReportMgr::CReportManager::FillSysInfo"): [
        ("TRACE", "Failed to call RtlGetVersion(), err=%d, RtlGetVersion=%p"),
        ("TRACE", "Windows version: %d.%d.%d (sp %d)"),
    ],
    ("WdCommon", "GetFunc"): [
        ("TRACE", "Load WdCommon.dll failed, path=%s"),
        ("TRACE", 'Get function "%s" address failed.'),
    ],
}

_FIELDS = {"%d": r"-?\d+", "%I64d": r"-?\d+", "%p": r"(0x)?[0-9A-Fa-f]+", "%s": r".*"}


def _pattern(text):
    if text is DATA:
        return re.compile(r".*", re.DOTALL)
    parts = re.split(r"(%I64d|%d|%p|%s)", text)
    return re.compile("".join(_FIELDS.get(part, re.escape(part)) for part in parts), re.DOTALL)


_PATTERNS = {key: [(level, text, _pattern(text)) for level, text in lines]
             for key, lines in LOG_TEXTS.items()}


def specified(line):
    """The (level, text) the line was written as, or None when it is none of
    its function's lines (or the file, the function or the level differ)."""
    level, source, _, function, message = line
    for expected_level, text, pattern in _PATTERNS.get((source, function), []):
        if expected_level == level and pattern.fullmatch(message):
            return expected_level, text
    return None


def unspecified(log_lines):
    """The lines that match no line of the table, as (level, file, function, text)."""
    return [(level, source, function, message)
            for line in log_lines if specified(line) is None
            for (level, source, _, function, message) in [line]]
