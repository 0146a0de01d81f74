#include "platform/utils.h"

#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "platform/scoped_handle.h"

bool CreateFolderPath(const std::wstring& path) {
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  std::wstring folder = path;
  if (folder.back() != L'\\') folder += L'\\';
  for (size_t slash = folder.find(L'\\', 3); slash != std::wstring::npos;
       slash = folder.find(L'\\', slash + 1)) {
    std::wstring part = folder.substr(0, slash);
    DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    if (!CreateDirectoryW(part.c_str(), nullptr)) return false;
  }
  return true;
}

bool WriteBufferToFile(const void* bytes, DWORD count, const std::wstring& path) {
  platform::ScopedHandleObject file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file.Get(), bytes, count, &written, nullptr);
  return ok && written == count;
}

std::wstring MakeTempFilePath() {
  wchar_t folder[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return {};
  wchar_t path[MAX_PATH];
  if (GetTempFileNameW(folder, L"NatterRes", 0, path) == 0) return {};
  return path;
}

bool MoveFileReplace(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

bool WriteResourceToFile(const std::wstring& targetPath, HRSRC resource) {
  HMODULE module = GetModuleHandleW(nullptr);
  HGLOBAL loaded = LoadResource(module, resource);
  if (!loaded) return false;
  bool result = false;
  const void* bytes = LockResource(loaded);
  DWORD size = SizeofResource(module, resource);
  if (bytes && size != 0) {
    if (WriteBufferToFile(bytes, size, targetPath)) {
      result = true;
    } else {
      std::wstring temporary = MakeTempFilePath();
      if (!temporary.empty() && WriteBufferToFile(bytes, size, temporary))
        result = MoveFileReplace(temporary, targetPath);
    }
  }
  FreeResource(loaded);
  return result;
}

bool GetWindowsDrive(std::wstring& drive) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH - 1);
  if (length == 0 || length >= MAX_PATH - 1) return false;
  drive.assign(folder, length < 2 ? length : 2);
  return true;
}

bool RunCommandLine(const std::wstring& commandLine) {
  // CreateProcessW may write into its command line.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool ShellRun(const wchar_t* file, const wchar_t* parameters) {
  if (!file || !*file) return false;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

namespace {

using FormatFunction = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, va_list);
using CountFunction = int(__cdecl*)(const wchar_t*, va_list);

struct Formatter {
  FormatFunction format = nullptr;
  CountFunction count = nullptr;
};

// The positional forms (%1$s) where the C runtime has them; Wine's msvcrt
// lacks them, and there the plain forms do the same for ordinary formats.
const Formatter& RuntimeFormatter() {
  static const Formatter formatter = [] {
    Formatter f;
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    if (!crt) crt = LoadLibraryW(L"msvcrt.dll");
    auto find = [crt](const char* name) {
      return crt ? reinterpret_cast<void*>(GetProcAddress(crt, name)) : nullptr;
    };
    f.format = reinterpret_cast<FormatFunction>(find("_vswprintf_p"));
    f.count = reinterpret_cast<CountFunction>(find("_vscwprintf_p"));
    if (!f.format || !f.count) {
      f.format = reinterpret_cast<FormatFunction>(find("_vsnwprintf"));
      f.count = reinterpret_cast<CountFunction>(find("_vscwprintf"));
    }
    return f;
  }();
  return formatter;
}

}  // namespace

void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments) {
  if (!format || !*format) {
    output.clear();
    return;
  }
  const Formatter& f = RuntimeFormatter();
  if (!f.format || !f.count) return;

  wchar_t stackBuffer[1024];
  va_list copy;
  va_copy(copy, arguments);
  int written = f.format(stackBuffer, 1024, format, copy);
  va_end(copy);
  if (written >= 0 && written < 1024) {
    stackBuffer[written] = L'\0';
    if (written > 0) output.assign(stackBuffer, static_cast<size_t>(written));
    return;
  }

  va_copy(copy, arguments);
  int needed = f.count(format, copy);
  va_end(copy);
  if (needed <= 0) return;
  std::unique_ptr<wchar_t[]> heapBuffer(new (std::nothrow) wchar_t[needed + 1]);
  if (!heapBuffer) return;
  va_copy(copy, arguments);
  written = f.format(heapBuffer.get(), static_cast<size_t>(needed) + 1, format, copy);
  va_end(copy);
  if (written > 0) output.assign(heapBuffer.get(), static_cast<size_t>(written));
}

void FormatString(std::wstring& output, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatStringV(output, format, arguments);
  va_end(arguments);
}

std::string ToAnsi(const wchar_t* text, int length) {
  if (!text) return {};
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string result(static_cast<size_t>(bytes), '\0');
  bytes = WideCharToMultiByte(CP_ACP, 0, text, length, &result[0], bytes, nullptr, nullptr);
  if (bytes <= 0) return {};
  result.resize(static_cast<size_t>(bytes));
  // With length -1 the count includes the terminator; the result does not.
  if (length == -1 && !result.empty() && result.back() == '\0') result.pop_back();
  return result;
}

std::string ToAnsi(const std::wstring& text) { return ToAnsi(text.c_str(), -1); }
