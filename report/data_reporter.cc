/*
 * Fills one shared event record and passes it to the report manager at once. Initialize has to run
 * first, as it brings the manager up and sets the id and version fields that later events reuse. A
 * field that a report method does not set keeps its value from the event before, so a login answer
 * still carries the last detail.
 */
#include "report/data_reporter.h"

#include "environment/discovery.h"
#include "environment/launch_context.h"
#include "platform/log_helper.h"
#include "platform/utils.h"
#include "report/report_manager.h"

namespace {

constexpr int32_t kClientVersion = 1001;
constexpr uint16_t kProductId = 3;

WdReportMgr::CReportManager* Manager() { return WdReportMgr::CReportManager::Instance(); }

}  // namespace

DataReporter* DataReporter::Instance() {
  // Asked for on the GUI thread only.
  static DataReporter* reporter = new DataReporter();
  return reporter;
}

void DataReporter::Initialize() {
  const std::wstring library = MiniAppMisc::GetWardexInstallFolder() + L"rq.dll";
  if (!Manager()->Init(library))
    LOG_TRACE(L"DataReporter", L"DataReporter::Initialize", L"datareport initialize failed");
  // These setters follow the first Init because Init writes the client version and supply id
  // itself.
  Manager()->SetProductVersion(kProductId, kClientVersion);
  Manager()->SetSupplyId(0);
  // After a successful first Init this only raises the reference count; otherwise the manager
  // searches for the library.
  Manager()->Init(L"");
  event.miniAppId = ToAnsi(MiniAppMisc::GetMiniAppId());
  event.clientVersion = kClientVersion;
  event.parleyVersion = ToAnsi(MiniAppMisc::GetParleyDisplayVersion());
  event.wardexVersion = ToAnsi(MiniAppMisc::GetWardexDisplayVersion());
}

void DataReporter::ReportOnEntry() {
  LOG_TRACE(L"DataReporter", L"DataReporter::ReportOnEntry", L"start report");
  event.kind = 0;
  event.detail = ToAnsi(MiniAppMisc::GetStartFrom());
  LOG_INFO(L"DataReporter", L"DataReporter::ReportOnEntry", "ReportOnEntry startfrom=%s",
           event.detail.c_str());
  Send();
}

void DataReporter::ReportResult(const std::wstring& code) {
  event.kind = 1;
  event.detail = ToAnsi(code);
  Send();
}

void DataReporter::ReportLoginAnswer(int32_t accepted) {
  event.kind = 5;
  event.accepted = accepted;
  Send();
}

void DataReporter::Send() { Manager()->SendEvent(event); }
