#include "platform/log_helper.h"

namespace {

int WriteTraceV(const wchar_t* file, int line, const wchar_t* function, const wchar_t* wideFormat,
                const char* narrowFormat, va_list arguments) {
  // Without parentheses LOG_TRACE is the level value, not the function-like macro of that name.
  // The callers here pass exactly one non-null format.
  return LogClient::Instance()->WriteV(nullptr, LOG_TRACE, 0, file, line, function, wideFormat,
                                       narrowFormat, arguments);
}

}  // namespace

int LogHelper(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...) {
  if (!LogClient::LevelEnabled(LOG_TRACE)) return 0;
  va_list arguments;
  va_start(arguments, format);
  int result = WriteTraceV(file, line, function, format, nullptr, arguments);
  va_end(arguments);
  return result;
}

int LogHelper(const wchar_t* file, int line, const wchar_t* function, const char* format, ...) {
  if (!LogClient::LevelEnabled(LOG_TRACE)) return 0;
  va_list arguments;
  va_start(arguments, format);
  int result = WriteTraceV(file, line, function, nullptr, format, arguments);
  va_end(arguments);
  return result;
}

namespace logging {

int WriteTrace(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = WriteTraceV(file, line, function, format, nullptr, arguments);
  va_end(arguments);
  return result;
}

int WriteTrace(const wchar_t* file, int line, const wchar_t* function, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = WriteTraceV(file, line, function, nullptr, format, arguments);
  va_end(arguments);
  return result;
}

}  // namespace logging
