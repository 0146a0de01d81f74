// Measurements inside Wine, printed as "name value unit" lines for bench/run:
//   bench extract ARCHIVE FOLDER [floors-first]
//                                  UnzipToFolder into a new folder, and zlib's
//                                  bare inflate of the same entries in memory
//                                  and into a file each (those first if asked)
//   bench log                      a log line with its level off
//   bench report                   one report through the report manager
//   bench start RUNS PROGRAM ARGS  start to exit of a program, once per run
//   bench memory PROGRAM ARGS      a program's peak memory, read while it lives
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "extraction/unzip_to_folder.h"
#include "extraction/zip_archive.h"
#include "platform/log_client.h"
#include "platform/log_helper.h"
#include "platform/seh_guard.h"
#include "report/report_manager.h"

namespace {

double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::vector<unsigned char> ReadAll(const wchar_t* path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  return bytes;
}

// Each entry of the archive into a file below root, folders made on the way,
// each file flushed.
bool WriteEntries(zip::Archive& archive, const std::wstring& root) {
  CreateDirectoryW(root.c_str(), nullptr);
  for (const zip::Entry& entry : archive.entries()) {
    std::wstring path = root + L"\\";
    for (char c : entry.name) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    for (size_t slash = path.find(L'\\', root.size() + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
      CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    if (entry.IsFolder()) continue;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = archive.Extract(entry, [file](const unsigned char* data, size_t n) {
      DWORD written = 0;
      return WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) && written == n;
    });
    // Made durable as the launcher makes its files: on disk before it goes on.
    ok = ok && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) return false;
  }
  return true;
}

bool ExtractOurs(const wchar_t* archive, const wchar_t* folder) {
  double start = Now();
  bool ok = UnzipToFolder(archive, folder);
  printf("extract_unzip_to_folder_ms %.1f %s\n", Now() - start, ok ? "ok" : "failed");
  return ok;
}

// zlib's bare inflate of every entry in memory, then the same inflate with
// each entry written to a file of its own.
bool ExtractFloors(const wchar_t* archive, const wchar_t* folder) {
  std::vector<unsigned char> bytes = ReadAll(archive);
  double inflateStart = Now();
  zip::MemorySource source(bytes.data(), bytes.size());
  zip::Archive parsed;
  size_t total = 0;
  if (parsed.Open(source))
    for (const zip::Entry& entry : parsed.entries())
      parsed.Extract(entry, [&total](const unsigned char*, size_t n) {
        total += n;
        return true;
      });
  printf("extract_inflate_in_memory_ms %.1f\n", Now() - inflateStart);
  printf("extract_bytes %zu\n", total);

  // The cost Wine's files add: the same inflate, each entry written to a
  // file of its own with nothing else (no staging, no checks, no times).
  std::wstring bare = std::wstring(folder) + L".bare";
  double writeStart = Now();
  bool written = parsed.entries().empty() ? false : WriteEntries(parsed, bare);
  printf("extract_inflate_to_files_ms %.1f %s\n", Now() - writeStart, written ? "ok" : "failed");
  return written;
}

// Which comes first alternates from run to run: the first of a process
// meets the files the run before left to the system, and a cold start.
int Extract(const wchar_t* archive, const wchar_t* folder, bool floorsFirst) {
  bool ours, floors;
  if (floorsFirst) {
    floors = ExtractFloors(archive, folder);
    ours = ExtractOurs(archive, folder);
  } else {
    ours = ExtractOurs(archive, folder);
    floors = ExtractFloors(archive, folder);
  }
  return ours && floors ? 0 : 1;
}

// Keeps the compiler from seeing through a pointer, as a call into a library it cannot inline.
template <typename T>
T* Opaque(T* pointer) {
  asm volatile("" : "+r"(pointer));
  return pointer;
}

int CallNothing(void*) { return 0; }

// One call into the library, as the guarded part of a line makes it.
int CallLibrary(void* library) { return static_cast<IWdLogEx*>(library)->IsLevelEnabled(LOG_TRACE); }

int LogCost() {
  // The process's client, with the silent library beside this program.
  LogClient* client = LogClient::Instance();
  IWdLogEx* library = logging::LoadLogObject(client->libraryFolder());
  if (!library || client->disabled()) {
    printf("log_library_missing 1\n");
    return 1;
  }
  // Rounds of the four, one after the other: a drift of the machine's speed
  // (another job, the clock) then falls on the line and its floor alike.
  const int kRounds = 11;
  const int kLines = 400000;
  IWdLogEx* bare = Opaque(library);
  volatile int enabled = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The floor's parts: one bare indirect call into the library, and the
    // guard alone around a call that does nothing.
    double start = Now();
    for (int i = 0; i < kLines; ++i) enabled += bare->IsLevelEnabled(LOG_TRACE);
    printf("log_bare_indirect_call_ns %.2f\n", (Now() - start) * 1e6 / kLines);
    start = Now();
    for (int i = 0; i < kLines; ++i)
      enabled += static_cast<int>(SehGuardedCall(CallNothing, nullptr, nullptr, nullptr));
    printf("log_guard_alone_ns %.2f\n", (Now() - start) * 1e6 / kLines);
    // The two as one: one guarded call into the library, its answer taken.
    start = Now();
    for (int i = 0; i < kLines; ++i)
      enabled += static_cast<int>(SehGuardedCall(CallLibrary, Opaque(bare), nullptr, nullptr));
    printf("log_guarded_call_ns %.2f\n", (Now() - start) * 1e6 / kLines);
    // A line as the launcher writes it, at TRACE, with the level off.
    start = Now();
    for (int i = 0; i < kLines; ++i) LOG_TRACE(L"bench", L"LogCost", L"line %d", i);
    printf("log_line_level_off_ns %.2f\n", (Now() - start) * 1e6 / kLines);
  }
  return 0;
}

int ReportCost() {
  auto* manager = WdReportMgr::CReportManager::Instance();
  if (!manager->Init(L"")) {
    printf("report_manager_not_initialised 1\n");
    return 1;
  }
  manager->SetProductVersion(3, 1001);
  report::EventRecord event;
  event.miniAppId = "pm01c7e2a94b3d5f10";
  event.detail = "link";
  manager->SendEvent(event);  // the first builds the common data
  const int kReports = 200;
  double start = Now();
  int sent = 0;
  for (int i = 0; i < kReports; ++i) sent += manager->SendEvent(event);
  printf("report_sent_us %.1f (%d of %d committed)\n", (Now() - start) * 1000.0 / kReports, sent,
         kReports);
  return 0;
}

std::wstring CommandLine(int argc, wchar_t** argv, int first) {
  std::wstring commandLine;
  for (int i = first; i < argc; ++i)
    commandLine += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  return commandLine;
}

bool Start(std::wstring commandLine, PROCESS_INFORMATION* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, process);
}

// Start to exit of a program, once per run, each run on its own lines with
// the program's exit code.
int StartToExit(int argc, wchar_t** argv) {
  const int runs = _wtoi(argv[2]);
  std::wstring commandLine = CommandLine(argc, argv, 3);
  // One start first, not counted: the first start of a program also reads
  // its files from the disk.
  for (int run = -1; run < runs; ++run) {
    PROCESS_INFORMATION process{};
    double start = Now();
    if (!Start(commandLine, &process)) return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (run >= 0) printf("start_to_exit_ms %.1f\nexit_code %lu\n", Now() - start, exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return 0;
}

// Peak working set and commit of a program, read from the live process every
// 10 ms as the sandbox reads the launcher's.
int PeakMemory(int argc, wchar_t** argv) {
  std::wstring commandLine = CommandLine(argc, argv, 2);
  PROCESS_INFORMATION process{};
  if (!Start(commandLine, &process)) return 1;
  SIZE_T workingSet = 0, commit = 0;
  do {
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
      if (memory.PeakWorkingSetSize > workingSet) workingSet = memory.PeakWorkingSetSize;
      if (memory.PeakPagefileUsage > commit) commit = memory.PeakPagefileUsage;
    }
  } while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (workingSet == 0) return 1;  // never read: no figure
  printf("peak_working_set_bytes %zu\npeak_commit_bytes %zu\n", static_cast<size_t>(workingSet),
         static_cast<size_t>(commit));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && wcscmp(argv[1], L"extract") == 0)
    return Extract(argv[2], argv[3], argc >= 5 && wcscmp(argv[4], L"floors-first") == 0);
  if (argc >= 2 && wcscmp(argv[1], L"log") == 0) return LogCost();
  if (argc >= 2 && wcscmp(argv[1], L"report") == 0) return ReportCost();
  if (argc >= 4 && wcscmp(argv[1], L"start") == 0) return StartToExit(argc, argv);
  if (argc >= 3 && wcscmp(argv[1], L"memory") == 0) return PeakMemory(argc, argv);
  fprintf(stderr, "usage: bench extract|log|report|start RUNS PROGRAM...|memory PROGRAM...\n");
  return 2;
}
