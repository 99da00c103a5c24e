#include "cloud/cloud_media/download_relay.hpp"

namespace vm::cloud_media {

namespace {

using shot_detection::RemoteVideo;

[[noreturn]] void refuse(const std::string& value) { throw DownloadError("refused: " + value); }

// The address in the relay's form, or a refusal naming it.
RemoteVideo checked_address(const std::string& address) {
  std::optional<RemoteVideo> remote;
  try {
    remote = shot_detection::classify_media_address(address);
  } catch (const shot_detection::ShotDetectionError&) {
    refuse(address);
  }
  if (!remote) refuse(address);  // a local path
  return *remote;
}

}  // namespace

DownloadSources check_download_sources(const CloudMediaDownloadArgs& args) {
  if (!shot_detection::is_relay_id(args.project_id)) refuse(args.project_id);
  DownloadSources s{checked_address(args.video_url), checked_address(args.audio_url)};
  if (!shot_detection::is_video_playlist_name(s.video.name) || s.video.project != args.project_id) refuse(args.video_url);
  if (!shot_detection::is_audio_playlist_name(s.audio.name) || s.audio.project != args.project_id ||
      s.audio.bundle != s.video.bundle)
    refuse(args.audio_url);
  return s;
}

DownloadLease::DownloadLease(native_audio_relay::MediaRelay& relay, uint16_t port, const DownloadSources& sources,
                             const std::string& token) {
  // The same token changes nothing in the relay; an empty one leaves the relay's own.
  if (!token.empty()) relay.set_auth(token);
  // The run reads the lease's state when FFmpeg has ended; no callback is needed.
  auto opened = relay.open(sources.video.project, sources.video.bundle, nullptr);
  if (!opened) throw DownloadError(opened.error().message);
  lease_ = *opened;
  auto video = lease_->register_resource(sources.video.project, sources.video.name, port);
  auto audio = lease_->register_resource(sources.audio.project, sources.audio.name, port);
  if (!video || !audio) {
    lease_->deactivate();
    throw DownloadError((!video ? video.error() : audio.error()).message);
  }
  inputs_ = DownloadInputs{video->url(), audio->url()};
}

DownloadLease::~DownloadLease() { lease_->deactivate(); }

std::optional<std::string> DownloadLease::revocation() const {
  if (auto revoked = lease_->check()) return revoked->message;
  return std::nullopt;
}

std::optional<std::string> DownloadLease::upstream_fault() const {
  if (auto fault = lease_->fault()) return fault->message;
  return std::nullopt;
}

}  // namespace vm::cloud_media
