/*
 * Carries out registry operations on one key handle, m_hKey, which Create, Open or Attach fills
 * and Close or the destructor gives back. The typed setters work out a byte count and end in the
 * SetValue that calls RegSetValueExW; the typed getters read through QueryValue and then compare
 * the stored type. Text sizes are characters outside and bytes inside, at two bytes per wchar_t.
 * SetKeyValue and RecurseDeleteKey use a second, local handle for the sub-key, closed by its
 * destructor on early returns.
 */
#include "platform/registry_handle.h"

#include <cwchar>

namespace WdRegisterUtils {

CWdRegistryHandle::~CWdRegistryHandle() { Close(); }

LONG CWdRegistryHandle::SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes) {
  return RegSetValueExW(m_hKey, valueName, 0, type, static_cast<const BYTE*>(data), bytes);
}

LONG CWdRegistryHandle::SetValue(LPCWSTR text, LPCWSTR valueName, bool multi, int length) {
  // Only -1 means "up to the terminator"; any other negative count is no size.
  if (length < -1) return ERROR_INVALID_PARAMETER;
  if (length == -1) {
    // A multi-string's length cannot be told from its first terminator.
    if (multi) return ERROR_INVALID_PARAMETER;
    // The terminator is stored as part of the text: "abc" becomes 4 characters, so 8 bytes are
    // written. An explicit length is taken as it is and has to count the terminators itself.
    length = static_cast<int>(wcslen(text)) + 1;
  }
  return SetValue(valueName, multi ? REG_MULTI_SZ : REG_SZ, text,
                  static_cast<ULONG>(length) * sizeof(wchar_t));
}

LONG CWdRegistryHandle::SetValue(DWORD value, LPCWSTR valueName) {
  return SetDWORDValue(valueName, value);
}

LONG CWdRegistryHandle::SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes) {
  return SetValue(valueName, REG_BINARY, data, bytes);
}

LONG CWdRegistryHandle::SetDWORDValue(LPCWSTR valueName, DWORD value) {
  return SetValue(valueName, REG_DWORD, &value, sizeof value);
}

LONG CWdRegistryHandle::SetQWORDValue(LPCWSTR valueName, ULONGLONG value) {
  return SetValue(valueName, REG_QWORD, &value, sizeof value);
}

LONG CWdRegistryHandle::SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type) {
  return SetValue(valueName, type, text, static_cast<ULONG>((wcslen(text) + 1) * sizeof(wchar_t)));
}

// Counts characters up to the empty text that ends the list. For "ab" and "c", chars goes 0, 3, 5
// and the last step makes it 6, so 12 bytes are written; an empty list gives 1 character, 2 bytes.
LONG CWdRegistryHandle::SetMultiStringValue(LPCWSTR valueName, LPCWSTR texts) {
  // Every text with its terminator, then the final empty text.
  size_t chars = 0;
  while (texts[chars] != L'\0') chars += wcslen(texts + chars) + 1;
  chars += 1;
  return SetValue(valueName, REG_MULTI_SZ, texts, static_cast<ULONG>(chars * sizeof(wchar_t)));
}

LONG CWdRegistryHandle::QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes) {
  return RegQueryValueExW(m_hKey, valueName, nullptr, type, static_cast<BYTE*>(data), bytes);
}

LONG CWdRegistryHandle::QueryValue(void* data, LPCWSTR valueName, ULONG* bytes) {
  return QueryValue(valueName, nullptr, data, bytes);
}

LONG CWdRegistryHandle::QueryValue(DWORD& value, LPCWSTR valueName) {
  ULONG bytes = sizeof(DWORD);
  return QueryValue(valueName, nullptr, &value, &bytes);
}

LONG CWdRegistryHandle::QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes) {
  DWORD type = 0;
  // Data and byte count are filled in before the type is compared, so ERROR_INVALID_DATA can come
  // back with the buffer already overwritten.
  LONG status = QueryValue(valueName, &type, data, bytes);
  if (status != ERROR_SUCCESS) return status;
  return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG CWdRegistryHandle::QueryDWORDValue(LPCWSTR valueName, DWORD& value) {
  DWORD type = 0;
  ULONG bytes = sizeof(DWORD);
  // The 4-byte size limits what can arrive: an 8-byte value fails here with ERROR_MORE_DATA, while
  // a one-letter REG_SZ (2 characters, 4 bytes) fits and is refused only by the type check below.
  LONG status = QueryValue(valueName, &type, &value, &bytes);
  if (status != ERROR_SUCCESS) return status;
  return type == REG_DWORD ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG CWdRegistryHandle::QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value) {
  DWORD type = 0;
  ULONG bytes = sizeof(ULONGLONG);
  LONG status = QueryValue(valueName, &type, &value, &bytes);
  if (status != ERROR_SUCCESS) return status;
  return type == REG_QWORD ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG CWdRegistryHandle::QueryStringValue(LPCWSTR valueName, LPWSTR text, ULONG* chars) {
  DWORD type = 0;
  ULONG bytes = *chars * sizeof(wchar_t);
  // A 260-character buffer goes in as 520 bytes; for a stored "abc" with its terminator 8 bytes
  // come back, which makes 4 characters.
  LONG status = QueryValue(valueName, &type, text, &bytes);
  // Also on failure: a buffer that is too small learns the size it needs.
  *chars = bytes / sizeof(wchar_t);
  if (status != ERROR_SUCCESS) return status;
  return (type == REG_SZ || type == REG_EXPAND_SZ) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG CWdRegistryHandle::QueryMultiStringValue(LPCWSTR valueName, LPWSTR texts, ULONG* chars) {
  DWORD type = 0;
  ULONG bytes = *chars * sizeof(wchar_t);
  *chars = 0;
  // The count is already zeroed, so unlike in QueryStringValue a buffer that is too small gets 0
  // back, not the needed size. A null buffer makes the registry call succeed and does yield the
  // size.
  LONG status = QueryValue(valueName, &type, texts, &bytes);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
  *chars = bytes / sizeof(wchar_t);
  return ERROR_SUCCESS;
}

LONG CWdRegistryHandle::GetKeySecurity(SECURITY_INFORMATION info,
                                       PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes) {
  return RegGetKeySecurity(m_hKey, info, descriptor, bytes);
}

LONG CWdRegistryHandle::SetKeySecurity(SECURITY_INFORMATION info,
                                       PSECURITY_DESCRIPTOR descriptor) {
  return RegSetKeySecurity(m_hKey, info, descriptor);
}

LONG CWdRegistryHandle::SetKeyValue(LPCWSTR subKey, LPCWSTR text, LPCWSTR valueName) {
  CWdRegistryHandle child;
  LONG status = child.Create(m_hKey, subKey, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  return child.SetStringValue(valueName, text, REG_SZ);
}

LONG CWdRegistryHandle::Create(HKEY parent, LPCWSTR subKey, LPWSTR className, DWORD options,
                               REGSAM access, LPSECURITY_ATTRIBUTES security,
                               LPDWORD disposition) {
  DWORD created = 0;
  // Opening into a local lets parent be the key this object holds, since that one is closed only
  // after the call has used it.
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(parent, subKey, 0, className, options, access, security, &key,
                                &created);
  if (disposition) *disposition = created;
  if (status != ERROR_SUCCESS) return status;
  // From here the status is that of closing the old key, ERROR_SUCCESS when there was none; the
  // new key is held either way.
  status = Close();
  m_hKey = key;
  return status;
}

LONG CWdRegistryHandle::Open(HKEY parent, LPCWSTR subKey, REGSAM access) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(parent, subKey, 0, access, &key);
  if (status != ERROR_SUCCESS) return status;
  status = Close();
  m_hKey = key;
  return status;
}

LONG CWdRegistryHandle::Close() {
  if (!m_hKey) return ERROR_SUCCESS;
  LONG status = RegCloseKey(m_hKey);
  // Cleared even when RegCloseKey fails, so a later Close or the destructor does not close the
  // same handle twice.
  m_hKey = nullptr;
  return status;
}

LONG CWdRegistryHandle::Flush() { return RegFlushKey(m_hKey); }

HKEY CWdRegistryHandle::Detach() {
  HKEY key = m_hKey;
  m_hKey = nullptr;
  return key;
}

void CWdRegistryHandle::Attach(HKEY key) { m_hKey = key; }

LONG CWdRegistryHandle::EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWrite) {
  FILETIME ignored;
  return RegEnumKeyExW(m_hKey, index, name, chars, nullptr, nullptr, nullptr,
                       lastWrite ? lastWrite : &ignored);
}

LONG CWdRegistryHandle::NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                                             BOOL asynchronous) {
  return RegNotifyChangeKeyValue(m_hKey, watchSubtree, filter, event, asynchronous);
}

LONG CWdRegistryHandle::EnumValue(DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD type,
                                  LPBYTE data, LPDWORD dataBytes) {
  return RegEnumValueW(m_hKey, index, name, nameChars, nullptr, type, data, dataBytes);
}

LONG CWdRegistryHandle::DeleteSubKey(LPCWSTR subKey) { return RegDeleteKeyW(m_hKey, subKey); }

// Deletes depth first, because RegDeleteKeyW refuses a key that still has sub-keys. A failure part
// way stops the walk, and what was deleted until then stays deleted.
LONG CWdRegistryHandle::RecurseDeleteKey(LPCWSTR subKey) {
  CWdRegistryHandle child;
  LONG status = child.Open(m_hKey, subKey, KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  wchar_t name[256];
  for (;;) {
    // Always index 0: the previous first sub-key is gone.
    DWORD chars = 256;
    // Any failure to enumerate ends the loop, normally ERROR_NO_MORE_ITEMS; if sub-keys remain,
    // the DeleteSubKey below returns the error.
    if (child.EnumKey(0, name, &chars) != ERROR_SUCCESS) break;
    status = child.RecurseDeleteKey(name);
    // Going on would meet the same undeleted sub-key at index 0 again and never end.
    if (status != ERROR_SUCCESS) return status;
  }
  // While this handle is open the key would only be marked for deletion, not removed.
  child.Close();
  return DeleteSubKey(subKey);
}

LONG CWdRegistryHandle::DeleteValue(LPCWSTR valueName) {
  return RegDeleteValueW(m_hKey, valueName);
}

LONG CWdRegistryHandle::QueryInfoKey(LPWSTR className, LPDWORD classChars, LPDWORD subKeys,
                                     LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                                     LPDWORD values, LPDWORD maxValueNameChars,
                                     LPDWORD maxValueBytes, LPDWORD securityBytes,
                                     PFILETIME lastWrite) {
  return RegQueryInfoKeyW(m_hKey, className, classChars, nullptr, subKeys, maxSubKeyChars,
                          maxClassChars, values, maxValueNameChars, maxValueBytes, securityBytes,
                          lastWrite);
}

}  // namespace WdRegisterUtils
