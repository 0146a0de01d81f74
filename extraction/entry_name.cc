/*
 * Turns an archive's stored name into a relative Windows path, or an empty string when it is
 * refused. RelativeTarget cuts the name at either kind of slash and passes each element to
 * IsAcceptedElement, which ends with the device-name test. One bad element refuses the whole name,
 * so no partly cleaned path comes out.
 */
#include "extraction/entry_name.h"

#include <cwctype>

namespace extraction {
namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Only text is raised to upper case, so the second argument must already be in capitals. Both must
// end together: "CO" and "CONX" do not match "CON".
bool SameLetters(const std::wstring& text, const wchar_t* upper) {
  size_t i = 0;
  for (; upper[i]; ++i)
    if (i >= text.size() || towupper(text[i]) != upper[i]) return false;
  return i == text.size();
}

// "CON", "nul.txt", "com1.log", "LPT²": the base name before the first dot,
// trailing spaces ignored as Windows ignores them.
bool IsDeviceName(const std::wstring& element) {
  std::wstring base = element.substr(0, element.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (SameLetters(base, device)) return true;
  // Numbered devices have exactly four characters, so "COM1" goes on to the digit test while
  // "COM10" is an ordinary name.
  if (base.size() != 4) return false;
  const wchar_t digit = base[3];
  const bool numbered = (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' ||
                        digit == L'\u00b2' || digit == L'\u00b3';
  return numbered && (SameLetters(base.substr(0, 3), L"COM") || SameLetters(base.substr(0, 3), L"LPT"));
}

bool IsAcceptedElement(const std::wstring& element) {
  if (element.empty() || element == L"." || element == L"..") return false;
  if (element.back() == L'.' || element.back() == L' ') return false;
  for (wchar_t c : element) {
    if (c < 32) return false;
    switch (c) {
      case L'<': case L'>': case L':': case L'"': case L'|': case L'?': case L'*':
        return false;
      default:
        break;
    }
  }
  return !IsDeviceName(element);
}

}  // namespace

std::wstring RelativeTarget(const std::wstring& storedName) {
  std::wstring name = storedName;
  // A folder entry ends in one separator; an absolute name begins with one.
  if (!name.empty() && IsSeparator(name.back())) name.pop_back();
  std::wstring target;
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::wstring element = name.substr(start, end - start);
    // Empty elements are refused here: "a/b/" gives "a\b", but "/a", "a//b" and "a//" are refused,
    // as is an empty name.
    if (!IsAcceptedElement(element)) return {};
    if (!target.empty()) target += L'\\';
    target += element;
    if (end == name.size()) return target;
    start = end + 1;
  }
}

}  // namespace extraction
