// The everyday log call: one line at TRACE with the caller's source file name,
// line and qualified function. Outside text goes in as an argument ("%s"),
// never as the format.
#pragma once

#include "platform/log_client.h"

int LogHelper(const wchar_t* file, int line, const wchar_t* function, const wchar_t* format, ...);
int LogHelper(const wchar_t* file, int line, const wchar_t* function, const char* format, ...);

#define LOG_TRACE(file, function, ...) LogHelper(file, __LINE__, function, __VA_ARGS__)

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
