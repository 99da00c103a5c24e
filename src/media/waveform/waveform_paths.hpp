// Where a project's waveform caches live: waveforms/ in the application cache folder.
#pragma once
#include <string>

namespace vm::waveform {

// "<cache>/waveforms/<id>.voice.waveform" for the kind "voice", else "<cache>/waveforms/<id>.waveform";
// creates the waveforms folder. Throws storage::StorageError: "invalid project_id: {}",
// "create waveforms dir: {}". The file itself is not looked at.
std::string resolve_waveform_path(const std::string& project_id, const std::string& kind);

}  // namespace vm::waveform
