#include "export/export_output/export_output.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "export/export_output/stale_files.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"

namespace vm::export_output {

namespace {

const char* name_word(OutputKind k) { return k == OutputKind::Video ? "video" : "audio"; }
const char* creation_word(OutputKind k) { return k == OutputKind::Video ? "vidéo" : "audio"; }
const char* ready_sentence(OutputKind k) { return k == OutputKind::Video ? "La vidéo est prête" : "L'audio est prêt"; }

// What publication says of a failed step: the system's text, with the sibling for a write.
std::string copy_failure_text(const host::CopyFailure& e) {
  const std::string text = os_error_text(e.code().value());
  if (e.step == host::CopyStep::Write) return text + " (" + e.path + ")";
  return text;
}

// While a publication copies beside the destination, a record in the temporary folder names the
// hidden copy, locked for as long as this process writes it: a kill mid-copy leaves the record,
// and the next start's sweep (stale_files.hpp) removes the copy it names.
class PublishRecord {
 public:
  PublishRecord() {
    std::string path = export_temp_folder() + "/" + kPublishRecordPrefix + "XXXXXX";
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) return;  // without a record the copy still goes on; only the clean-up is lost
    path_ = path;
    ::flock(fd_, LOCK_EX);
  }
  ~PublishRecord() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  PublishRecord(const PublishRecord&) = delete;
  PublishRecord& operator=(const PublishRecord&) = delete;
  void name(const std::string& sibling) {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, sibling.data(), sibling.size(), 0);
  }

 private:
  int fd_ = -1;
  std::string path_;
};

std::string folder_of(const std::string& target) {
  const std::string parent = std::filesystem::path(target).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

std::string folder_write_error(const std::string& folder) {
  const std::string dir = folder.empty() ? "." : folder;
  // The effective ids decide, as for the copy itself; a read-only mount answers EROFS.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return "";
  return "Le dossier de destination n'accepte pas l'écriture : " + dir + " (" + os_error_text(errno) +
         "). Choisissez-en un autre avant d'exporter.";
}

std::string random_name_part() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out(6, 'x');
  for (char& c : out) c = kChars[pick(rng)];
  return out;
}

ExportOutput ExportOutput::with_suffix(OutputKind kind, const std::string& suffix) {
  std::string path = export_temp_folder() + "/velmaris-" + name_word(kind) + "-XXXXXX" + suffix;
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0)
    throw ExportOutputError(std::string("Création du fichier ") + creation_word(kind) + " temporaire impossible : " +
                            os_error_text(errno));
  ::close(fd);
  return ExportOutput(std::string(buf.data()), kind);
}

ExportOutput ExportOutput::for_destination(const std::string& destination, OutputKind kind) {
  const std::filesystem::path dest(destination);
  const std::string ext = dest.has_extension() ? dest.extension().string() : "";
  // extension() includes the dot; a name like ".bashrc" has none.
  if (ext.size() > 1 && is_valid_utf8(ext)) return with_suffix(kind, ext);
  return with_suffix(kind, "");
}

ExportOutput::ExportOutput(ExportOutput&& other) noexcept
    : path_(std::move(other.path_)), kind_(other.kind_), retained_(other.retained_), owned_(other.owned_) {
  other.owned_ = false;
}

ExportOutput::~ExportOutput() {
  if (owned_ && !retained_ && !path_.empty()) ::unlink(path_.c_str());
}

void ExportOutput::publish(const std::string& destination, const std::atomic<bool>& cancel) {
  const auto is_cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
  if (is_cancelled()) throw ExportOutputError("cancelled");
  const auto failed = [&](const std::string& error) {
    if (is_cancelled()) throw ExportOutputError("cancelled");  // the render goes with this object
    retained_ = true;
    throw ExportOutputError(std::string(ready_sentence(kind_)) + ", mais son enregistrement dans " + destination +
                            " a échoué : " + error + ". Vous pouvez récupérer le fichier complet ici : " + path_);
  };

  // The result keeps the permission bits of the file it replaces; a new file gets what any
  // program of the user would give it.
  mode_t mode = host::default_new_file_mode();
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  host::CopyIntoPlace how;
  how.mode = mode;
  how.cancel = &cancel;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failed(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string target = destination.find('/') == std::string::npos ? "./" + destination : destination;

  // On the destination's own file system the render itself is renamed into place: nothing is
  // ever written beside the user's file.
  struct stat render_st {}, folder_st {};
  if (::fstat(fd, &render_st) == 0 && S_ISREG(render_st.st_mode) &&
      ::stat(folder_of(target).c_str(), &folder_st) == 0 && folder_st.st_dev == render_st.st_dev) {
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) failed(os_error_text(errno));
    if (is_cancelled()) throw ExportOutputError("cancelled");
    if (::rename(path_.c_str(), target.c_str()) == 0) {
      host::sync_parent_folder(target);
      owned_ = false;
      return;
    }
    if (errno != EXDEV) failed(os_error_text(errno));
  }

  PublishRecord record;
  const std::string folder = folder_of(target);
  bool done = false;
  for (int attempt = 0;; ++attempt) {
    how.sibling_name = std::string(".velmaris-") + name_word(kind_) + "-" + random_name_part();
    record.name(folder + "/" + how.sibling_name);
    try {
      done = host::copy_into_place(fd, target, how);
      break;
    } catch (const host::CopyFailure& e) {
      if (e.step == host::CopyStep::Create && e.code().value() == EEXIST && attempt < 16) {
        ::lseek(fd, 0, SEEK_SET);
        continue;
      }
      failed(copy_failure_text(e));
    } catch (const std::exception& e) {
      failed(e.what());
    }
  }
  if (!done) throw ExportOutputError("cancelled");
  ::unlink(path_.c_str());
  owned_ = false;
}

}  // namespace vm::export_output
