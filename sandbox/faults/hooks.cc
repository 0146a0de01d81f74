// Every function the injector can make fail: its library as the launcher
// names it, its family in the trace table, how it fails and the error a
// failure gives unless the world names another.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <process.h>

#include "sandbox/faults/fault_hooks.h"

namespace faults {
namespace {

// Looked up at run time by the launcher: types of our own.
using RtlGetVersionType = LONG(WINAPI*)(OSVERSIONINFOEXW*);
using IsWow64ProcessType = BOOL(WINAPI*)(HANDLE, PBOOL);
using QueryFullProcessImageNameWType = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using AllocateAndGetTcpExTableFromStackType = DWORD(WINAPI*)(void**, BOOL, HANDLE, DWORD, DWORD);
using InternalGetTcpTable2Type = DWORD(WINAPI*)(void**, HANDLE, BOOL);
// The shell link's methods, as entries of its interfaces' tables.
using QueryInterfaceType = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, REFIID, void**);
using GetPathType = HRESULT(STDMETHODCALLTYPE*)(IShellLinkW*, LPWSTR, int, WIN32_FIND_DATAW*, DWORD);
using SetTextType = HRESULT(STDMETHODCALLTYPE*)(IShellLinkW*, LPCWSTR);
using GetTextType = HRESULT(STDMETHODCALLTYPE*)(IShellLinkW*, LPWSTR, int);
using SetIconLocationType = HRESULT(STDMETHODCALLTYPE*)(IShellLinkW*, LPCWSTR, int);
using LoadType = HRESULT(STDMETHODCALLTYPE*)(IPersistFile*, LPCOLESTR, DWORD);
using SaveType = HRESULT(STDMETHODCALLTYPE*)(IPersistFile*, LPCOLESTR, BOOL);

using MallocType = void*(__cdecl*)(size_t);
using CallocType = void*(__cdecl*)(size_t, size_t);
using ReallocType = void*(__cdecl*)(void*, size_t);
using AlignedMallocType = void*(__cdecl*)(size_t, size_t);
using StrdupType = char*(__cdecl*)(const char*);
using ResetStackOverflowType = int(__cdecl*)();
// The formatting functions the launcher looks up in the C runtimes.
using CommonFormatType = int(__cdecl*)(unsigned long long, wchar_t*, size_t, const wchar_t*,
                                       void*, va_list);
using FormatType = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, va_list);
using CountType = int(__cdecl*)(const wchar_t*, va_list);
using BeginThreadType = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*,
                                            unsigned, unsigned*);

constexpr DWORD kNoMemory = ERROR_NOT_ENOUGH_MEMORY;
constexpr DWORD kDenied = ERROR_ACCESS_DENIED;
constexpr DWORD kBadWindow = ERROR_INVALID_WINDOW_HANDLE;
constexpr DWORD kOutOfMemory = 0x8007000E;  // E_OUTOFMEMORY
constexpr DWORD kFail = 0x80004005;         // E_FAIL

// X(library, family, name as traced, identifier, type, failure, error)
#define FAULT_HOOKS(X)                                                                             \
  X("ADVAPI32.dll", "registry", RegOpenKeyExW, RegOpenKeyExW, decltype(&RegOpenKeyExW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegCreateKeyExW, RegCreateKeyExW, decltype(&RegCreateKeyExW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegQueryValueExW, RegQueryValueExW, decltype(&RegQueryValueExW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegSetValueExW, RegSetValueExW, decltype(&RegSetValueExW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegDeleteKeyW, RegDeleteKeyW, decltype(&RegDeleteKeyW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegDeleteValueW, RegDeleteValueW, decltype(&RegDeleteValueW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegEnumKeyExW, RegEnumKeyExW, decltype(&RegEnumKeyExW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegEnumValueW, RegEnumValueW, decltype(&RegEnumValueW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegQueryInfoKeyW, RegQueryInfoKeyW, decltype(&RegQueryInfoKeyW), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegFlushKey, RegFlushKey, decltype(&RegFlushKey), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegGetKeySecurity, RegGetKeySecurity, decltype(&RegGetKeySecurity), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegSetKeySecurity, RegSetKeySecurity, decltype(&RegSetKeySecurity), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegNotifyChangeKeyValue, RegNotifyChangeKeyValue, decltype(&RegNotifyChangeKeyValue), kStatus, kDenied) \
  X("ADVAPI32.dll", "registry", RegCloseKey, RegCloseKey, decltype(&RegCloseKey), kStatus, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "files", CreateFileW, CreateFileW, decltype(&CreateFileW), kInvalidHandle, kDenied) \
  X("KERNEL32.dll", "files", ReadFile, ReadFile, decltype(&ReadFile), kFalse, ERROR_READ_FAULT) \
  X("KERNEL32.dll", "files", WriteFile, WriteFile, decltype(&WriteFile), kFalse, ERROR_DISK_FULL) \
  X("KERNEL32.dll", "files", FlushFileBuffers, FlushFileBuffers, decltype(&FlushFileBuffers), kFalse, ERROR_WRITE_FAULT) \
  X("KERNEL32.dll", "files", CopyFileW, CopyFileW, decltype(&CopyFileW), kFalse, ERROR_DISK_FULL) \
  X("KERNEL32.dll", "files", CreateDirectoryW, CreateDirectoryW, decltype(&CreateDirectoryW), kFalse, kDenied) \
  X("KERNEL32.dll", "files", DeleteFileW, DeleteFileW, decltype(&DeleteFileW), kFalse, ERROR_SHARING_VIOLATION) \
  X("KERNEL32.dll", "files", MoveFileExW, MoveFileExW, decltype(&MoveFileExW), kFalse, ERROR_DISK_FULL) \
  X("KERNEL32.dll", "files", RemoveDirectoryW, RemoveDirectoryW, decltype(&RemoveDirectoryW), kFalse, ERROR_SHARING_VIOLATION) \
  X("KERNEL32.dll", "files", FindFirstFileW, FindFirstFileW, decltype(&FindFirstFileW), kInvalidHandle, kDenied) \
  X("KERNEL32.dll", "files", FindNextFileW, FindNextFileW, decltype(&FindNextFileW), kFalse, kDenied) \
  X("KERNEL32.dll", "files", FindClose, FindClose, decltype(&FindClose), kFalse, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "files", GetFileAttributesW, GetFileAttributesW, decltype(&GetFileAttributesW), kMinusOne, kDenied) \
  X("KERNEL32.dll", "files", GetFileInformationByHandle, GetFileInformationByHandle, decltype(&GetFileInformationByHandle), kFalse, kDenied) \
  X("KERNEL32.dll", "files", GetFileSizeEx, GetFileSizeEx, decltype(&GetFileSizeEx), kFalse, kDenied) \
  X("KERNEL32.dll", "files", SetFilePointer, SetFilePointer, decltype(&SetFilePointer), kMinusOne, ERROR_NEGATIVE_SEEK) \
  X("KERNEL32.dll", "files", SetFilePointerEx, SetFilePointerEx, decltype(&SetFilePointerEx), kFalse, ERROR_NEGATIVE_SEEK) \
  X("KERNEL32.dll", "files", SetFileTime, SetFileTime, decltype(&SetFileTime), kFalse, kDenied) \
  X("KERNEL32.dll", "files", GetFullPathNameW, GetFullPathNameW, decltype(&GetFullPathNameW), kFalse, ERROR_FILENAME_EXCED_RANGE) \
  X("KERNEL32.dll", "files", GetShortPathNameW, GetShortPathNameW, decltype(&GetShortPathNameW), kFalse, ERROR_FILE_NOT_FOUND) \
  X("KERNEL32.dll", "files", GetTempPathW, GetTempPathW, decltype(&GetTempPathW), kFalse, kDenied) \
  X("KERNEL32.dll", "files", GetTempFileNameW, GetTempFileNameW, decltype(&GetTempFileNameW), kFalse, kDenied) \
  X("KERNEL32.dll", "files", GetModuleFileNameW, GetModuleFileNameW, decltype(&GetModuleFileNameW), kFalse, kNoMemory) \
  X("KERNEL32.dll", "files", GetSystemDirectoryW, GetSystemDirectoryW, decltype(&GetSystemDirectoryW), kFalse, kNoMemory) \
  X("KERNEL32.dll", "files", GetWindowsDirectoryW, GetWindowsDirectoryW, decltype(&GetWindowsDirectoryW), kFalse, kNoMemory) \
  X("KERNEL32.dll", "files", DosDateTimeToFileTime, DosDateTimeToFileTime, decltype(&DosDateTimeToFileTime), kFalse, ERROR_INVALID_PARAMETER) \
  X("KERNEL32.dll", "files", LocalFileTimeToFileTime, LocalFileTimeToFileTime, decltype(&LocalFileTimeToFileTime), kFalse, ERROR_INVALID_PARAMETER) \
  X("SHLWAPI.dll", "files", PathFileExistsW, PathFileExistsW, decltype(&PathFileExistsW), kFalse, ERROR_FILE_NOT_FOUND) \
  X("SHLWAPI.dll", "files", PathCanonicalizeW, PathCanonicalizeW, decltype(&PathCanonicalizeW), kFalse, ERROR_FILENAME_EXCED_RANGE) \
  X("SHLWAPI.dll", "files", PathAppendW, PathAppendW, decltype(&PathAppendW), kFalse, ERROR_FILENAME_EXCED_RANGE) \
  X("SHLWAPI.dll", "files", PathAddBackslashW, PathAddBackslashW, decltype(&PathAddBackslashW), kFalse, ERROR_FILENAME_EXCED_RANGE) \
  X("SHELL32.dll", "files", SHGetSpecialFolderPathW, SHGetSpecialFolderPathW, decltype(&SHGetSpecialFolderPathW), kFalse, kDenied) \
  X("KERNEL32.dll", "handles", CloseHandle, CloseHandle, decltype(&CloseHandle), kFalse, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "handles", DuplicateHandle, DuplicateHandle, decltype(&DuplicateHandle), kFalse, kNoMemory) \
  X("KERNEL32.dll", "handles", GetHandleInformation, GetHandleInformation, decltype(&GetHandleInformation), kFalse, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "libraries", LoadLibraryW, LoadLibraryW, decltype(&LoadLibraryW), kFalse, ERROR_MOD_NOT_FOUND) \
  X("KERNEL32.dll", "libraries", LoadLibraryA, LoadLibraryA, decltype(&LoadLibraryA), kFalse, ERROR_MOD_NOT_FOUND) \
  X("KERNEL32.dll", "libraries", GetModuleHandleW, GetModuleHandleW, decltype(&GetModuleHandleW), kFalse, ERROR_MOD_NOT_FOUND) \
  X("KERNEL32.dll", "libraries", GetModuleHandleA, GetModuleHandleA, decltype(&GetModuleHandleA), kFalse, ERROR_MOD_NOT_FOUND) \
  X("KERNEL32.dll", "libraries", GetModuleHandleExW, GetModuleHandleExW, decltype(&GetModuleHandleExW), kFalse, ERROR_MOD_NOT_FOUND) \
  X("KERNEL32.dll", "libraries", GetProcAddress, GetProcAddress, decltype(&GetProcAddress), kFalse, ERROR_PROC_NOT_FOUND) \
  X("KERNEL32.dll", "libraries", FreeLibrary, FreeLibrary, decltype(&FreeLibrary), kFalse, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "processes", CreateProcessW, CreateProcessW, decltype(&CreateProcessW), kFalse, kDenied) \
  X("KERNEL32.dll", "processes", OpenProcess, OpenProcess, decltype(&OpenProcess), kFalse, kDenied) \
  X("KERNEL32.dll", "processes", GetProcessTimes, GetProcessTimes, decltype(&GetProcessTimes), kFalse, kDenied) \
  X("KERNEL32.dll", "processes", GetProcessAffinityMask, GetProcessAffinityMask, decltype(&GetProcessAffinityMask), kFalse, kDenied) \
  X("KERNEL32.dll", "processes", SetProcessAffinityMask, SetProcessAffinityMask, decltype(&SetProcessAffinityMask), kFalse, kDenied) \
  X("KERNEL32.dll", "processes", QueryFullProcessImageNameW, QueryFullProcessImageNameW, QueryFullProcessImageNameWType, kFalse, kDenied) \
  X("KERNEL32.dll", "processes", IsWow64Process, IsWow64Process, IsWow64ProcessType, kFalse, kDenied) \
  X("SHELL32.dll", "processes", ShellExecuteExW, ShellExecuteExW, decltype(&ShellExecuteExW), kFalse, ERROR_FILE_NOT_FOUND) \
  X("SHELL32.dll", "processes", CommandLineToArgvW, CommandLineToArgvW, decltype(&CommandLineToArgvW), kFalse, kNoMemory) \
  X("PSAPI.DLL", "processes", EnumProcesses, EnumProcesses, decltype(&EnumProcesses), kFalse, kNoMemory) \
  X("PSAPI.DLL", "processes", GetModuleFileNameExW, GetModuleFileNameExW, decltype(&GetModuleFileNameExW), kFalse, kDenied) \
  X("PSAPI.DLL", "processes", GetProcessMemoryInfo, GetProcessMemoryInfo, decltype(&GetProcessMemoryInfo), kFalse, kDenied) \
  X("KERNEL32.dll", "snapshots", CreateToolhelp32Snapshot, CreateToolhelp32Snapshot, decltype(&CreateToolhelp32Snapshot), kInvalidHandle, kNoMemory) \
  X("KERNEL32.dll", "snapshots", Process32FirstW, Process32FirstW, decltype(&Process32FirstW), kFalse, ERROR_BAD_LENGTH) \
  X("KERNEL32.dll", "snapshots", Process32NextW, Process32NextW, decltype(&Process32NextW), kFalse, ERROR_NO_MORE_FILES) \
  X("ole32.dll", "COM", CoInitialize, CoInitialize, decltype(&CoInitialize), kHresult, kOutOfMemory) \
  X("ole32.dll", "COM", CoCreateInstance, CoCreateInstance, decltype(&CoCreateInstance), kHresult, kOutOfMemory) \
  X("SHELL32.dll", "COM", IShellLinkW::QueryInterface, IShellLinkW_QueryInterface, QueryInterfaceType, kHresult, E_NOINTERFACE) \
  X("SHELL32.dll", "COM", IShellLinkW::GetPath, IShellLinkW_GetPath, GetPathType, kHresult, kFail) \
  X("SHELL32.dll", "COM", IShellLinkW::SetPath, IShellLinkW_SetPath, SetTextType, kHresult, kOutOfMemory) \
  X("SHELL32.dll", "COM", IShellLinkW::GetArguments, IShellLinkW_GetArguments, GetTextType, kHresult, kFail) \
  X("SHELL32.dll", "COM", IShellLinkW::SetArguments, IShellLinkW_SetArguments, SetTextType, kHresult, kOutOfMemory) \
  X("SHELL32.dll", "COM", IShellLinkW::SetIconLocation, IShellLinkW_SetIconLocation, SetIconLocationType, kHresult, kOutOfMemory) \
  X("SHELL32.dll", "COM", IPersistFile::Load, IPersistFile_Load, LoadType, kHresult, 0x80070005) \
  X("SHELL32.dll", "COM", IPersistFile::Save, IPersistFile_Save, SaveType, kHresult, 0x80070070) \
  X("USER32.dll", "windows", CreateWindowExW, CreateWindowExW, decltype(&CreateWindowExW), kFalse, kNoMemory) \
  X("USER32.dll", "windows", DestroyWindow, DestroyWindow, decltype(&DestroyWindow), kFalse, kBadWindow) \
  X("USER32.dll", "windows", UpdateWindow, UpdateWindow, decltype(&UpdateWindow), kFalse, kBadWindow) \
  X("USER32.dll", "windows", MoveWindow, MoveWindow, decltype(&MoveWindow), kFalse, kBadWindow) \
  X("USER32.dll", "windows", SetWindowPos, SetWindowPos, decltype(&SetWindowPos), kFalse, kBadWindow) \
  X("USER32.dll", "windows", GetWindowRect, GetWindowRect, decltype(&GetWindowRect), kFalse, kBadWindow) \
  X("USER32.dll", "windows", ScreenToClient, ScreenToClient, decltype(&ScreenToClient), kFalse, kBadWindow) \
  X("USER32.dll", "windows", SetForegroundWindow, SetForegroundWindow, decltype(&SetForegroundWindow), kFalse, kDenied) \
  X("USER32.dll", "windows", BringWindowToTop, BringWindowToTop, decltype(&BringWindowToTop), kFalse, kDenied) \
  X("USER32.dll", "windows", PostMessageW, PostMessageW, decltype(&PostMessageW), kFalse, ERROR_NOT_ENOUGH_QUOTA) \
  X("USER32.dll", "windows", GetMessageW, GetMessageW, decltype(&GetMessageW), kMinusOne, kBadWindow) \
  X("USER32.dll", "windows", EnumChildWindows, EnumChildWindows, decltype(&EnumChildWindows), kFalse, kBadWindow) \
  X("USER32.dll", "windows", GetClassNameW, GetClassNameW, decltype(&GetClassNameW), kFalse, kBadWindow) \
  X("USER32.dll", "windows", GetDlgItem, GetDlgItem, decltype(&GetDlgItem), kFalse, ERROR_CONTROL_ID_NOT_FOUND) \
  X("USER32.dll", "windows", TranslateAcceleratorW, TranslateAcceleratorW, decltype(&TranslateAcceleratorW), kFalse, kBadWindow) \
  X("USER32.dll", "windows", BeginPaint, BeginPaint, decltype(&BeginPaint), kFalse, kBadWindow) \
  X("USER32.dll", "classes", RegisterClassExW, RegisterClassExW, decltype(&RegisterClassExW), kFalse, kNoMemory) \
  X("USER32.dll", "timers", SetTimer, SetTimer, decltype(&SetTimer), kFalse, ERROR_NO_SYSTEM_RESOURCES) \
  X("USER32.dll", "timers", KillTimer, KillTimer, decltype(&KillTimer), kFalse, kBadWindow) \
  X("USER32.dll", "hooks", SetWindowsHookExW, SetWindowsHookExW, decltype(&SetWindowsHookExW), kFalse, kNoMemory) \
  X("USER32.dll", "hooks", UnhookWindowsHookEx, UnhookWindowsHookEx, decltype(&UnhookWindowsHookEx), kFalse, ERROR_INVALID_HOOK_HANDLE) \
  X("USER32.dll", "message boxes", MessageBoxW, MessageBoxW, decltype(&MessageBoxW), kFalse, kNoMemory) \
  X("USER32.dll", "message boxes", DialogBoxParamW, DialogBoxParamW, decltype(&DialogBoxParamW), kMinusOne, kNoMemory) \
  X("USER32.dll", "message boxes", EndDialog, EndDialog, decltype(&EndDialog), kFalse, kBadWindow) \
  X("USER32.dll", "resources", LoadStringW, LoadStringW, decltype(&LoadStringW), kFalse, ERROR_RESOURCE_NAME_NOT_FOUND) \
  X("USER32.dll", "resources", LoadIconW, LoadIconW, decltype(&LoadIconW), kFalse, ERROR_RESOURCE_NAME_NOT_FOUND) \
  X("USER32.dll", "resources", LoadCursorW, LoadCursorW, decltype(&LoadCursorW), kFalse, ERROR_RESOURCE_NAME_NOT_FOUND) \
  X("USER32.dll", "resources", LoadAcceleratorsW, LoadAcceleratorsW, decltype(&LoadAcceleratorsW), kFalse, ERROR_RESOURCE_NAME_NOT_FOUND) \
  X("KERNEL32.dll", "resources", FindResourceW, FindResourceW, decltype(&FindResourceW), kFalse, ERROR_RESOURCE_NAME_NOT_FOUND) \
  X("KERNEL32.dll", "resources", LoadResource, LoadResource, decltype(&LoadResource), kFalse, kNoMemory) \
  X("KERNEL32.dll", "resources", SizeofResource, SizeofResource, decltype(&SizeofResource), kFalse, ERROR_RESOURCE_DATA_NOT_FOUND) \
  X("KERNEL32.dll", "resources", LockResource, LockResource, decltype(&LockResource), kFalse, kNoMemory) \
  X("KERNEL32.dll", "mutexes", CreateMutexW, CreateMutexW, decltype(&CreateMutexW), kFalse, kDenied) \
  X("KERNEL32.dll", "events", CreateEventW, CreateEventW, decltype(&CreateEventW), kFalse, kNoMemory) \
  X("KERNEL32.dll", "events", CreateEventA, CreateEventA, decltype(&CreateEventA), kFalse, kNoMemory) \
  X("KERNEL32.dll", "events", SetEvent, SetEvent, decltype(&SetEvent), kFalse, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "events", ResetEvent, ResetEvent, decltype(&ResetEvent), kFalse, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "events", WaitForSingleObject, WaitForSingleObject, decltype(&WaitForSingleObject), kMinusOne, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "events", WaitForMultipleObjects, WaitForMultipleObjects, decltype(&WaitForMultipleObjects), kMinusOne, ERROR_INVALID_HANDLE) \
  X("KERNEL32.dll", "semaphores", CreateSemaphoreA, CreateSemaphoreA, decltype(&CreateSemaphoreA), kFalse, kNoMemory) \
  X("KERNEL32.dll", "semaphores", ReleaseSemaphore, ReleaseSemaphore, decltype(&ReleaseSemaphore), kFalse, ERROR_TOO_MANY_POSTS) \
  X("KERNEL32.dll", "threads", CreateThread, CreateThread, decltype(&CreateThread), kFalse, kNoMemory) \
  X("KERNEL32.dll", "threads", ResumeThread, ResumeThread, decltype(&ResumeThread), kMinusOne, kDenied) \
  X("KERNEL32.dll", "threads", SuspendThread, SuspendThread, decltype(&SuspendThread), kMinusOne, kDenied) \
  X("KERNEL32.dll", "threads", GetThreadContext, GetThreadContext, decltype(&GetThreadContext), kFalse, kDenied) \
  X("KERNEL32.dll", "threads", SetThreadContext, SetThreadContext, decltype(&SetThreadContext), kFalse, kDenied) \
  X("KERNEL32.dll", "threads", SetThreadPriority, SetThreadPriority, decltype(&SetThreadPriority), kFalse, kDenied) \
  X("KERNEL32.dll", "threads", TlsAlloc, TlsAlloc, decltype(&TlsAlloc), kMinusOne, kNoMemory) \
  X("KERNEL32.dll", "threads", TlsGetValue, TlsGetValue, decltype(&TlsGetValue), kFalse, ERROR_INVALID_PARAMETER) \
  X("KERNEL32.dll", "threads", TlsSetValue, TlsSetValue, decltype(&TlsSetValue), kFalse, ERROR_INVALID_PARAMETER) \
  X("msvcrt.dll", "threads", _resetstkoflw, _resetstkoflw, ResetStackOverflowType, kFalse, ERROR_INVALID_PARAMETER) \
  X("msvcrt.dll", "threads", _beginthreadex, _beginthreadex, BeginThreadType, kErrno, 0) \
  X("KERNEL32.dll", "file mappings", CreateFileMappingW, CreateFileMappingW, decltype(&CreateFileMappingW), kFalse, kNoMemory) \
  X("KERNEL32.dll", "file mappings", MapViewOfFile, MapViewOfFile, decltype(&MapViewOfFile), kFalse, kNoMemory) \
  X("KERNEL32.dll", "file mappings", UnmapViewOfFile, UnmapViewOfFile, decltype(&UnmapViewOfFile), kFalse, ERROR_INVALID_ADDRESS) \
  X("KERNEL32.dll", "memory", VirtualProtect, VirtualProtect, decltype(&VirtualProtect), kFalse, ERROR_INVALID_ADDRESS) \
  X("KERNEL32.dll", "memory", VirtualQuery, VirtualQuery, decltype(&VirtualQuery), kFalse, ERROR_INVALID_PARAMETER) \
  X("KERNEL32.dll", "memory", AddVectoredExceptionHandler, AddVectoredExceptionHandler, decltype(&AddVectoredExceptionHandler), kFalse, kNoMemory) \
  X("msvcrt.dll", "heap", malloc, malloc, MallocType, kErrno, 0) \
  X("msvcrt.dll", "heap", calloc, calloc, CallocType, kErrno, 0) \
  X("msvcrt.dll", "heap", realloc, realloc, ReallocType, kErrno, 0) \
  X("msvcrt.dll", "heap", _aligned_malloc, _aligned_malloc, AlignedMallocType, kErrno, 0) \
  X("msvcrt.dll", "heap", _strdup, _strdup, StrdupType, kErrno, 0) \
  X("KERNEL32.dll", "text", MultiByteToWideChar, MultiByteToWideChar, decltype(&MultiByteToWideChar), kFalse, ERROR_NO_UNICODE_TRANSLATION) \
  X("KERNEL32.dll", "text", WideCharToMultiByte, WideCharToMultiByte, decltype(&WideCharToMultiByte), kFalse, ERROR_INSUFFICIENT_BUFFER) \
  X("ucrtbase.dll", "text", __stdio_common_vswprintf_p, __stdio_common_vswprintf_p, CommonFormatType, kMinusOne, ERROR_INVALID_PARAMETER) \
  X("msvcrt.dll", "text", _vswprintf_p, _vswprintf_p, FormatType, kMinusOne, ERROR_INVALID_PARAMETER) \
  X("msvcrt.dll", "text", _vscwprintf_p, _vscwprintf_p, CountType, kMinusOne, ERROR_INVALID_PARAMETER) \
  X("msvcrt.dll", "text", _vsnwprintf, _vsnwprintf, FormatType, kMinusOne, ERROR_INVALID_PARAMETER) \
  X("msvcrt.dll", "text", _vscwprintf, _vscwprintf, CountType, kMinusOne, ERROR_INVALID_PARAMETER) \
  X("KERNEL32.dll", "system", GetVersionExW, GetVersionExW, decltype(&GetVersionExW), kFalse, ERROR_INVALID_PARAMETER) \
  X("ntdll.dll", "system", RtlGetVersion, RtlGetVersion, RtlGetVersionType, kStatus, 0xC0000001) \
  X("iphlpapi.dll", "network", AllocateAndGetTcpExTableFromStack, AllocateAndGetTcpExTableFromStack, AllocateAndGetTcpExTableFromStackType, kStatus, kNoMemory) \
  X("iphlpapi.dll", "network", InternalGetTcpTable2, InternalGetTcpTable2, InternalGetTcpTable2Type, kStatus, kNoMemory)

#define FAULTS_DECLARE(library, family, name, id, type, failure, error) extern Hook hook_##id;
FAULT_HOOKS(FAULTS_DECLARE)
#define FAULTS_DEFINE(library, family, name, id, type, failure, error)                           \
  Hook hook_##id{library, #name, family, Failure::failure, static_cast<DWORD>(error),                                \
                 reinterpret_cast<void*>(&Wrap<type>::Call<&hook_##id>), nullptr, 0, 0, 0};
FAULT_HOOKS(FAULTS_DEFINE)

}  // namespace

#define FAULTS_LIST(library, family, name, id, type, failure, error) &hook_##id,
Hook* const g_hooks[] = {FAULT_HOOKS(FAULTS_LIST) nullptr};

}  // namespace faults
