// The command-line and file-name rules on any text: ids come only from the
// right places, and nothing is read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "environment/launch_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring text;
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
  // Elements split at blanks, as a stand-in for the system's splitting.
  std::vector<std::wstring> arguments;
  std::wstring current;
  for (wchar_t c : text) {
    if (c == L' ') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  arguments.push_back(current);
  LaunchContext context;
  std::wstring id = MiniAppMisc::ApplyArguments(arguments, context);
  if (!id.empty() && text.find(L"/miniappid=" + id) == std::wstring::npos) abort();
  std::wstring fromName = MiniAppMisc::MiniAppIdFromPath(text);
  if (!fromName.empty() && (fromName.size() != 18 || text.find(fromName + L"##") == std::wstring::npos))
    abort();
  return 0;
}
