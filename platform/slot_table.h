// A table that names records by small positive 32-bit numbers, for places
// where an address does not fit the 32-bit values of the interface.
//
// Lookups take no lock: slots live in chunks that are allocated once and
// never move, and each slot's pointer is atomic. Adding and removing take a
// mutex. A number carries the slot's generation in its upper bits, so a
// number that was released and whose slot was reused no longer matches.
#ifndef RASGIF_SLOT_TABLE_H
#define RASGIF_SLOT_TABLE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/platform.h"

template <typename T>
class SlotTable {
 public:
  // Returns a number above 0 naming the record, or 0 when the table is full
  // or storage is exhausted.
  int32_t Add(T *record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t scanned = 0; scanned < kMaxSlots; ++scanned) {
      uint32_t index = (hint_ + scanned) % kMaxSlots;
      Slot *slot = SlotAt(index, true);
      if (slot == nullptr) return 0;
      if (slot->record.load(std::memory_order_relaxed) != nullptr) continue;
      hint_ = index + 1;
      slot->record.store(record, std::memory_order_release);
      return Number(index, slot->generation.load(std::memory_order_relaxed));
    }
    return 0;
  }

  // The record named by the number, or nullptr when it names none.
  T *Find(int32_t number) const {
    if (number <= 0) return nullptr;
    uint32_t index = (static_cast<uint32_t>(number) & kIndexMask) - 1;
    if (index >= kMaxSlots) return nullptr;
    Slot *chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
    if (chunk == nullptr) return nullptr;
    const Slot &slot = chunk[index % kChunkSlots];
    if (GenerationOf(number) != slot.generation.load(std::memory_order_acquire)) return nullptr;
    return slot.record.load(std::memory_order_acquire);
  }

  // Frees the slot of the number; later lookups of it find nothing.
  void Remove(int32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(number) == nullptr) return;
    uint32_t index = (static_cast<uint32_t>(number) & kIndexMask) - 1;
    Slot *slot = SlotAt(index, false);
    slot->generation.store((slot->generation.load(std::memory_order_relaxed) + 1) & kGenerationMask,
                           std::memory_order_release);
    slot->record.store(nullptr, std::memory_order_release);
  }

 private:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kMaxSlots = kIndexMask;  // numbers 1 .. kIndexMask
  static constexpr uint32_t kGenerationMask = (1u << (31 - kIndexBits)) - 1;
  static constexpr uint32_t kChunkSlots = 256;
  static constexpr uint32_t kChunkCount = (kMaxSlots + kChunkSlots - 1) / kChunkSlots;

  struct Slot {
    std::atomic<T *> record;
    std::atomic<uint32_t> generation;
  };

  static uint32_t GenerationOf(int32_t number) {
    return (static_cast<uint32_t>(number) >> kIndexBits) & kGenerationMask;
  }
  static int32_t Number(uint32_t index, uint32_t generation) {
    return static_cast<int32_t>((generation << kIndexBits) | (index + 1));
  }

  // Called with the mutex held.
  Slot *SlotAt(uint32_t index, bool create) {
    std::atomic<Slot *> &entry = chunks_[index / kChunkSlots];
    Slot *chunk = entry.load(std::memory_order_acquire);
    if (chunk == nullptr) {
      if (!create) return nullptr;
      chunk = static_cast<Slot *>(PlatformHeapAlloc(sizeof(Slot) * kChunkSlots));
      if (chunk == nullptr) return nullptr;
      for (uint32_t i = 0; i < kChunkSlots; ++i) {
        new (&chunk[i].record) std::atomic<T *>(nullptr);
        new (&chunk[i].generation) std::atomic<uint32_t>(0);
      }
      entry.store(chunk, std::memory_order_release);
    }
    return &chunk[index % kChunkSlots];
  }

  std::mutex mutex_;
  uint32_t hint_ = 0;
  std::atomic<Slot *> chunks_[kChunkCount] = {};
};

#endif
