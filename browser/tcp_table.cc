#include "browser/tcp_table.h"

#include <cwchar>

std::wstring AddressText(uint32_t address) {
  const auto* octets = reinterpret_cast<const unsigned char*>(&address);
  wchar_t text[16];
  swprintf(text, 16, L"%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  return text;
}
