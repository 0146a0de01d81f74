// The command-line and file-name rules, kept free of Win32 so that they also
// build natively.
#include "environment/launch_context.h"

namespace MiniAppMisc {

namespace {

// The compare looks at no more than keyLength characters of text, so an argument shorter than the
// key is simply unequal. Case counts: "/ShowUI=" does not match.
bool StartsWith(const std::wstring& text, const wchar_t* key, size_t keyLength) {
  return text.compare(0, keyLength, key, keyLength) == 0;
}

}  // namespace

std::wstring ApplyArguments(const std::vector<std::wstring>& arguments, LaunchContext& context) {
  static const wchar_t kMiniAppId[] = L"/miniappid=";
  static const wchar_t kShowUi[] = L"/showui=";
  static const wchar_t kStartFrom[] = L"/startfrom=";
  std::wstring id;
  // A repeated key overwrites the earlier value, so the last one wins; a later "/miniappid=" with
  // nothing after it sets id back to empty.
  for (const std::wstring& argument : arguments) {
    if (StartsWith(argument, kMiniAppId, 11))
      id = argument.substr(11);
    else if (StartsWith(argument, kShowUi, 8))
      context.showUi = argument.compare(8, std::wstring::npos, L"true") == 0;
    else if (StartsWith(argument, kStartFrom, 11))
      context.startFrom = argument.substr(11);
  }
  return id;
}

std::wstring MiniAppIdFromPath(const std::wstring& pathWithoutExtension) {
  size_t underscore = pathWithoutExtension.rfind(L'_');
  if (underscore == std::wstring::npos) return {};
  std::wstring rest = pathWithoutExtension.substr(underscore + 1);
  size_t marker = rest.find(L"##");
  // rest starts after the last underscore, so "a_b_" followed by 18 characters and "##2" gives
  // those 18. With 17 or 19 characters before the first "##" the result is empty.
  if (marker == std::wstring::npos || marker != 18) return {};
  return rest.substr(0, marker);
}

}  // namespace MiniAppMisc
