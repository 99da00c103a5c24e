/*
 * Guards the relay's HTTP route and lends relay URLs to shot detection. A routed request must pass
 * the check on its peer, then take a place in a counter shared by the handler's calls, before
 * serve_resource sees it. Shot detection goes through a port that opens a lease, registers one
 * resource on it and hands back a handle; destroying that handle deactivates the lease.
 */
#include "audio_bridge/relay_wiring.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "audio_bridge/relay_route.hpp"

namespace vm::native_audio_relay {

namespace {

class InFlight {
 public:
  // Increments first and compares the result, in one atomic step, so two racing requests cannot
  // both take the last place: with 47 counted, the next gets 48 and is admitted, the one after
  // gets 49 and is not. A refused request has been counted too, which is why the destructor
  // decrements in both cases.
  explicit InFlight(std::shared_ptr<std::atomic<unsigned>> count)
      : count_(std::move(count)), admitted_(++*count_ <= kMaxRelayedRequests) {}
  ~InFlight() { --*count_; }
  bool admitted() const { return admitted_; }

 private:
  // Must stay declared before admitted_, whose initialiser increments through it: members are
  // initialised in declaration order.
  std::shared_ptr<std::atomic<unsigned>> count_;
  bool admitted_;
};

class ShotLease final : public shot_detection::RelayLeaseHandle {
 public:
  ShotLease(SharedLease lease, std::string url) : lease_(std::move(lease)), url_(std::move(url)) {}
  ~ShotLease() override { lease_->deactivate(); }
  std::string url() const override { return url_; }

 private:
  SharedLease lease_;
  std::string url_;
};

class ShotRelayPort final : public shot_detection::RelayPort {
 public:
  ShotRelayPort(std::shared_ptr<MediaRelay> relay, std::function<uint16_t()> port)
      : relay_(std::move(relay)), port_(std::move(port)) {}

  std::string base_origin() const override {
    std::string origin = relay_->base();
    // The unsigned char parameter matters: std::tolower is undefined for a negative char value.
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
  }

  std::unique_ptr<shot_detection::RelayLeaseHandle> open(const std::string& project, const std::string& bundle,
                                                         const std::string& name) override {
    // The run's FFmpeg reports its own failure; the lease needs no callback.
    auto lease = relay_->open(project, bundle, nullptr);
    if (!lease) throw shot_detection::ShotDetectionError(lease.error().message);
    // The port is asked for at each open rather than at construction, because it is known only
    // once the server is bound.
    auto input = (*lease)->register_resource(project, name, port_());
    // No ShotLease exists yet to deactivate the lease on destruction, so this path does it by hand
    // before throwing.
    if (!input) {
      (*lease)->deactivate();
      throw shot_detection::ShotDetectionError(input.error().message);
    }
    return std::make_unique<ShotLease>(*lease, input->url());
  }

 private:
  std::shared_ptr<MediaRelay> relay_;
  std::function<uint16_t()> port_;
};

}  // namespace

media_server::MediaRelayHandler make_route_handler(std::shared_ptr<MediaRelay> relay) {
  // Held by shared_ptr so that copies of the returned handler count against the same limit.
  auto in_flight = std::make_shared<std::atomic<unsigned>>(0);
  return [relay, in_flight](const std::string& session, const std::string& resource, const httplib::Request& req,
                            httplib::Response& res) {
    // Relay URLs carry no secret and sit on command lines any local user can read.
    if (!peer_is_same_user(req.remote_addr, req.remote_port, req.local_addr, req.local_port)) {
      res.status = 403;
      return;
    }
    // Shared because the releaser below may outlive this call; without a streamed body the slot is
    // freed on return.
    auto slot = std::make_shared<InFlight>(in_flight);
    if (!slot->admitted()) {
      res.status = 503;
      return;
    }
    serve_resource(relay, static_cast<uint16_t>(req.local_port), session, resource, req, res);
    // A streamed segment keeps its place until the server lets go of its body.
    if (res.content_provider_) {
      // The releaser already set is kept and still called. The place is freed when this function
      // object is destroyed, not when it is called.
      auto previous = std::move(res.content_provider_resource_releaser_);
      res.content_provider_resource_releaser_ = [slot, previous](bool success) {
        if (previous) previous(success);
      };
    }
  };
}

std::shared_ptr<shot_detection::RelayPort> make_shot_relay_port(std::shared_ptr<MediaRelay> relay,
                                                                std::function<uint16_t()> port) {
  return std::make_shared<ShotRelayPort>(std::move(relay), std::move(port));
}

}  // namespace vm::native_audio_relay
