// The preset bar's default preset at start: one that cannot be used is never saved over.
#include "ui/workspace/QMRenderMgrComponent.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/QMFileCalls.h"
#include "foundation/QMSetAside.h"
#include "ui/toolkit/QMDialogs.h"
#include "ui/workspace/QMPresetFile.h"

namespace quillmere {

namespace {

// The system's reason a file will not give its bytes; 0 when it reads to the end. It asks
// through the same calls as the preset's reader: a reason looked for elsewhere may not be
// the one the reader met, and a good preset would be taken for a damaged one and set aside.
int readFailure(const juce::File& file)
{
    int fd;
    do {
        fd = QMFileCalls::openForReading(file.getFullPathName().toRawUTF8());
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    char buffer[16384];
    int error = 0;
    for (;;) {
        const ssize_t got = QMFileCalls::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
    }
    ::close(fd);
    return error;
}

} // namespace

bool QMRenderMgrComponent::checkDefaultPreset(const juce::File& file)
{
    heldDefaultPreset = juce::File();
    heldReason.clear();
    heldTitle.clear();
    if (!file.existsAsFile() || file.getSize() == 0)
        return true;
    QMPresetFileContents contents;
    const QMPresetFile::Status status = QMPresetFile::readFile(file, contents);
    if (status == QMPresetFile::Status::ok)
        return true;
    const juce::String path = "\"" + file.getFullPathName() + "\"";
    juce::String title = kDamagedDefaultTitle;
    juce::String text;
    const int unreadable = status == QMPresetFile::Status::unreadable ? readFailure(file) : 0;
    if (unreadable != 0) {
        // Out of reach, not damaged: it stays, and this session is not saved into it.
        title = kUnreadableDefaultTitle;
        heldDefaultPreset = file;
        heldReason = "it could not be read when Velmora started (" + juce::String(std::strerror(unreadable)) + ")";
        text = "The default preset " + path + " cannot be read: " + juce::String(std::strerror(unreadable))
               + ". It was left as it is, and this session will not be saved into it. Velmora starts with an "
                 "empty session.";
    } else {
        // Kept under a name of its own, never written over, and a new default starts.
        const QMSetAside::Result aside = QMSetAside::setAside(file.getFullPathName().toStdString());
        const juce::String reason = QMPresetFile::messageFor(status);
        if (aside.ok() && file.create().wasOk()) {
            text = "The default preset " + path + " is damaged and could not be read. It was kept as \""
                   + juce::String(aside.path) + "\". Velmora starts with an empty session.\n\n" + reason;
        } else {
            const juce::String why = std::strerror(aside.ok() ? errno : aside.error);
            if (file.existsAsFile()) {
                heldDefaultPreset = file;
                heldReason = "it is damaged and could not be moved aside when Velmora started (" + why + ")";
            }
            text = "The default preset " + path + " is damaged and could not be read. It could not be moved "
                   "aside (" + why + "): it stays as it is, and this session will not be saved into it. Velmora "
                   "starts with an empty session.\n\n" + reason;
        }
    }
    heldTitle = title;
    QMDialogs::showMessage(QMDialogs::Icon::warning, title, text, this);
    return false;
}

bool QMRenderMgrComponent::isHeld(const juce::File& file) const
{
    return heldDefaultPreset != juce::File() && file == heldDefaultPreset;
}

juce::String QMRenderMgrComponent::heldText() const
{
    return "This session was not saved into the default preset \"" + heldDefaultPreset.getFullPathName()
           + "\": " + heldReason + ", and it is left as it is.";
}

} // namespace quillmere
