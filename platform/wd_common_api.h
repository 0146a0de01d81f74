// The host suite's common library "WdCommon.dll": the exports the launcher
// uses and the configuration object. Standard-call exports, as the suite's.
#pragma once

#include <windows.h>

#include <cstdint>

// The suite's configuration; only ReadValue (the fourth entry) is used.
class ICommonConfig {
 public:
  virtual void Entry0() = 0;
  virtual void Entry1() = 0;
  virtual void Entry2() = 0;
  // Non-zero when the value was read into the buffer.
  virtual int32_t ReadValue(const wchar_t* name, void* buffer, uint32_t bytes, int32_t flags) = 0;
};

typedef int32_t(WINAPI* WdSafeCheckPe_t)(const wchar_t* path, uint32_t chars);
typedef int32_t(WINAPI* WdGetInstallDir_t)(wchar_t* buffer, uint32_t chars);
typedef int32_t(WINAPI* WdGetWardexVersionString_t)(wchar_t* buffer, uint32_t chars);
typedef int32_t(WINAPI* WdGetDebugMode_t)();
typedef ICommonConfig*(WINAPI* WdCreateCommonConfig_t)();
typedef void(WINAPI* WdDestroyCommonConfig_t)(ICommonConfig* config);
typedef int32_t(WINAPI* WdGetImMacID3A_t)(char* buffer, uint32_t size);
typedef int32_t(WINAPI* WdGetAllAccessSecurityAttributesEx_t)(SECURITY_ATTRIBUTES* attributes,
                                                             SECURITY_DESCRIPTOR* descriptor);
