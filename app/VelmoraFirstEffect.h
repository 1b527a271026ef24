#pragma once
// The effect plug-in's first start: the first part the preset bar makes when no preset held
// anything to start from (a fresh settings folder; a host's scan of the plug-in may already
// have made the folder and imported the banks) takes the starter bank's pass-through patch
// and plays it, so an instance put on an audio track leaves the track's sound as it was
// until the user picks an effect. It waits (polling on the message thread) for what the
// start brings in its own order: the starter bank in the librarian and the part's strip.
// The patch comes in as the librarian's selected slot does, so the strip and its editor
// show the slot's name and record; the part's volume goes to 1 (a new part's 0.5 would
// halve the track) and its voice starts once the engine holds the patch. A part that holds
// a patch already, a missing bank or slot, or a load the strip refuses ends it, leaving the
// part as it is; so does a wait beyond kPatienceMs.
//
// Threads: message thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_events/juce_events.h>

#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMBankFileManager;
class QMRenderEngineDisplayComponent;

class VelmoraFirstEffect : private juce::Timer {
public:
    static constexpr const char* kBankName = "Velmora Starter";
    static constexpr const char* kPatchName = "Pass-Through";
    static constexpr int kPollMs = 20;
    // Long enough for a bank import and a patch load on a loaded machine; the host's audio
    // runs meanwhile.
    static constexpr double kPatienceMs = 30000.0;

    // partId is the new first part; librarianChanged runs after the librarian's selection
    // moved to the slot.
    VelmoraFirstEffect(const QMSmartPtr<QMBankFileManager>& banks, QMRenderEngineDisplayComponent& workspace,
                       uint64_t partId, std::function<void()> librarianChanged);
    ~VelmoraFirstEffect() override;

    void start();
    bool isFinished() const { return step == Step::finished; }

private:
    enum class Step { waiting, loading, starting, finished };

    void timerCallback() override;
    // Selects the bank and the slot in the librarian: false when either is not there.
    bool selectPassThrough();
    void finish();

    QMSmartPtr<QMBankFileManager> banks;
    QMRenderEngineDisplayComponent& workspace;
    std::function<void()> librarianChanged;
    Step step = Step::waiting;
    int64_t partId = 0;
    double startedMs = 0.0;
    // Tells the strip's answer whether this object still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace quillmere
