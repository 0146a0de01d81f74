// The everyday log call: one line at TRACE with the caller's source file name,
// line and qualified function. Outside text goes in as an argument ("%s"),
// never as the format.
#pragma once

#include "platform/log_client.h"

int LogHelper(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...);
int LogHelper(const wchar_t* file, int line, const wchar_t* function, const char* format, ...);

namespace logging {
// LogHelper's writing half: the line at TRACE, its level already asked for.
int WriteTrace(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...);
int WriteTrace(const wchar_t* file, int line, const wchar_t* function, const char* format, ...);
}  // namespace logging

// LogHelper with its question asked where the line is: with TRACE off, the
// usual setting (and the path laid out straight), a line costs that one
// guarded call into the library and no call of its own.
#define LOG_TRACE(file, function, ...)                                   \
  (__builtin_expect(LogClient::LevelEnabled(LOG_TRACE), 0)              \
       ? logging::WriteTrace(file, __LINE__, function, __VA_ARGS__)      \
       : 0)

// A line at ERROR: one site tag per call site, as the library expects.
#define LOG_ERROR(file, function, ...)                                                  \
  do {                                                                                  \
    static volatile long logSiteTag = 0;                                                \
    LogClient* logClient = LogClient::Instance();                                       \
    if (logClient->IsLevelEnabled(LOG_ERROR))                                           \
      logClient->Write(&logSiteTag, LOG_ERROR, 0, file, __LINE__, function, __VA_ARGS__); \
  } while (0)

// A line at INFO: no site tag.
#define LOG_INFO(file, function, ...)                                                  \
  do {                                                                                 \
    LogClient* logClient = LogClient::Instance();                                      \
    if (logClient->IsLevelEnabled(LOG_INFO))                                           \
      logClient->Write(nullptr, LOG_INFO, 0, file, __LINE__, function, __VA_ARGS__);   \
  } while (0)
