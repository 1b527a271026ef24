/*
 * Drives a small state machine from a timer: each tick looks at the current step and either
 * returns to try again on the next tick, moves on, or finishes. The waiting step needs the part's
 * strip and a filled librarian, then selects the patch there and asks the strip to load it. The
 * strip's answer, not the timer, moves loading on to starting, where the engine is polled until it
 * reports the patch and the part is played.
 */
#include "app/VelmoraFirstEffect.h"

#include "banks/QMBankFileManager.h"
#include "foundation/QMMetaData.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"
#include "ui/workspace/QMRendererDisplayComponent.h"

namespace quillmere {

namespace {

// A missing record or a null name matches nothing; the comparison is exact, case included.
bool named(const QMSmartPtr<QMMetaData>& record, const char* name)
{
    if (!record)
        return false;
    const QMString text = record->getName();
    return text.getChars() != nullptr && juce::String::fromUTF8(text.getChars()) == name;
}

} // namespace

VelmoraFirstEffect::VelmoraFirstEffect(const QMSmartPtr<QMBankFileManager>& bankManager,
                                       QMRenderEngineDisplayComponent& display, uint64_t part,
                                       std::function<void()> changed)
    : banks(bankManager), workspace(display), librarianChanged(std::move(changed)), partId(static_cast<int64_t>(part))
{
}

// Clearing the shared flag makes a strip's answer that arrives later return before it touches this
// object.
VelmoraFirstEffect::~VelmoraFirstEffect()
{
    *alive = false;
    stopTimer();
}

void VelmoraFirstEffect::start()
{
    // One clock covers all steps together, so a slow bank import leaves less of kPatienceMs for
    // the load.
    startedMs = juce::Time::getMillisecondCounterHiRes();
    startTimer(kPollMs);
}

void VelmoraFirstEffect::finish()
{
    step = Step::finished;
    stopTimer();
}

bool VelmoraFirstEffect::selectPassThrough()
{
    int bank = -1;
    for (int i = 0; i < banks->getBankCount() && bank < 0; ++i)
        if (banks->isBankAvailable(i) && named(banks->getBankMetadata(i), kBankName))
            bank = i;
    if (bank < 0)
        return false;
    banks->clearBankSelection();
    banks->setBankSelected(bank, true);
    int slot = -1;
    for (int row = 0; row < banks->getPatchRowCount() && slot < 0; ++row)
        if (banks->holdsPatch(row) && named(banks->getPatchRow(row), kPatchName))
            slot = row;
    if (slot < 0)
        return false;
    banks->clearPatchSelection();
    banks->setPatchSelected(slot, true);
    if (librarianChanged)
        librarianChanged();
    return true;
}

void VelmoraFirstEffect::timerCallback()
{
    QMRenderEngine* engine = workspace.getRenderEngine();
    if (engine == nullptr || juce::Time::getMillisecondCounterHiRes() - startedMs > kPatienceMs) {
        finish();
        return;
    }
    switch (step) {
    case Step::waiting: {
        // The part's strip, once the bank is in the librarian.
        QMRendererDisplayComponent* strip = nullptr;
        for (int i = 0; i < workspace.getStripCount() && strip == nullptr; ++i)
            if (static_cast<int64_t>(workspace.getStripPartId(i)) == partId)
                strip = dynamic_cast<QMRendererDisplayComponent*>(workspace.getStrip(i));
        if (strip == nullptr)
            return;
        bool loaded = true;
        if (engine->isPartPatchLoaded(partId, 0, &loaded) != kStatusDone || loaded) {
            finish();
            return;
        }
        // An empty librarian is worth waiting for; one that has banks but lacks ours ends the
        // attempt below.
        if (!banks || banks->getBankCount() == 0)
            return;
        if (!selectPassThrough()) {
            finish();
            return;
        }
        // Set before the call, because an answer given inside it would otherwise have its step
        // overwritten with loading.
        step = Step::loading;
        const std::shared_ptr<bool> living = alive;
        strip->loadSelectedLibrarianPatch([this, living](bool taken) {
            if (!*living)
                return;
            if (taken)
                step = Step::starting;
            else
                finish();
        });
        return;
    }
    case Step::loading:
        return;
    case Step::starting: {
        bool loaded = false;
        // Unlike in the waiting step, a patch not yet loaded means another tick here.
        if (engine->isPartPatchLoaded(partId, 0, &loaded) != kStatusDone || !loaded)
            return;
        uint16_t volume = 0;
        // A control number of 0 is skipped, and the part still plays.
        if (engine->getPartVolumeControl(partId, &volume) == kStatusDone && volume != 0)
            engine->setControlValue(volume, 1.0);
        engine->playPart(partId);
        finish();
        return;
    }
    case Step::finished:
        stopTimer();
        return;
    }
}

} // namespace quillmere
