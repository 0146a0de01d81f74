// The host suite's common library, found and loaded on the first request;
// each export through a wrapper named like it that remembers its address.
#pragma once

#include <string>

#include "platform/wd_common_api.h"

// The export's address, or null (logged). Loads the library on first use.
void* GetFunc(const char* name);
// The folder that holds "WdCommon.dll", or empty.
std::wstring FindWdCommonFolder();

int32_t WdSafeCheckPe(const wchar_t* path, uint32_t chars);
void WdGetInstallDir(wchar_t* buffer, uint32_t chars);
int32_t WdGetWardexVersionString(wchar_t* buffer, uint32_t chars);
int32_t WdGetDebugMode();
ICommonConfig* WdCreateCommonConfig();
void WdDestroyCommonConfig(ICommonConfig* config);
int32_t WdGetImMacID3A(char* buffer, uint32_t size);
int32_t WdGetAllAccessSecurityAttributesEx(SECURITY_ATTRIBUTES* attributes,
                                           SECURITY_DESCRIPTOR* descriptor);
