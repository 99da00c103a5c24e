// The exports' registrations, module by module, in the table's order.
#include "export/commands.hpp"

namespace vm {

void register_video_export_commands(host::CommandTable&);  // video_export/commands.cpp
void register_dub_export_commands(host::CommandTable&);    // dub_export/commands.cpp
void register_video_clip_commands(host::CommandTable&);    // video_clip/commands.cpp
void register_audio_export_commands(host::CommandTable&);  // audio_export/commands.cpp
void register_custom_vo_commands(host::CommandTable&);     // custom_vo_render/commands.cpp
void register_dub_video_commands(host::CommandTable&);     // dub_export/video_commands.cpp

void register_export_commands(host::CommandTable& table) {
  register_video_export_commands(table);
  register_dub_export_commands(table);
  register_video_clip_commands(table);
  register_audio_export_commands(table);
  register_custom_vo_commands(table);
  register_dub_video_commands(table);
}

}  // namespace vm
