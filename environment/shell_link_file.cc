#include "environment/shell_link_file.h"

#include <shlguid.h>

#include "platform/seh_guard.h"
#include "platform/utils.h"

namespace {

// Carries the arguments in and the result out through the single void pointer that the guarded
// call passes on. Both pointers are borrowed and need to last only for that call.
struct LoadCall {
  IPersistFile* persist;
  const wchar_t* path;
  HRESULT result;
};

int CallLoad(void* context) {
  auto* call = static_cast<LoadCall*>(context);
  call->result = call->persist->Load(call->path, STGM_READWRITE);
  return 0;
}

int HandleEveryFault(DWORD, void*) { return 1; }

}  // namespace

// S_FALSE (COM already initialised on this thread) also counts as success and must be balanced; a
// failure such as a different threading mode must not be.
ShellLinkFile::ShellLinkFile() { comInitialised_ = SUCCEEDED(CoInitialize(nullptr)); }

ShellLinkFile::~ShellLinkFile() {
  // The interfaces must go before CoUninitialize; left to the member destructors, they would be
  // released after COM has shut down.
  Release();
  if (comInitialised_) CoUninitialize();
}

void ShellLinkFile::Release() {
  persist_.Reset();
  link_.Reset();
}

bool ShellLinkFile::Create() {
  if (!link_ && !persist_ &&
      SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&link_))) &&
      SUCCEEDED(link_.As(&persist_)))
    return true;
  Release();
  return false;
}

// A fault inside the shell while it reads the file counts as a failed load.
bool ShellLinkFile::Load(const std::wstring& path) {
  // The result starts as a failure, so a fault before Load returns cannot be taken for success.
  LoadCall call{persist_.Get(), path.c_str(), E_FAIL};
  return platform::GuardedCall(CallLoad, &call, HandleEveryFault, nullptr) &&
         SUCCEEDED(call.result);
}

bool ShellLinkFile::Open(const std::wstring& path, bool createIfMissing, const wchar_t* target) {
  if (!persist_) return false;
  if (Load(path)) {
    linkPath_ = path;
    targetFailed_ = false;
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(link_->GetPath(buffer, MAX_PATH, nullptr, SLGP_UNCPRIORITY))) return false;
    targetPath_ = buffer;
    return true;
  }
  if (!createIfMissing || !target) return false;
  // Made in memory only: the file appears whole, at the one save.
  linkPath_ = path;
  targetFailed_ = FAILED(link_->SetPath(target));
  return !targetFailed_;
}

bool ShellLinkFile::SetTarget(const std::wstring& target) {
  // Loading again replaces the object's state, so icon or argument changes not yet saved are lost;
  // call this before the other setters.
  if (!persist_ || !Load(linkPath_)) return false;
  targetFailed_ = FAILED(link_->SetPath(target.c_str()));
  if (targetFailed_) return false;
  targetPath_ = target;
  return true;
}

bool ShellLinkFile::SetIcon(const std::wstring& iconFile) {
  if (!link_) return false;
  wchar_t shortPath[MAX_PATH] = {};
  DWORD length = GetShortPathNameW(iconFile.c_str(), shortPath, MAX_PATH);
  // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small, so
  // both cases fall back to the full path.
  const wchar_t* location = (length > 0 && length < MAX_PATH) ? shortPath : iconFile.c_str();
  link_->SetIconLocation(location, 0);
  iconPath_ = iconFile;
  iconIndex_ = 0;
  return true;
}

bool ShellLinkFile::HasIcon() {
  if (!link_) return false;
  wchar_t location[MAX_PATH] = {};
  int index = 0;
  return SUCCEEDED(link_->GetIconLocation(location, MAX_PATH, &index)) && location[0];
}

bool ShellLinkFile::SetArguments(const std::wstring& arguments) {
  if (!link_) return false;
  std::wstring current;
  GetArguments(current);
  if (current != arguments) link_->SetArguments(arguments.c_str());
  return true;
}

bool ShellLinkFile::GetArguments(std::wstring& arguments) {
  if (!link_) return false;
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(link_->GetArguments(buffer, MAX_PATH))) return false;
  arguments = buffer;
  return true;
}

// A link whose target could not be set would point nowhere, or elsewhere.
// The link is saved beside its place and moved there whole and flushed: a
// link rewritten in place and cut off (the launcher ended, the power gone)
// is a link half-written or full of zeros, which no later launch makes again
// as its registration is unchanged.
bool ShellLinkFile::Save() {
  if (!persist_ || targetFailed_) return false;
  return WriteIntoPlace(
      linkPath_,
      [this](const std::wstring& part) {
        return SUCCEEDED(persist_->Save(part.c_str(), FALSE));
      },
      PlaceMode::kReplace);
}
