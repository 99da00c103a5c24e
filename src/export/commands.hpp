// The exports' registrations and the managed states that hold one export each.
//
// Files: video_export/ (band_data, export_graph, export_run, chunks), export_output/ (check_export_folder,
// publication, settings_reader, source_facts, destination_rules, stale_files), dub_export/
// (mix_graph, take_premix, dub_run, loudness), video_clip/, audio_export/, custom_vo_render/.
#pragma once
#include "velmaris/host/commands.hpp"
#include "velmaris/host/states.hpp"

namespace vm {

// video_export/, dub_export/, video_clip/, audio_export/, custom_vo_render/.
void register_export_commands(host::CommandTable& table);

void manage_video_export_state(host::StateRegistry&);  // video_export/commands.cpp
void manage_dub_export_state(host::StateRegistry&);    // dub_export/commands.cpp
void manage_video_clip_state(host::StateRegistry&);    // video_clip/commands.cpp
void manage_audio_export_state(host::StateRegistry&);  // audio_export/commands.cpp

}  // namespace vm
