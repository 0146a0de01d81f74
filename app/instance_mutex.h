// The one-launcher-per-mini-app guard: a named mutex per id.
#pragma once

#include <string>

// "Mutex:{0301D39B-FE20-492F-A76B-4E9E5FEF002F}--" and the id. A backslash
// would name a folder of the object namespace that does not exist and make
// the mutex fail, so it stands as "/" there; every other id is used as it is.
std::wstring InstanceMutexName(const std::wstring& miniAppId);
