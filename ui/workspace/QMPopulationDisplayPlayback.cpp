// The population display's play button and the audition part's play state: the button
// starts and stops the part, and shows what a click does whatever changed the state.
#include "foundation/QMEventManager.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/QMStatusCodes.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"

namespace quillmere {

namespace {

// Whether every play and stop asked for so far has reached the part: they wait in the
// audio thread's queue until its next block, and until then the voice count still tells
// the state before them. With the queue empty every command has been applied (the audio
// thread applies them under the render lock, which the voice count takes).
bool commandsApplied(QMRenderEngine& engine)
{
    const QMEventManager* events = engine.getEventManager();
    return events == nullptr || events->getQueuedCount(kThreadCategoryAudio) == 0;
}

// Whether the part plays: a stop fades its voice out over the release, and that voice,
// still heard, is already stopped. Counting it would show "playing" through every fade and
// make a press during one stop the part again instead of playing it.
bool readPlaying(QMRenderEngine& engine, int64_t partId, bool* playing)
{
    int32_t voices = 0;
    if (engine.getPartPlayingVoiceCount(partId, &voices) != kStatusDone)
        return false;
    *playing = voices > 0;
    return true;
}

} // namespace

void QMPopulationDisplayComponent::togglePlayback()
{
    if (renderEngine == nullptr || auditionPartId == 0)
        return;
    const auto partId = static_cast<int64_t>(auditionPartId);
    // While commands wait, the last play or stop may be among them: a second press then
    // would repeat the first (stop twice, leaving the part silent) instead of undoing it,
    // so the button's state decides. Otherwise the part's playing voices decide.
    bool playing = !playbackStopped;
    if (commandsApplied(*renderEngine) && !readPlaying(*renderEngine, partId, &playing))
        playing = false;
    if (playing) {
        renderEngine->stopPart(partId);
        playButton.setToggleState(false, juce::dontSendNotification);
        playbackStopped = true;
    } else {
        renderEngine->playPart(partId);
        playButton.setToggleState(true, juce::dontSendNotification);
        playbackStopped = false;
    }
    postCommandMessage(kRepaintMessage);
}

void QMPopulationDisplayComponent::watchPlayback(void* context)
{
    static_cast<QMPopulationDisplayComponent*>(context)->followAuditionPlayback();
}

void QMPopulationDisplayComponent::followAuditionPlayback()
{
    // While breeding the button is hidden and the part's patch unloaded; the end of the
    // breed shows the button again and the next look sets it.
    if (renderEngine == nullptr || auditionPartId == 0 || breeding || !commandsApplied(*renderEngine))
        return;
    bool playing = false;
    if (!readPlaying(*renderEngine, static_cast<int64_t>(auditionPartId), &playing))
        return;
    if (playButton.getToggleState() == playing && playbackStopped == !playing)
        return;
    playButton.setToggleState(playing, juce::dontSendNotification);
    // The audition highlight glows while the part plays and is a plain outline while not.
    playbackStopped = !playing;
    postCommandMessage(kRepaintMessage);
}

} // namespace quillmere
