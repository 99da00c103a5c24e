/*
 * Stores decoded PCM blocks of one generation within a fixed memory budget. Blocks stay sorted by
 * source and start and do not overlap within a source; insert() keeps that order, and find()
 * relies on it to reach the right block with one binary search. A rejected block leaves the cache
 * unchanged.
 */
#include "velmaris/audio/pcm_cache.hpp"

#include <algorithm>
#include <cmath>

namespace vm::audio {

namespace {
AudioError decode_failed(const char* m) { return {AudioErrorCode::DecodeFailed, m}; }
}  // namespace

Result<PcmCache> PcmCache::create(uint64_t budget, uint64_t generation) {
  if (budget == 0 || budget > kMaxPcmBudget) return decode_failed("Budget du cache PCM invalide.");
  return PcmCache(budget, generation);
}

Status PcmCache::insert(PcmBlock block) {
  if (block.generation != generation_) return AudioError{AudioErrorCode::StaleGeneration, "Bloc audio périmé."};
  if (block_end_overflows(block)) return decode_failed("Position PCM invalide.");
  constexpr const char* kInvalid = "Bloc PCM invalide ou déjà préparé.";
  if (block.frames.empty()) return decode_failed(kInvalid);
  for (const StereoFrame& f : block.frames)
    if (!std::isfinite(f.left) || !std::isfinite(f.right)) return decode_failed(kInvalid);
  const uint64_t start = block.start, end = block.end();
  // Blocks of one source are contiguous and sorted: only the neighbours can overlap.
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), block.source,
                             [](const PcmBlock& b, uint32_t s) { return b.source < s; });
  for (; it != blocks_.end() && it->source == block.source; ++it)
    if (it->start < end && start < it->end()) return decode_failed(kInvalid);
  // Two floats per frame, so 1,000 frames cost 8,000 bytes. The product may wrap; the length test
  // beside it rejects that case.
  const uint64_t bytes = 8 * block.length();
  if (block.length() > UINT64_MAX / 8 || budget_ - used_ < bytes)
    return decode_failed("Le budget audio est atteint. Réduisez le nombre de pistes actives.");
  used_ += bytes;
  auto at = std::upper_bound(blocks_.begin(), blocks_.end(), block, [](const PcmBlock& a, const PcmBlock& b) {
    return a.source != b.source ? a.source < b.source : a.start < b.start;
  });
  blocks_.insert(at, std::move(block));
  return {};
}

const PcmBlock* PcmCache::find(uint32_t source, uint64_t frame) const {
  // First block of a later source, or of this source starting after `frame`.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), std::pair{source, frame},
                             [](const std::pair<uint32_t, uint64_t>& key, const PcmBlock& b) {
                               return key.first != b.source ? key.first < b.source : key.second < b.start;
                             });
  // The candidate is the block before the match: with blocks 0 to 100 and 200 to 300, frame 150
  // steps back to the first, which ends too early, so nothing is found.
  if (it == blocks_.begin()) return nullptr;
  --it;
  if (it->source != source || frame >= it->end()) return nullptr;
  // Points into blocks_, so it must not be kept across an insert().
  return &*it;
}

}  // namespace vm::audio
