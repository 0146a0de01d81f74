// The launch's usage events: one record, filled and sent at once as a report.
#pragma once

#include <cstdint>
#include <string>

#include "report/report_blocks.h"

class DataReporter {
 public:
  static DataReporter* Instance();

  // Prepares the report manager and the fields fixed for the run.
  void Initialize();
  void ReportOnEntry();
  void ReportResult(const std::wstring& code);
  void ReportLoginAnswer(int32_t accepted);
  // For the events that their callers fill themselves (kinds 2, 3 and 6).
  void Send();

  report::EventRecord event;

 private:
  DataReporter() = default;
};
