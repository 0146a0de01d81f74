#include "platform/utils.h"

#include <psapi.h>
#include <shellapi.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

#include "platform/newer_exports.h"
#include "platform/owner_mark.h"
#include "platform/scoped_handle.h"

bool CreateFolderPath(const std::wstring& path) {
  // Only a drive path with a backslash after the colon is accepted; relative and network paths are
  // refused before anything is created.
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  std::wstring folder = path;
  // The added backslash makes the loop treat the last folder like the others. "C:\a\b" becomes
  // "C:\a\b\", and the search from index 3, past the drive root, yields "C:\a" and then "C:\a\b".
  if (folder.back() != L'\\') folder += L'\\';
  for (size_t slash = folder.find(L'\\', 3); slash != std::wstring::npos;
       slash = folder.find(L'\\', slash + 1)) {
    std::wstring part = folder.substr(0, slash);
    DWORD attributes = GetFileAttributesW(part.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it has to be ruled out
    // first. A plain file of that name is not skipped, and CreateDirectoryW then fails on it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    if (!CreateDirectoryW(part.c_str(), nullptr)) return false;
  }
  return true;
}

bool WriteBufferToFile(const void* bytes, DWORD count, const std::wstring& path) {
  bool whole;
  {
    // Shared for deletion: a handle of ours that could not be closed must
    // not keep the file from its move into place, nor from its removal.
    platform::ScopedHandleObject file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
    if (!file) return false;
    DWORD written = 0;
    // On disk before anything names it: a shortcut made next points at it,
    // and a power cut must not leave it there with zeros for data.
    whole = WriteFile(file.Get(), bytes, count, &written, nullptr) && written == count &&
            FlushFileBuffers(file.Get());
  }
  // A file is whole or not there: one cut short would be taken for the icon.
  if (!whole) DeleteFileW(path.c_str());
  return whole;
}

namespace platform {

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length + 1 + wcslen(name) >= MAX_PATH) return nullptr;
  path[length] = L'\\';
  wcscpy(path + length + 1, name);
  return LoadLibraryW(path);
}

}  // namespace platform

std::wstring MakeTempFilePath() {
  wchar_t folder[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return {};
  wchar_t path[MAX_PATH];
  // GetTempFileNameW uses just the first three characters of the prefix. With 0 as the number it
  // picks a free name and creates the file, which reserves the name.
  if (GetTempFileNameW(folder, L"NatterRes", 0, path) == 0) return {};
  return path;
}

namespace {

constexpr wchar_t kCopyMarker[] = L".~pnc";

// A path past MAX_PATH in its long form, which the file functions take.
std::wstring Long(const std::wstring& path) {
  return path.size() >= MAX_PATH - 1 && path.size() > 2 && path[1] == L':' ? L"\\\\?\\" + path
                                                                             : path;
}

// Copies on their way to a target, left by launchers that were cut off
// (ended, crashed, the power gone): their makers have ended. A copy whose
// maker still runs is another launcher's, at work.
void RemoveAbandonedCopies(const std::wstring& target) {
  const std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
  const std::wstring prefix = target.substr(folder.size()) + kCopyMarker;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Long(target + kCopyMarker + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // "<mark>" after the marker, nothing more.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        platform::IsAbandoned(found.cFileName, prefix, L'\0'))
      DeleteFileW(Long(folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// What a copy wrote reaches the disk: the cache manager would write it
// later, and a power cut before that leaves a file of the right size, or
// none, and zeros where the data was.
bool FlushFile(const std::wstring& path) {
  platform::ScopedHandleObject file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
  return file && FlushFileBuffers(file.Get()) != FALSE;
}

}  // namespace

bool WriteIntoPlace(const std::wstring& target, const std::function<bool(const std::wstring&)>& write,
                    PlaceMode mode) {
  if (target.find_last_of(L'\\') == std::wstring::npos) return false;
  RemoveAbandonedCopies(target);
  // Written under a name of this process's, made durable, and only then
  // given the target's name.
  const std::wstring part = Long(target + kCopyMarker + platform::OwnerMark());
  const DWORD moveFlags =
      MOVEFILE_WRITE_THROUGH | (mode == PlaceMode::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (write(part) && (FlushFile(part) || mode == PlaceMode::kReplace) &&
      MoveFileExW(part.c_str(), Long(target).c_str(), moveFlags))
    return true;
  DeleteFileW(part.c_str());
  return mode == PlaceMode::kKeepExisting &&
         GetFileAttributesW(Long(target).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CopyFileIntoPlace(const std::wstring& source, const std::wstring& target) {
  return WriteIntoPlace(
      target,
      [&source](const std::wstring& part) {
        return CopyFileW(source.c_str(), part.c_str(), FALSE) != FALSE;
      },
      PlaceMode::kKeepExisting);
}

bool MoveFileReplace(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // True can also mean that the move is merely scheduled: until the restart the target keeps its
  // old content and the source file has to stay in place.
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
    // Never half-written under its name: a file that is there is taken
    // for whole (the shortcut's check writes only a missing icon).
    if (WriteIntoPlace(
            targetPath,
            [bytes, size](const std::wstring& part) { return WriteBufferToFile(bytes, size, part); },
            PlaceMode::kReplace)) {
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

std::wstring ProcessImagePath(HANDLE process) {
  // The function is looked up at run time, so it can be null on an older Windows; the answer is
  // then empty.
  const auto query = platform::Newer().QueryFullProcessImageNameW;
  wchar_t path[MAX_PATH] = {};
  // Goes in as the size of the buffer and comes back as the length of the path without its
  // terminator.
  DWORD length = MAX_PATH;
  if (!query || !query(process, 0, path, &length)) return {};
  return std::wstring(path, length);
}

std::wstring ProcessModulePath(HANDLE process) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameExW(process, nullptr, path, MAX_PATH);
  // A length equal to the buffer size means the path was cut off, and a cut path is treated as
  // unreadable.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(path, length);
}

namespace {

// The volume and the file's index on it: one file has one, whatever the path.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& identity) {
  // No access asked: only the attributes are read. Backup semantics open folders too.
  platform::ScopedHandleObject file(CreateFileW(path.c_str(), 0,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                nullptr));
  return file && GetFileInformationByHandle(file.Get(), &identity);
}

}  // namespace

// Compares what the file system says about the opened files, not the texts. Both must open, so two
// equal paths to a missing file give false, while two hard links to one file give true.
bool SameFile(const std::wstring& first, const std::wstring& second) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (first.empty() || second.empty() || !FileIdentity(first, a) || !FileIdentity(second, b))
    return false;
  // A file index is unique only within its volume and comes in two halves, so all three numbers
  // have to agree.
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool GetWindowsDrive(std::wstring& drive) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH - 1);
  if (length == 0 || length >= MAX_PATH - 1) return false;
  // Keeps the first two characters: "C:\Windows" gives "C:".
  drive.assign(folder, length < 2 ? length : 2);
  return true;
}

bool RunCommandLine(const std::wstring& commandLine) {
  // CreateProcessW may write into its command line.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  // A vector filled from the string has no terminator, and CreateProcessW needs one.
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Without a separate program name, Windows takes it from the start of the command line, so the
  // caller must put quotes around a program path with spaces.
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  // Closing the two handles does not end the new process; it only gives up this process's hold on
  // it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool ShellRun(const wchar_t* file, const wchar_t* parameters) {
  if (!file || !*file) return false;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Makes the call finish its work before it returns, which a thread without a message loop, or
  // one about to end, needs.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

namespace {

// The C runtime's formatting with positional arguments (%1$s), found at run
// time. The Universal C Runtime (ucrtbase: Windows 10 and later, Windows 7
// and 8 with its update, and Wine) has one entry point behind _vswprintf_p
// and _vscwprintf_p; an older msvcrt has those two themselves, and the
// oldest, like Wine's msvcrt, only the plain forms.
//
// Every path asks for the length first and formats only into a buffer that
// holds it: a buffer too small sends _vswprintf_p to the invalid-parameter
// handler, which ends the process.
class RuntimeFormatter {
 public:
  // Made on first use and kept until exit; the language lets one thread build it while others
  // wait.
  static const RuntimeFormatter& Get() {
    static const RuntimeFormatter formatter;
    return formatter;
  }
  // Either the common entry point is there or both older functions are; one of the two alone would
  // not allow measuring before formatting.
  bool usable() const { return common_ || (count_ && format_); }

  // The characters the text needs, without its terminator; negative on error.
  int Count(const wchar_t* format, va_list arguments) const {
    if (common_) return Common(kStandardSnprintf, nullptr, 0, format, arguments);
    return count_(format, arguments);
  }
  int Format(wchar_t* buffer, size_t chars, const wchar_t* format, va_list arguments) const {
    if (common_) return Common(0, buffer, chars, format, arguments);
    return format_(buffer, chars, format, arguments);
  }

 private:
  using CommonFunction = int(__cdecl*)(unsigned long long options, wchar_t* buffer, size_t chars,
                                       const wchar_t* format, void* locale, va_list arguments);
  using InvalidParameterHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                                 unsigned, uintptr_t);
  using SetHandlerFunction = InvalidParameterHandler(__cdecl*)(InvalidParameterHandler);
  using FormatFunction = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, va_list);
  using CountFunction = int(__cdecl*)(const wchar_t*, va_list);

  // The runtime's option bits: %s names a wide text in a wide format, as in
  // msvcrt; without a buffer, answer the length needed.
  static constexpr unsigned long long kLegacyWideSpecifiers = 0x4;
  static constexpr unsigned long long kStandardSnprintf = 0x2;

  static void __cdecl IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*,
                                             unsigned, uintptr_t) {}

  RuntimeFormatter() {
    if (HMODULE ucrt = LoadSystemLibrary(L"ucrtbase.dll")) {
      common_ = reinterpret_cast<CommonFunction>(
          reinterpret_cast<void*>(GetProcAddress(ucrt, "__stdio_common_vswprintf_p")));
      setHandler_ = reinterpret_cast<SetHandlerFunction>(reinterpret_cast<void*>(
          GetProcAddress(ucrt, "_set_thread_local_invalid_parameter_handler")));
      // The common entry point is used only together with the handler setter, because Common calls
      // both without a test. If either is missing, the msvcrt functions take over.
      if (common_ && setHandler_) return;
      common_ = nullptr;
    }
    HMODULE crt = LoadSystemLibrary(L"msvcrt.dll");
    auto find = [crt](const char* name) {
      return crt ? reinterpret_cast<void*>(GetProcAddress(crt, name)) : nullptr;
    };
    format_ = reinterpret_cast<FormatFunction>(find("_vswprintf_p"));
    count_ = reinterpret_cast<CountFunction>(find("_vscwprintf_p"));
    // The two functions are replaced as a pair, so the length is measured by the same rules that
    // format the text. The plain forms do not understand positional arguments.
    if (!format_ || !count_) {
      format_ = reinterpret_cast<FormatFunction>(find("_vsnwprintf"));
      count_ = reinterpret_cast<CountFunction>(find("_vscwprintf"));
    }
  }

  // Kept for the life of the process: a loaded one is taken as it is.
  static HMODULE LoadSystemLibrary(const wchar_t* name) {
    if (HMODULE loaded = GetModuleHandleW(name)) return loaded;
    return platform::LoadSystemLibrary(name);
  }

  // A malformed format (positional and plain arguments mixed, say) is an
  // error result here, not the end of the process.
  int Common(unsigned long long options, wchar_t* buffer, size_t chars, const wchar_t* format,
             va_list arguments) const {
    // The handler is set for this thread alone, so other threads keep theirs. The previous one
    // must be put back before returning, or later errors on this thread would be ignored as well.
    InvalidParameterHandler previous = setHandler_(&IgnoreInvalidParameter);
    const int result =
        common_(options | kLegacyWideSpecifiers, buffer, chars, format, nullptr, arguments);
    setHandler_(previous);
    return result;
  }

  CommonFunction common_ = nullptr;
  SetHandlerFunction setHandler_ = nullptr;
  FormatFunction format_ = nullptr;
  CountFunction count_ = nullptr;
};

}  // namespace

// A null or empty format clears the output; a missing runtime, a formatting error or a failed
// allocation leaves its old text. The text is built in a separate buffer and assigned last, so an
// argument may point into the output itself.
void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments) {
  if (!format || !*format) {
    output.clear();
    return;
  }
  const RuntimeFormatter& formatter = RuntimeFormatter::Get();
  if (!formatter.usable()) return;

  va_list copy;
  // Reading the arguments uses up a va_list, so measuring and formatting each get a fresh copy.
  // The caller's own list stays unread, and the caller ends it.
  va_copy(copy, arguments);
  const int needed = formatter.Count(format, copy);
  va_end(copy);
  if (needed <= 0) return;

  wchar_t stackBuffer[1024];
  std::unique_ptr<wchar_t[]> heapBuffer;
  wchar_t* buffer = stackBuffer;
  const size_t chars = static_cast<size_t>(needed) + 1;
  // The terminator is counted: a text of 1023 characters still fits the stack buffer, while one of
  // 1024 needs 1025 places and goes to the heap.
  if (chars > 1024) {
    heapBuffer.reset(new (std::nothrow) wchar_t[chars]);
    if (!heapBuffer) return;
    buffer = heapBuffer.get();
  }
  va_copy(copy, arguments);
  const int written = formatter.Format(buffer, chars, format, copy);
  va_end(copy);
  if (written > 0) output.assign(buffer, static_cast<size_t>(written));
}

void FormatString(std::wstring& output, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatStringV(output, format, arguments);
  va_end(arguments);
}

// Converts to the system's ANSI code page in two calls, the first only to learn the size in bytes.
// A null text or a failed conversion gives an empty result; characters the code page lacks are
// replaced by others.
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

// Passing -1 makes the conversion stop at the first null character, so anything after one inside
// the string is dropped.
std::string ToAnsi(const std::wstring& text) { return ToAnsi(text.c_str(), -1); }
