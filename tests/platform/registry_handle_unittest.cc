/*
 * Checks the registry key wrapper against real keys below a scratch key in HKEY_CURRENT_USER. The
 * fixture opens that key once for each test, and the tests write through the wrapper and read back
 * values, types, sizes and error codes. Sizes passed by pointer carry the buffer's capacity in and
 * the size found out, so they are set again before a buffer is reused. Other tests follow the
 * handle itself through opening, creating, detaching, attaching and closing.
 */
#include "platform/registry_handle.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/test_support.h"

namespace {

using WdRegisterUtils::CWdRegistryHandle;

class RegistryHandleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS, key_.Open(HKEY_CURRENT_USER, scratch_.subKey().c_str()));
  }
  // Declared before key_, so it is made first and destroyed last: the scratch key outlives the
  // object that holds it open.
  test::ScratchKey scratch_;
  CWdRegistryHandle key_;
};

TEST_F(RegistryHandleTest, TypedValuesRoundTrip) {
  EXPECT_EQ(ERROR_SUCCESS, key_.SetDWORDValue(L"d", 0x12345678));
  EXPECT_EQ(ERROR_SUCCESS, key_.SetQWORDValue(L"q", 0x1122334455667788ULL));
  const BYTE blob[3] = {1, 2, 3};
  EXPECT_EQ(ERROR_SUCCESS, key_.SetBinaryValue(L"b", blob, sizeof blob));
  EXPECT_EQ(ERROR_SUCCESS, key_.SetStringValue(L"s", L"text", REG_SZ));
  EXPECT_EQ(ERROR_SUCCESS, key_.SetStringValue(L"e", L"%TEMP%", REG_EXPAND_SZ));
  // The literal's own terminator serves as the final empty text: "one" and "two" with a terminator
  // each take 8 characters, and the last one makes 9.
  EXPECT_EQ(ERROR_SUCCESS, key_.SetMultiStringValue(L"m", L"one\0two\0"));
  // The unsigned number selects the overload for DWORD values, which takes the value first and the
  // name second.
  EXPECT_EQ(ERROR_SUCCESS, key_.SetValue(7u, L"d2"));

  DWORD d = 0;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryDWORDValue(L"d", d));
  EXPECT_EQ(0x12345678u, d);
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryValue(d, L"d2"));
  EXPECT_EQ(7u, d);
  ULONGLONG q = 0;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryQWORDValue(L"q", q));
  EXPECT_EQ(0x1122334455667788ULL, q);
  BYTE read[8] = {};
  ULONG bytes = sizeof read;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryBinaryValue(L"b", read, &bytes));
  EXPECT_EQ(3u, bytes);
  EXPECT_EQ(0, memcmp(blob, read, 3));

  wchar_t text[32];
  ULONG chars = 32;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryStringValue(L"s", text, &chars));
  EXPECT_STREQ(L"text", text);
  // The count includes the terminator: 4 + 1.
  EXPECT_EQ(5u, chars);
  chars = 32;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryStringValue(L"e", text, &chars));
  EXPECT_STREQ(L"%TEMP%", text) << "expandable strings come back as stored";

  wchar_t multi[32];
  chars = 32;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryMultiStringValue(L"m", multi, &chars));
  EXPECT_EQ(9u, chars) << "both texts with terminators and the final empty text";
  EXPECT_EQ(0, memcmp(L"one\0two\0", multi, 9 * sizeof(wchar_t)));
}

TEST_F(RegistryHandleTest, WrongTypeGivesInvalidData) {
  // With its terminator L"a" takes 2 * 2 = 4 bytes, the size of a DWORD, so only a check of the
  // type can refuse it.
  key_.SetStringValue(L"s", L"a", REG_SZ);  // 4 bytes: fits where a number would
  key_.SetStringValue(L"long", L"text", REG_SZ);
  key_.SetDWORDValue(L"d", 1);
  DWORD d;
  ULONGLONG q;
  BYTE b[16];
  ULONG bytes = sizeof b;
  wchar_t text[16];
  ULONG chars = 16;
  EXPECT_EQ(ERROR_INVALID_DATA, key_.QueryDWORDValue(L"s", d));
  EXPECT_EQ(ERROR_INVALID_DATA, key_.QueryQWORDValue(L"d", q));
  EXPECT_EQ(ERROR_INVALID_DATA, key_.QueryBinaryValue(L"d", b, &bytes));
  EXPECT_EQ(ERROR_INVALID_DATA, key_.QueryStringValue(L"d", text, &chars));
  chars = 16;
  EXPECT_EQ(ERROR_INVALID_DATA, key_.QueryMultiStringValue(L"s", text, &chars));
  EXPECT_EQ(0u, chars);
  // The plain forms do not look at the type.
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryValue(d, L"s"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.QueryDWORDValue(L"missing", d));
  // L"text" needs 5 * 2 = 10 bytes. The size error comes before any verdict on the type, so a
  // caller can get either code for a text value.
  EXPECT_EQ(ERROR_MORE_DATA, key_.QueryDWORDValue(L"long", d)) << "at most 4 bytes are read";
}

TEST_F(RegistryHandleTest, SmallStringBufferLearnsTheSize) {
  key_.SetStringValue(L"s", std::wstring(30, L'x').c_str(), REG_SZ);
  wchar_t text[10];
  ULONG chars = 10;
  EXPECT_EQ(ERROR_MORE_DATA, key_.QueryStringValue(L"s", text, &chars));
  // 30 characters and the terminator: the count now tells how large a buffer the next try needs.
  EXPECT_EQ(31u, chars);
}

TEST_F(RegistryHandleTest, SetValueTextForms) {
  // The length -1 asks for the text to be measured up to its terminator. A multi-string has
  // terminators inside, so measuring would stop after "a"; the caller must give the length.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, key_.SetValue(L"a\0b\0", L"m", true, -1));
  // Other negative lengths are no size at all (not a huge byte count).
  for (int length : {-2, -3, INT_MIN})
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key_.SetValue(L"abc", L"m", false, length)) << length;
  DWORD type = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.QueryValue(L"m", &type, nullptr, nullptr))
      << "nothing written";

  EXPECT_EQ(ERROR_SUCCESS, key_.SetValue(L"abc", L"s", false, -1));
  ULONG bytes = 0;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryValue(L"s", &type, nullptr, &bytes));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  // The terminator is stored too: (3 + 1) * 2 bytes.
  EXPECT_EQ(8u, bytes);

  // The 5 counts characters with all terminators: a, 0, b, 0 and the literal's own 0, which make
  // 10 bytes.
  EXPECT_EQ(ERROR_SUCCESS, key_.SetValue(L"a\0b\0", L"m", true, 5));
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryValue(L"m", &type, nullptr, &bytes));
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
  EXPECT_EQ(10u, bytes);
}

TEST_F(RegistryHandleTest, FailedOpenKeepsTheKeyHeld) {
  HKEY held = key_.GetHandle();
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.Open(held, L"does\\not\\exist"));
  EXPECT_EQ(held, key_.GetHandle());
  // The write shows that the held key is still open, not just that the handle has the same value.
  EXPECT_EQ(ERROR_SUCCESS, key_.SetDWORDValue(L"still", 1));
}

TEST_F(RegistryHandleTest, CreateOpenCloseDetachAttach) {
  CWdRegistryHandle child;
  DWORD disposition = 0;
  EXPECT_EQ(ERROR_SUCCESS, child.Create(key_.GetHandle(), L"a\\b", nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                        &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  // The object already holds this key from the first call, and creating over it works. Only the
  // disposition tells the two outcomes apart.
  EXPECT_EQ(ERROR_SUCCESS, child.Create(key_.GetHandle(), L"a\\b", nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                        &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);

  // Detach empties the object but leaves the key open, so the caller now owns the raw handle.
  // Attach gives it back, and the Flush below succeeds only if it was never closed.
  HKEY raw = child.Detach();
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(nullptr, child.GetHandle());
  EXPECT_EQ(ERROR_SUCCESS, child.Close()) << "closing an empty object";
  child.Attach(raw);
  EXPECT_EQ(raw, child.GetHandle());
  EXPECT_EQ(ERROR_SUCCESS, child.Flush());
  EXPECT_EQ(ERROR_SUCCESS, child.Close());
  EXPECT_EQ(nullptr, child.GetHandle());
}

TEST_F(RegistryHandleTest, SetKeyValueAndEnumeration) {
  EXPECT_EQ(ERROR_SUCCESS, key_.SetKeyValue(L"sub", L"hello", L"greeting"));
  EXPECT_EQ(ERROR_SUCCESS, key_.SetDWORDValue(L"n", 1));

  wchar_t name[64];
  DWORD chars = 64;
  EXPECT_EQ(ERROR_SUCCESS, key_.EnumKey(0, name, &chars));  // no place for the time
  EXPECT_STREQ(L"sub", name);
  chars = 64;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, key_.EnumKey(1, name, &chars));

  DWORD subKeys = 0, values = 0;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryInfoKey(nullptr, nullptr, &subKeys, nullptr, nullptr,
                                             &values, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1u, subKeys);
  // Just "n" is counted: SetKeyValue put "greeting" into the sub-key, not into key_ itself.
  EXPECT_EQ(1u, values);

  chars = 64;
  DWORD type = 0;
  EXPECT_EQ(ERROR_SUCCESS, key_.EnumValue(0, name, &chars, &type, nullptr, nullptr));
  EXPECT_STREQ(L"n", name);
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);

  CWdRegistryHandle sub;
  ASSERT_EQ(ERROR_SUCCESS, sub.Open(key_.GetHandle(), L"sub", KEY_READ));
  wchar_t text[16];
  ULONG textChars = 16;
  EXPECT_EQ(ERROR_SUCCESS, sub.QueryStringValue(L"greeting", text, &textChars));
  EXPECT_STREQ(L"hello", text);

  EXPECT_EQ(ERROR_SUCCESS, key_.DeleteValue(L"n"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.DeleteValue(L"n"));
}

TEST_F(RegistryHandleTest, RecurseDeleteKey) {
  CWdRegistryHandle deep;
  // One call creates all three levels, so the deletion below has a nested branch and a sibling to
  // work through.
  ASSERT_EQ(ERROR_SUCCESS, deep.Create(key_.GetHandle(), L"top\\mid\\low"));
  deep.SetDWORDValue(L"v", 1);
  // Windows keeps a deleted key alive until its last handle is closed, so no handle below "top" is
  // left open before the deletion.
  deep.Close();
  CWdRegistryHandle sibling;
  ASSERT_EQ(ERROR_SUCCESS, sibling.Create(key_.GetHandle(), L"top\\other"));
  sibling.Close();

  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.RecurseDeleteKey(L"missing"));
  EXPECT_NE(ERROR_SUCCESS, key_.DeleteSubKey(L"top")) << "a key with sub-keys stays";
  EXPECT_EQ(ERROR_SUCCESS, key_.RecurseDeleteKey(L"top"));
  CWdRegistryHandle gone;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, gone.Open(key_.GetHandle(), L"top", KEY_READ));
}

TEST_F(RegistryHandleTest, SecurityAndNotification) {
  DWORD size = 0;
  // With no buffer and a size of 0 the call cannot succeed; it reports the size needed instead.
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER,
            key_.GetKeySecurity(OWNER_SECURITY_INFORMATION, nullptr, &size));
  EXPECT_GT(size, 0u);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The last argument makes the call return at once and signal the event later. It must come
  // before the write below, since only changes made after it are reported.
  EXPECT_EQ(ERROR_SUCCESS,
            key_.NotifyChangeKeyValue(FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  key_.SetDWORDValue(L"changed", 1);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));
  CloseHandle(event);
}

}  // namespace
