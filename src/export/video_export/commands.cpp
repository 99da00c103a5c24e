// The commands of the band video export: the job slot (start, run, cancel), the band hand-off
// (geometry, tiles, sidebar, watermark), the chunked export (folder, join, clean-up) and the
// check that the destination folder takes a file.
#include <memory>
#include <string>

#include "export/export_output/export_output.hpp"
#include "export/export_output/destination_rules.hpp"
#include "export/export_output/settings_reader.hpp"
#include "engines/ffmpeg/setup.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/arg_fields.hpp"
#include "velmaris/host/commands.hpp"
#include "export/video_export/band_data.hpp"
#include "export/video_export/chunks.hpp"
#include "export/video_export/export_run.hpp"
#include "export/video_export/export_state.hpp"

namespace vm::video_export {

ExportState::RunningMark::~RunningMark() {
  if (!state_) return;
  try {
    state_->slot.lock()->running = false;
  } catch (...) {
    // a poisoned slot answers the poisoned text to every later call anyway
  }
}

namespace {

using host::CommandError;
using host::Invocation;

// Runs `f` on the slot under its lock; `f` answers an error text ("" for none), which is thrown
// only once the lock is released so an expected refusal never poisons the slot.
template <class F>
void with_slot(ExportState& state, F f) {
  std::string error;
  {
    auto slot = state.slot.lock();  // PoisonedError carries the poisoned-lock text
    error = f(*slot);
  }
  if (!error.empty()) throw CommandError(error);
}

// The hand-off commands that need the pending export's band data.
template <class F>
void with_band(ExportState& state, F f) {
  with_slot(state, [&](ExportSlot& slot) -> std::string {
    if (!slot.pending) return kNoActiveExport;
    if (!slot.pending->band) return "init_band_data n'a pas été appelé";
    try {
      f(*slot.pending->band);
    } catch (const BandDataError& e) {
      return e.what();
    }
    return "";
  });
}

// Frees the export slot when the work ends, thrown or not, so the slot is free before the answer
// goes out and a start sent right after the answer is taken.
struct SlotRelease {
  std::shared_ptr<ExportState::RunningMark>& mark;
  ~SlotRelease() { mark.reset(); }
};

// Answers from the blocking pool; every failure is the command's error text.
template <class F>
void answer_blocking(Invocation& inv, const char* name, F work) {
  auto respond = inv.defer();
  auto task = std::make_shared<F>(std::move(work));
  inv.app().runtime().spawn_blocking([task, respond, name] {
    try {
      (*task)();
      respond(host::Answer{true, Json(nullptr)});
    } catch (const std::exception& e) {
      respond(host::Answer{false, Json(std::string(e.what()))});
    } catch (...) {
      respond(host::Answer{false, Json(std::string("unknown error in command ") + name)});
    }
  });
}

}  // namespace

}  // namespace vm::video_export

namespace vm {

using namespace vm::video_export;

void manage_video_export_state(host::StateRegistry& states) { states.manage(std::make_shared<ExportState>()); }

void register_video_export_commands(host::CommandTable& table) {
  table.add_async("start_video_export", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    ExportConfig config = export_output::read_settings(inv, "config", read_export_config);
    std::vector<std::string> sources{config.video_source_path};
    if (config.stem_mix)
      for (const StemMixEntry& s : config.stem_mix->stems) sources.push_back(s.file_path);
    export_output::check_export_destination(inv, config.output_path, sources);
    with_slot(*state, [&](ExportSlot& slot) -> std::string {
      if (slot.pending || slot.running) return kExportBusy;
      state->cancel->store(false);
      slot.pending.emplace(SidecarHandle{std::move(config), nullptr});
      return "";
    });
    return nullptr;
  });

  table.add_async("init_band_data", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    const BandMetadata meta = inv.read("metadata", read_band_metadata);
    std::unique_ptr<BandWriter> band;
    try {
      band = create_band_writer(meta);
    } catch (const BandDataError& e) {
      throw host::CommandError(e.what());
    }
    std::string old_folder;
    try {
      with_slot(*state, [&](ExportSlot& slot) -> std::string {
        if (!slot.pending) return kNoActiveExport;
        if (slot.pending->band) old_folder = slot.pending->band->folder;
        slot.pending->band = std::move(band);
        return "";
      });
    } catch (...) {
      if (band) remove_folder(band->folder);
      throw;
    }
    remove_folder(old_folder);
    return nullptr;
  });

  table.add_raw("append_band_tile", host::Mode::Async, [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    try {
      read_tile_header(inv.body());
    } catch (const BandDataError& e) {
      throw host::CommandError(e.what());
    }
    with_band(*state, [&](BandWriter& band) { write_tile(band, inv.body()); });
    return nullptr;
  });

  table.add_raw("set_band_sidebar", host::Mode::Async, [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    with_band(*state, [&](BandWriter& band) { write_sidebar(band, inv.body()); });
    return nullptr;
  });

  table.add_raw("set_export_watermark", host::Mode::Async, [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    with_band(*state, [&](BandWriter& band) { write_watermark(band, inv.body()); });
    return nullptr;
  });

  table.add_async("run_video_export", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    auto ffmpeg = inv.state<FfmpegState>("ffmpegState");
    auto job = std::make_shared<std::optional<SidecarHandle>>();
    with_slot(*state, [&](ExportSlot& slot) -> std::string {
      if (!slot.pending) return kNoActiveExport;
      *job = std::move(slot.pending);
      slot.pending.reset();
      slot.running = true;
      return "";
    });
    auto mark = std::make_shared<ExportState::RunningMark>(*state);
    RunTools tools;
    try {
      auto paths = ffmpeg->snapshot();
      tools = {paths->ffmpeg, paths->ffprobe, paths->has_zscale};
    } catch (const std::exception& e) {
      if ((*job)->band) remove_folder((*job)->band->folder);
      throw host::CommandError(e.what());
    }
    auto cancel = state->cancel;
    host::EventBus* events = &inv.app().events();
    answer_blocking(inv, "run_video_export", [job, mark, cancel, tools, events]() mutable {
      SlotRelease release{mark};
      run_video_export(*events, std::move(**job), cancel, tools);
    });
    return nullptr;
  });

  // Whether the destination folder takes a new file, asked before a render starts (the render
  // reaches the folder only when it has been encoded whole).
  table.add_async("check_export_folder", [](host::Invocation& inv) -> Json {
    const std::string error = export_output::folder_write_error(inv.str("folder"));
    if (!error.empty()) throw CommandError(error);
    return nullptr;
  });

  table.add_async("cancel_video_export", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    state->cancel->store(true);
    std::optional<SidecarHandle> dropped;
    with_slot(*state, [&](ExportSlot& slot) -> std::string {
      dropped = std::move(slot.pending);
      slot.pending.reset();
      return "";
    });
    if (dropped && dropped->band) {
      const std::string folder = dropped->band->folder;
      dropped.reset();
      remove_folder(folder);
    }
    return nullptr;
  });

  table.add_async("prepare_chunk_dir", [](host::Invocation& inv) -> Json {
    const uint32_t count = inv.read("chunkCount", host::read_u32);
    try {
      return to_json(prepare_chunk_dir(count));
    } catch (const ChunkError& e) {
      throw host::CommandError(e.what());
    }
  });

  table.add_async("concat_video_chunks", [](host::Invocation& inv) -> Json {
    auto state = inv.state<ExportState>("state");
    auto ffmpeg_state = inv.state<FfmpegState>("ffmpegState");
    const std::vector<std::string> chunks = inv.read("chunkPaths", host::read_string_list);
    const std::string output = inv.str("outputPath");
    if (chunks.empty()) throw host::CommandError("Aucun chunk à concaténer");
    try {
      const std::string temp = system_temp_folder();
      for (const auto& path : chunks) check_chunk_path(path, temp);
    } catch (const ChunkError& e) {
      throw host::CommandError(e.what());
    }
    const std::string ffmpeg = ffmpeg_state->ffmpeg_path();
    with_slot(*state, [&](ExportSlot& slot) -> std::string {
      if (slot.pending || slot.running) return kExportBusy;
      state->cancel->store(false);
      slot.running = true;
      return "";
    });
    auto mark = std::make_shared<ExportState::RunningMark>(*state);
    auto cancel = state->cancel;
    answer_blocking(inv, "concat_video_chunks",
                    [chunks, output, ffmpeg, cancel, mark]() mutable {
                      SlotRelease release{mark};
                      run_concat(chunks, output, ffmpeg, *cancel);
                    });
    return nullptr;
  });

  table.add_async("cleanup_chunk_dir", [](host::Invocation& inv) -> Json {
    const std::string dir = inv.str("dir");
    try {
      cleanup_chunk_dir(dir);
    } catch (const ChunkError& e) {
      throw host::CommandError(e.what());
    }
    return nullptr;
  });
}

}  // namespace vm
