#pragma once
// Population files (".qm_pln"): one chunk tree packed with its checksum, root "RIFF", with
// its children in this order:
//   "GTUI"  one per occupied slot of the population display, in slot order: 72 bytes, the
//           icon's x, y, width and height (int32), then 56 reserved zero bytes. Readers
//           ignore them: the members fill the display from its first slot on loading.
//   "PREP"  80 bytes of breeding parameters: gene count (int32) at 0, 4 reserved bytes,
//           mutation factor (double) at 8, target population size (int32) at 16, the
//           display's evaluation mode (int32) at 20, 56 reserved bytes. The crossover factor
//           is not stored.
//   "PLND"  the evolution engine's packed population ("gpop" tree with its own checksum) as
//           the chunk's data.
// Every number is little-endian.
//
// Bytes in, bytes out: no engine and no window here, so the format runs and is fuzzed
// headless. Files are replaced the way users' files always are: the new bytes go to a
// sibling that reaches the disk whole and is then renamed over the old file, so the path
// holds the old file or the new one at every moment, never a part or nothing.
// Any thread; nothing shared.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMPopulationFile {
public:
    static constexpr int32_t kRootChunkId = qmFourCC("RIFF");
    static constexpr int32_t kIconChunkId = qmFourCC("GTUI");
    static constexpr int32_t kParametersChunkId = qmFourCC("PREP");
    static constexpr int32_t kPopulationChunkId = qmFourCC("PLND");
    static constexpr int32_t kIconChunkSize = 72;
    static constexpr int32_t kParametersChunkSize = 80;
    static constexpr const char* kExtension = ".qm_pln";

    // Where one icon stood in the display.
    struct IconPlace {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    struct Parameters {
        int32_t geneCount = 0;
        double mutationFactor = 0.0;
        int32_t populationSize = 0;
        int32_t evaluationMode = 0;
    };

    // What a file holds.
    struct Contents {
        // A "RIFF" tree whose checksum holds, with a "PLND" child.
        bool valid = false;
        // The data of the first "PLND" (possibly empty: the engine judges it).
        std::vector<uint8_t> population;
        // True when the first "PREP" is exactly 80 bytes long; a shorter or longer one is
        // not this format's and is left alone, as a missing one is.
        bool hasParameters = false;
        Parameters parameters;
    };

    // The tree of a file; null without population bytes (null or length <= 0).
    static QMSmartPtr<QMRiffPacker> buildTree(const std::vector<IconPlace>& icons, const Parameters& parameters,
                                              const uint8_t* population, int32_t length);
    // A tree packed with its checksum; empty for a null tree or one too large to pack.
    static std::vector<uint8_t> pack(const QMSmartPtr<QMRiffPacker>& tree);
    // buildTree, then pack.
    static std::vector<uint8_t> write(const std::vector<IconPlace>& icons, const Parameters& parameters,
                                      const uint8_t* population, int32_t length);

    // Parses bytes (the whole file) with the checksum verified. Never throws; never reads
    // outside bytes[0, length).
    static Contents read(const uint8_t* bytes, size_t length);

    // The 80 bytes of a "PREP" chunk, and the values back out of them.
    static std::vector<uint8_t> encodeParameters(const Parameters& parameters);
    static Parameters decodeParameters(const uint8_t* bytes);

    enum class WriteFailure {
        none,
        folder, // the folder could not be made
        create, // no sibling could be made in the folder
        write,  // writing the sibling or forcing it to the disk failed
        rename  // the sibling could not take the file's place
    };

    // Puts exactly length bytes at path: written to a new sibling in the same folder
    // (missing folders are made first), forced to the disk, then renamed over path. An
    // existing file keeps its permissions and is never removed first: after a failure it
    // is as it was, the sibling is gone, and error (when given) receives the errno of the
    // step that failed. A file kept as a symbolic link stays one: the file it leads to is
    // replaced, beside it; a file this user may not write is refused (EACCES).
    static WriteFailure replaceFile(const std::string& path, const uint8_t* bytes, size_t length,
                                    int* error = nullptr);
    static const char* describe(WriteFailure failure);
};

} // namespace quillmere
