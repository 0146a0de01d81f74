#include "sandbox/common/sandbox_world.h"

#include <cstdio>

namespace sandbox {

std::wstring Folder() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"SANDBOX_DIR", buffer, MAX_PATH);
  std::wstring folder = (length > 0 && length < MAX_PATH) ? buffer : L"C:\\sandbox";
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring RecordsFolder() { return Folder() + L"records\\"; }

std::wstring WorldValue(const wchar_t* section, const wchar_t* key, const wchar_t* fallback) {
  std::wstring path = Folder() + L"world.ini";
  wchar_t buffer[4096];
  GetPrivateProfileStringW(section, key, fallback, buffer, 4096, path.c_str());
  return buffer;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes,
                      nullptr, nullptr);
  return out;
}

std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json(const std::wstring& text) { return Json(ToUtf8(text)); }

void ContractMismatch(const char* library, const std::string& what) {
  AppendRecord(L"contract.jsonl",
               "{\"library\": " + Json(std::string(library)) + ", \"mismatch\": " + Json(what) + "}");
}

long long ClockMs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  // In two parts, so that neither overflows nor loses the fraction.
  return now.QuadPart / frequency.QuadPart * 1000 +
         now.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
}

std::string ReadRecord(const wchar_t* fileName) {
  std::wstring path = RecordsFolder() + fileName;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!content.empty()) ReadFile(file, &content[0], static_cast<DWORD>(content.size()), &read, nullptr);
  CloseHandle(file);
  content.resize(read);
  return content;
}

namespace {

// Wine does not make an append-only write atomic between processes: two
// launchers appending at once were seen to write at the same end, one line
// torn and another lost (186 torn of 15000 lines from five processes). So
// every writer of the records takes this prefix-wide lock first. Its handle
// is opened once per process (the system closes it at exit): each record
// costs the launcher under test time that is not its own.
class RecordsLock {
 public:
  RecordsLock() {
    static const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\sandbox-records-lock");
    mutex_ = mutex;
    // An owner that died with the lock hands it over as abandoned; a writer
    // stuck for half a minute is not waited for, the line still goes out.
    if (mutex_) {
      DWORD waited = WaitForSingleObject(mutex_, 30000);
      held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~RecordsLock() {
    if (held_) ReleaseMutex(mutex_);
  }
  RecordsLock(const RecordsLock&) = delete;
  RecordsLock& operator=(const RecordsLock&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace

void AppendRecord(const wchar_t* fileName, const std::string& line) {
  const std::wstring folder = RecordsFolder();
  const std::wstring path = folder + fileName;
  std::string data = line + "\n";
  RecordsLock lock;
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // The folder is made by the first record that finds it missing.
      if (GetLastError() == ERROR_PATH_NOT_FOUND && CreateDirectoryW(folder.c_str(), nullptr))
        continue;
      Sleep(10);
      continue;
    }
    DWORD written = 0;
    WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    return;
  }
}

std::wstring OwnFolder() {
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH] = {};
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.rfind(L'\\') + 1);
}

}  // namespace sandbox
