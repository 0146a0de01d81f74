// Probes of other processes: which processes run a program from a folder,
// and which local addresses their TCP endpoints have. Every failure gives an
// empty result; nothing is logged here.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Ids of the processes of exeName (any case) whose main module is folder + exeName.
std::vector<DWORD> FindProcessIds(const std::wstring& exeName, const std::wstring& folder);

// Empties list, then fills it with the local IPv4 addresses of the process's
// TCP endpoints, in the system table's order.
void GetProcessLocalAddresses(DWORD processId, std::vector<std::wstring>& list);
