// The report manager: loads the host suite's report client library, holds the
// identity the launcher reports under, the common data and the switches, and
// sends each event at once as one report.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "report/report_blocks.h"
#include "report/report_switches.h"

namespace utils {

template <typename T>
class CSingleton {
 public:
  virtual ~CSingleton() = default;
};

}  // namespace utils

namespace WdReportMgr {

class CReportManager : public utils::CSingleton<CReportManager> {
 public:
  static CReportManager* Instance();
  ~CReportManager() override;
  CReportManager(const CReportManager&) = delete;
  CReportManager& operator=(const CReportManager&) = delete;

  // Loads the library (path empty: the default places); 1 when initialised.
  int Init(const std::wstring& path);
  int Uninit();
  void SetProductVersion(uint16_t productId, int64_t clientVersion);
  void SetSupplyId(uint32_t supplyId);
  // Sends the event as report 6972; 1 when the library accepted it.
  int SendEvent(const report::EventRecord& event);

  int EnsureCommonData();
  int InitCommonData();
  int FillSysInfo();
  int FillIEVersion();
  int RefreshMemoryUsage();
  int LoadSwitches();
  int IsReportEnabled(uint32_t reportId);
  int CheckSharedSwitch(uint32_t reportId);
  // What the process's exit does: every later operation does nothing.
  void DestroyAtExit();

  bool initialised() const { return initialised_ != 0; }
  LONG refCount() const { return refCount_; }

  static constexpr uint16_t kEventReportId = 6972;
  static constexpr uint16_t kReportPort = 36688;

 private:
  CReportManager();
  bool Alive() const { return !destroyed_; }
  std::wstring FindClientLibrary();

  int64_t clientVersion_ = 0;
  int64_t logonedNatter_ = 0;
  uint32_t supplyId_ = 0;
  uint16_t productId_ = 0;
  std::unique_ptr<report::ReportCommonData> commonData_;
  LONG initialised_ = 0;
  report::ReportSwitches switches_;
  LONG commonReady_ = 0;
  volatile LONG refCount_ = 0;
  CRITICAL_SECTION lock_;
  volatile LONG destroyed_ = 0;
};

// The host suite's version, packed; the built-in default when it cannot be read.
int64_t ReadSuitePackedVersion();
// "SupplyID" of the suite's key, read as 4 bytes whatever its type; 0 without it.
uint32_t ReadSupplyId();
// The account number: a wide decimal string at a byte offset of a login record.
int64_t NatterAccountAt(const uint8_t* record, size_t bytes, size_t offset);

}  // namespace WdReportMgr
