// One open registry key with one operation per registry call.
//
// Every operation returns the Win32 code of the call it makes, with two codes
// of its own: ERROR_INVALID_DATA (13) for a value of the wrong type and
// ERROR_INVALID_PARAMETER (87) for a multi-string without a length. Open and
// Create replace the held key only once the new one is open.
#pragma once

#include <windows.h>

namespace WdRegisterUtils {

// Interface to one registry key and the operations on it. The overloads of SetValue and QueryValue
// differ in argument order as well as in type: some take the value name first, others the data. No
// default arguments are declared here, so a call through this type has to pass every argument.
class IWdRegistryHandle {
 public:
  virtual LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes) = 0;
  // length counts characters, not bytes; -1 measures the text and is accepted only when multi is
  // false.
  virtual LONG SetValue(LPCWSTR text, LPCWSTR valueName, bool multi, int length) = 0;
  virtual LONG SetValue(DWORD value, LPCWSTR valueName) = 0;
  virtual LONG SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes) = 0;
  virtual LONG SetDWORDValue(LPCWSTR valueName, DWORD value) = 0;
  virtual LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value) = 0;
  virtual LONG SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type) = 0;
  virtual LONG SetMultiStringValue(LPCWSTR valueName, LPCWSTR texts) = 0;
  // bytes holds the buffer size going in and the stored size coming out. A null data pointer asks
  // for the size alone.
  virtual LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes) = 0;
  virtual LONG QueryValue(void* data, LPCWSTR valueName, ULONG* bytes) = 0;
  // Does not report or compare the stored type, unlike QueryDWORDValue; a value longer than 4
  // bytes fails with ERROR_MORE_DATA.
  virtual LONG QueryValue(DWORD& value, LPCWSTR valueName) = 0;
  virtual LONG QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes) = 0;
  virtual LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value) = 0;
  virtual LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value) = 0;
  // chars is the buffer size in characters going in, and the text's length with its stored
  // terminator coming out.
  virtual LONG QueryStringValue(LPCWSTR valueName, LPWSTR text, ULONG* chars) = 0;
  virtual LONG QueryMultiStringValue(LPCWSTR valueName, LPWSTR texts, ULONG* chars) = 0;
  virtual LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                              LPDWORD bytes) = 0;
  virtual LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) = 0;
  virtual LONG SetKeyValue(LPCWSTR subKey, LPCWSTR text, LPCWSTR valueName) = 0;
  virtual LONG Create(HKEY parent, LPCWSTR subKey, LPWSTR className, DWORD options,
                      REGSAM access, LPSECURITY_ATTRIBUTES security, LPDWORD disposition) = 0;
  virtual LONG Open(HKEY parent, LPCWSTR subKey, REGSAM access) = 0;
  virtual LONG Close() = 0;
  virtual LONG Flush() = 0;
  // Hands the key to the caller, who then has to close it; this object is left empty.
  virtual HKEY Detach() = 0;
  // Takes over the key, which Close or the destructor will close. Call it on an empty object,
  // after Close or Detach, as the handle is simply replaced.
  virtual void Attach(HKEY key) = 0;
  // chars includes the terminator going in and excludes it coming out, so it has to be set again
  // before each call.
  virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWrite) = 0;
  // With asynchronous set the call returns at once and event is signalled on a change; otherwise
  // it blocks until then. One call reports one change, so a watcher calls again.
  virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                                    BOOL asynchronous) = 0;
  virtual LONG EnumValue(DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD type, LPBYTE data,
                         LPDWORD dataBytes) = 0;
  // Fails when the sub-key has sub-keys of its own; RecurseDeleteKey handles those.
  virtual LONG DeleteSubKey(LPCWSTR subKey) = 0;
  virtual LONG RecurseDeleteKey(LPCWSTR subKey) = 0;
  virtual LONG DeleteValue(LPCWSTR valueName) = 0;
  // The longest names are counted in characters without the terminator, so a buffer needs one
  // more; maxValueBytes is in bytes. Pointers for unwanted results may be null.
  virtual LONG QueryInfoKey(LPWSTR className, LPDWORD classChars, LPDWORD subKeys,
                            LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                            LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                            LPDWORD securityBytes, PFILETIME lastWrite) = 0;
  virtual HKEY GetHandle() const = 0;
  virtual ~IWdRegistryHandle() = default;
};

// Owns at most one key at a time. The default arguments exist only on this class: Open asks for
// read and write access unless told otherwise, so a caller with read rights alone has to pass
// KEY_READ.
class CWdRegistryHandle : public IWdRegistryHandle {
 public:
  CWdRegistryHandle() = default;
  // A copy would hold the same handle and close it a second time.
  CWdRegistryHandle(const CWdRegistryHandle&) = delete;
  CWdRegistryHandle& operator=(const CWdRegistryHandle&) = delete;
  ~CWdRegistryHandle() override;

  LONG SetValue(LPCWSTR valueName, DWORD type, const void* data, ULONG bytes) override;
  LONG SetValue(LPCWSTR text, LPCWSTR valueName, bool multi, int length) override;
  LONG SetValue(DWORD value, LPCWSTR valueName) override;
  LONG SetBinaryValue(LPCWSTR valueName, const void* data, ULONG bytes) override;
  LONG SetDWORDValue(LPCWSTR valueName, DWORD value) override;
  LONG SetQWORDValue(LPCWSTR valueName, ULONGLONG value) override;
  LONG SetStringValue(LPCWSTR valueName, LPCWSTR text, DWORD type = REG_SZ) override;
  LONG SetMultiStringValue(LPCWSTR valueName, LPCWSTR texts) override;
  LONG QueryValue(LPCWSTR valueName, DWORD* type, void* data, ULONG* bytes) override;
  LONG QueryValue(void* data, LPCWSTR valueName, ULONG* bytes) override;
  LONG QueryValue(DWORD& value, LPCWSTR valueName) override;
  LONG QueryBinaryValue(LPCWSTR valueName, void* data, ULONG* bytes) override;
  LONG QueryDWORDValue(LPCWSTR valueName, DWORD& value) override;
  LONG QueryQWORDValue(LPCWSTR valueName, ULONGLONG& value) override;
  LONG QueryStringValue(LPCWSTR valueName, LPWSTR text, ULONG* chars) override;
  LONG QueryMultiStringValue(LPCWSTR valueName, LPWSTR texts, ULONG* chars) override;
  LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                      LPDWORD bytes) override;
  LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) override;
  LONG SetKeyValue(LPCWSTR subKey, LPCWSTR text, LPCWSTR valueName) override;
  LONG Create(HKEY parent, LPCWSTR subKey, LPWSTR className = nullptr,
              DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_READ | KEY_WRITE,
              LPSECURITY_ATTRIBUTES security = nullptr, LPDWORD disposition = nullptr) override;
  LONG Open(HKEY parent, LPCWSTR subKey, REGSAM access = KEY_READ | KEY_WRITE) override;
  LONG Close() override;
  LONG Flush() override;
  HKEY Detach() override;
  void Attach(HKEY key) override;
  LONG EnumKey(DWORD index, LPWSTR name, LPDWORD chars, FILETIME* lastWrite = nullptr) override;
  LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event,
                            BOOL asynchronous) override;
  LONG EnumValue(DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD type, LPBYTE data,
                 LPDWORD dataBytes) override;
  LONG DeleteSubKey(LPCWSTR subKey) override;
  LONG RecurseDeleteKey(LPCWSTR subKey) override;
  LONG DeleteValue(LPCWSTR valueName) override;
  LONG QueryInfoKey(LPWSTR className, LPDWORD classChars, LPDWORD subKeys,
                    LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                    LPDWORD maxValueNameChars, LPDWORD maxValueBytes, LPDWORD securityBytes,
                    PFILETIME lastWrite) override;
  // Lends the handle: ownership stays here, and the caller's copy goes stale once Close, Open or
  // Create closes the key.
  HKEY GetHandle() const override { return m_hKey; }

 private:
  // Null while no key is held; Close then does nothing and reports success.
  HKEY m_hKey = nullptr;
};

}  // namespace WdRegisterUtils
