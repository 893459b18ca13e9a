#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex
{
/** One meter's published value; written by the audio thread, read by the editor's meters. */
struct LevelRecord
{
    std::atomic<float> base { 0.0f };    // drawn under the live strip; the engine only ever sets 0
    std::atomic<float> value { 0.0f };   // smoothed RMS of the channel times 7
    std::atomic<std::uint32_t> blocksMetered { 0 };   // counts up while audio runs: a still count means stale values
};
} // namespace quorvex
