// Where a stand-in finds its world: the runner writes C:\sandbox\world.ini
// (UTF-16 with BOM) and collects what the stand-ins record in
// C:\sandbox\records. SANDBOX_DIR overrides the folder.
#pragma once

#include <windows.h>

#include <string>

namespace sandbox {

std::wstring Folder();
std::wstring RecordsFolder();
std::wstring WorldValue(const wchar_t* section, const wchar_t* key,
                        const wchar_t* fallback = L"");
// Appends one UTF-8 line (a newline is added) to a file in the records folder.
void AppendRecord(const wchar_t* fileName, const std::string& line);
// The whole content of a file in the records folder, or empty.
std::string ReadRecord(const wchar_t* fileName);
std::string ToUtf8(const std::wstring& text);
// A JSON string literal for the text.
std::string Json(const std::wstring& text);
std::string Json(const std::string& utf8);
// A call that breaks what the stand-in library expects of its caller (an
// argument, a size, a layout): recorded in contract.jsonl, which every test
// checks is empty.
void ContractMismatch(const char* library, const std::string& what);
// When a record was made, in milliseconds of the machine's monotonic clock
// (Linux's CLOCK_MONOTONIC_RAW, which Wine's performance counter reads). The
// launcher's timers run on it, and every process of the world and the runner
// read the same one; the wall clock can step (a virtual machine that was
// paused and set right again) and would stretch or shrink what was measured.
long long ClockMs();
// The folder of the library (or program) this code is linked into, with its
// last backslash: where a stand-in finds the files beside it.
std::wstring OwnFolder();

}  // namespace sandbox
