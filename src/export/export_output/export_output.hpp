// Staging of an export's output: FFmpeg renders into a fresh file of the temporary folder, and
// only a finished render is copied beside the destination and renamed over it. A destination
// never holds a half-written file, an earlier file survives a failed or cancelled export, and a
// render whose final copy fails stays in the temporary folder, named in the error.
#pragma once
#include <atomic>
#include <stdexcept>
#include <string>

namespace vm::export_output {

// The error of staging or publishing; what() is the text callers answer unchanged.
struct ExportOutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class OutputKind { Video, Audio };

class ExportOutput {
 public:
  // An empty file "velmaris-{video|audio}-XXXXXX{suffix}" of the temporary folder (owner-only).
  // Throws "Création du fichier {vidéo|audio} temporaire impossible : {error}".
  static ExportOutput with_suffix(OutputKind kind, const std::string& suffix);
  // with_suffix with "." + the destination's extension when it has one in valid UTF-8.
  static ExportOutput for_destination(const std::string& destination, OutputKind kind);

  ExportOutput(ExportOutput&& other) noexcept;
  ExportOutput& operator=(ExportOutput&&) = delete;
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;
  // Removes the render unless it was retained by a failed publication.
  ~ExportOutput();

  // The file FFmpeg writes.
  const std::string& path() const { return path_; }
  OutputKind kind() const { return kind_; }

  // Puts the render over `destination` with the mode of the file it replaces (else 0666 less the
  // umask): renamed there when both lie on one file system, else copied into
  // ".velmaris-{video|audio}-XXXXXX" beside it (named in a "velmaris-publish-*" record of the
  // temporary folder while it is written), flushed and renamed over it; the render is then removed. `cancel` is looked at before each 1 MiB block and
  // before the rename: "cancelled", nothing left behind. Any other failure keeps the render and
  // throws "{La vidéo est prête|L'audio est prêt}, mais son enregistrement dans {destination} a
  // échoué : {error}. Vous pouvez récupérer le fichier complet ici : {render}".
  void publish(const std::string& destination, const std::atomic<bool>& cancel);

 private:
  ExportOutput(std::string path, OutputKind kind) : path_(std::move(path)), kind_(kind) {}
  std::string path_;
  OutputKind kind_;
  bool retained_ = false;
  bool owned_ = true;
};

// "" when the folder can take a new file, else "Le dossier de destination n'accepte pas
// l'écriture : {folder} ({error}). Choisissez-en un autre avant d'exporter.". Asked before an
// export encodes: the copy into the folder only comes at the end of the render.
// Also the command `check_export_folder`.
std::string folder_write_error(const std::string& folder);

// 6 letters or digits, for names that must not be guessed.
std::string random_name_part();

}  // namespace vm::export_output
