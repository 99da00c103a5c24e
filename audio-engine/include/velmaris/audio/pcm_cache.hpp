// Decoded audio: the block in which decoders deliver PCM, and the budgeted set of blocks that one
// prepared render may read. A cache is filled on the session thread, then only read by the mixer
// on the real-time thread.
#pragma once
#include <cstdint>
#include <vector>

#include "velmaris/audio/completion.hpp"
#include "velmaris/audio/result.hpp"

namespace vm::audio {

inline constexpr uint64_t kMaxPcmBudget = 134'217'728;  // 128 MiB

// Consecutive frames start <= f < start + frames.size() of one source, in source frames.
struct PcmBlock {
  std::vector<StereoFrame> frames;
  uint64_t generation = 0;
  uint64_t start = 0;
  uint32_t source = 0;

  uint64_t length() const { return frames.size(); }
  uint64_t end() const { return start + frames.size(); }  // callers check overflow first
};

// True when start + length overflows.
inline bool block_end_overflows(const PcmBlock& b) { return b.start > UINT64_MAX - b.frames.size(); }

class PcmCache {
 public:
  static Result<PcmCache> create(uint64_t budget, uint64_t generation);

  // Moves the block in; a refused block is dropped and the cache is unchanged.
  Status insert(PcmBlock block);

  // Ascending by (source, start); the blocks of one source never overlap.
  const std::vector<PcmBlock>& blocks() const { return blocks_; }
  uint64_t generation() const { return generation_; }
  uint64_t budget() const { return budget_; }
  uint64_t used() const { return used_; }

  // The block of `source` holding source frame `frame`, or null (binary search).
  const PcmBlock* find(uint32_t source, uint64_t frame) const;

 private:
  PcmCache(uint64_t budget, uint64_t generation) : generation_(generation), budget_(budget) {}
  std::vector<PcmBlock> blocks_;
  uint64_t generation_;
  uint64_t budget_;
  uint64_t used_ = 0;
};

}  // namespace vm::audio
