// A 10-second producer/consumer stress of the real-time pair, meant for the ThreadSanitizer
// build: the session side reserves generations, installs renders, sends commands and collects;
// a "device" thread renders periods; a third thread reads the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "velmaris/audio/playback.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
using playback::ControlCommand;

PreparedRender small_render(uint64_t generation, float value, uint64_t gain_variant) {
  MixPlan plan;
  plan.generation = generation;
  plan.end = 48000;
  plan.rate = 48000;
  for (uint32_t s = 0; s < 2; ++s) {
    MixSource m;
    m.source = s;
    m.length = 48000;
    m.gain = 0.5f + 0.1f * static_cast<float>(gain_variant % 3);
    plan.sources.push_back(m);
  }
  auto cache = *PcmCache::create(1 << 22, generation);
  for (uint32_t s = 0; s < 2; ++s) {
    PcmBlock b;
    b.generation = generation;
    b.source = s;
    b.frames.assign(48000, StereoFrame{value, -value});
    EXPECT_TRUE(cache.insert(std::move(b)).ok());
  }
  auto p = *PreparedRender::create(std::move(plan), std::move(cache), {}, 1024);
  p.restrict(0, 48000, nullptr);
  return p;
}

TEST(MixingStress, ProducerAndConsumerForTenSeconds) {
  auto pair = playback_with(48000, 1024, 60'000'000, 0.003, 0.005);
  ASSERT_TRUE(pair.ok());
  PlaybackProducer producer = std::move(pair->first);
  std::unique_ptr<playback::PlaybackCallback> cb = std::move(pair->second);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> periods{0}, reads{0};

  std::thread device([&] {
    std::vector<StereoFrame> buf(256);
    auto now = std::chrono::steady_clock::now();
    while (!stop.load()) {
      cb->render_at(std::span<StereoFrame>(buf.data(), buf.size()), uint64_t{128}, now);
      now += 5333us;
      periods.fetch_add(1);
      std::this_thread::sleep_for(200us);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      if (producer.status()->read_clock()) reads.fetch_add(1);
      std::this_thread::sleep_for(100us);
    }
  });

  // Ten seconds at least, then until every count below is reached: a loaded machine slows the
  // device thread, so the counts are waited for rather than expected within a fixed time.
  const auto start = std::chrono::steady_clock::now();
  const auto at_least = start + 10s, at_most = start + 180s;
  uint64_t generation = 0, turn = 0, installs = 0;
  auto counted = [&] { return periods.load() > 1000u && reads.load() > 1000u && installs > 100u; };
  for (auto now = start; now < at_least || (!counted() && now < at_most); now = std::chrono::steady_clock::now()) {
    ++turn;
    producer.collect();
    if (turn % 50 == 1) {
      ASSERT_TRUE(producer.reserve(++generation).ok());
      (void)producer.send(generation, ControlCommand::video_ready(true));
    }
    if (producer.install(small_render(generation, 0.2f, turn), (turn * 97) % 40000, true).ok()) ++installs;
    (void)producer.send(generation, ControlCommand::play());
    (void)producer.send(generation, ControlCommand::set_gain(static_cast<float>(turn % 10) / 10.0f));
    (void)producer.send(generation, ControlCommand::sync_tempo(turn % 2 ? 1.01 : 0.99));
    if (turn % 7 == 0) (void)producer.send(generation, ControlCommand::set_loop(std::pair{uint64_t{100}, uint64_t{9000}}));
    if (turn % 11 == 0) (void)producer.send(generation, ControlCommand::pause());
    (void)producer.snapshot();
    std::this_thread::sleep_for(2ms);
  }
  stop.store(true);
  device.join();
  reader.join();
  producer.collect();
  EXPECT_GT(periods.load(), 1000u);
  EXPECT_GT(reads.load(), 1000u);
  EXPECT_GT(installs, 100u);
}

}  // namespace
}  // namespace vm::audio
