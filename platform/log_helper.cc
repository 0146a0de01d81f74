#include "platform/log_helper.h"

int LogHelper(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...) {
  LogClient* client = LogClient::Instance();
  if (!client->IsLevelEnabled(LOG_TRACE)) return 0;
  va_list arguments;
  va_start(arguments, format);
  int result = client->WriteV(nullptr, LOG_TRACE, 0, file, line, function, format, nullptr,
                              arguments);
  va_end(arguments);
  return result;
}

int LogHelper(const wchar_t* file, int line, const wchar_t* function, const char* format, ...) {
  LogClient* client = LogClient::Instance();
  if (!client->IsLevelEnabled(LOG_TRACE)) return 0;
  va_list arguments;
  va_start(arguments, format);
  int result = client->WriteV(nullptr, LOG_TRACE, 0, file, line, function, nullptr, format,
                              arguments);
  va_end(arguments);
  return result;
}
