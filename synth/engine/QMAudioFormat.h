#pragma once
// The record a shell hands to QMRenderEngine::setAudioFormat: the device's rates, block
// size, channel counts, buffer layouts and sample formats on both sides. A plain value:
// any thread may make and copy it.

#include <cstdint>

#include "dsp/QMSampleConverter.h"

namespace quillmere {

struct QMAudioFormat {
    double inputRate = 44100.0;   // Hz of the device input
    double outputRate = 44100.0;  // Hz of the device output; becomes the render sample rate
    int32_t blockSize = 256;      // the device's block in frames; sizes the rings
    int32_t inputChannels = 2;    // 0 .. 2
    int32_t inputLayout = kSampleLayoutPlanar;
    int32_t inputFormat = kSampleFormatFloat32; // every code but unsigned 8-bit
    int32_t outputChannels = 2;   // 1 .. 8
    int32_t outputLayout = kSampleLayoutPlanar;
    int32_t outputFormat = kSampleFormatFloat32;
};

} // namespace quillmere
