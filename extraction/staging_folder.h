// Staging folders: private folders beside an extraction's target where files
// are made before they appear under their names. Each is named after its
// owner, a process and its start time, so that a later extraction can tell
// one whose launcher was killed and remove it.
#pragma once

#include <string>

#include "extraction/extraction_files.h"

namespace extraction {

// The long form ("\\?\") of a full path, so that names below it may exceed
// MAX_PATH. Empty when the path cannot be made full.
std::wstring LongPath(const std::wstring& path);

// A new name for a staging folder of this process beside root, in the long
// form; empty when root cannot be made full.
std::wstring NewStagingFolder(const std::wstring& root);

// Removes the staging folders beside root whose owner is no longer running.
void RemoveAbandonedStaging(Files& files, const std::wstring& root);

// Removes a folder and everything below it, as far as it can. Links to
// elsewhere (junctions, symbolic links) are removed, never followed.
void RemoveTree(Files& files, const std::wstring& path);

}  // namespace extraction
