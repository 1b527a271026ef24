/*
 * Keeps the librarian's list of bank files, the 64 rows of the one selected bank, and the state,
 * backup and selection files that carry them between runs. Banks enter through loadState or
 * addBank; both go through openBank, whose result may come later because a damaged bank asks the
 * user first. Changing the bank selection leads through followSelection to refreshRows, and slot
 * edits reach only the bank the rows were read from. Edits go to the bank file first and to the
 * rows after success. Late answers are checked against alive and, for state loads, against
 * stateLoadGeneration.
 */
#include "banks/QMBankFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "foundation/QMException.h"
#include "foundation/QMLog.h"
#include "foundation/QMSetAside.h"
#include "foundation/QMString.h"
#include "foundation/QMTempSibling.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace quillmere {

namespace {

// The system's own texts.
const char* const kLibrarianTitle = "Bank Librarian";
// These texts are joined with fileAndReason where a path and a system error are known, so they end
// as complete sentences and carry no file name themselves.
const char* const kCouldNotOpenState = "Could not open banks file.";
const char* const kSomeBanksFailed = "Some bank files failed to load.";
const char* const kSaveTitle = "Save Bank Librarian State";
const char* const kCouldNotSave = "Permissions or file path issue, could not save.";
const char* const kMismatchTitle = "Bank state mismatch";
const char* const kMismatchText = "Have you moved or deleted bank files?";
const char* const kLoadFailureTitle = "Bank Load Failure";
const char* const kCreateFailureTitle = "Bank Creation Failure";
// Covers three results of openBank: a container that does not open, one of another kind, and a
// structure check that did not end in done, for example after the user declined the repair.
const char* const kNotABank = "Error:  Not a bank file.";
const char* const kIncompatible = "Error:  Incompatible version.";
const char* const kNoBankFileGiven = "Error:  No bank file given.";
const char* const kBankFileNotFound = "Error:  Bank file not found.  File moved?";
const char* const kCouldNotCreate = "Error:  Could not create the bank file.";
const char* const kAlreadyLoaded = "The bank file you selected is already loaded";
const char* const kIoTitle = "File I/O Exception";
const char* const kFileMoved = "Failed to access.  File moved?";
const char* const kWriteRefused = "Could not write to the bank file.  Disk full or write-protected?";
const char* const kBankFullTitle = "Bank Full";
const char* const kBankFullText = "Every slot of this bank holds a patch.  Remove a patch to make room for another.";
// Used only as a label in buildBankTree for a slot whose record has an empty name or cannot be
// read; it is not written to a bank.
const char* const kEmptySlotName = "--empty--";
const char* const kSelectionNotSaved = "Could not save which bank and patch are selected.";

// The handler is a function-local static, built on the first call, so it can be installed or asked
// for at any point of program start. One handler serves all managers of the process.
QMBankFileManager::AlertHandler& alertHandler()
{
    static QMBankFileManager::AlertHandler handler;
    return handler;
}

// Only regular files are opened as banks: a path that names a pipe would block the open
// forever, a device would be read without end.
bool isRegularFile(const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file passes. An empty path, a missing
    // file or a folder gives false.
    const juce::String path = file.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

// Compares device and inode numbers, so two different paths that reach one file through a link
// count as the same. When either file cannot be examined the answer is false, which is why callers
// compare the paths as well.
bool sameFileOnDisk(const juce::File& a, const juce::File& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat(b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Writers older than 1.0.0 wrote banks this librarian cannot read. 64-bit, so no version
// word from a file can wrap the sum into the accepted range.
bool isCompatibleVersion(const QMFilePacker::Version& version)
{
    // For example 1.0.0 gives 100000 and is accepted, while 0.9.5 gives 0 + 9000 + 500 = 9500 and
    // is refused.
    const uint64_t value = uint64_t{version[0]} * 100000u + uint64_t{version[1]} * 1000u + uint64_t{version[2]} * 100u;
    return value >= 100000u;
}

// The state tree of bytes read from the state file: a valid tree with its checksum whose
// root is 'bmgr'; empty otherwise.
QMSmartPtr<QMRiffPacker> parseState(const std::vector<uint8_t>& bytes)
{
    // The packer takes its length as int32_t, so larger input is refused before the cast. Empty
    // bytes also give no tree; callers that treat an empty state file as a valid first run must
    // test for that themselves.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return {};
    QMSmartPtr<QMRiffPacker> tree(new QMRiffPacker(bytes.data(), static_cast<int32_t>(bytes.size()), true));
    if (!tree->isValid() || tree->getChunkId() != QMBankFileManager::kStateRootChunkId)
        return {};
    return tree;
}

// What follows a message of the design's: the file, and the system's reason.
juce::String fileAndReason(const juce::File& file, int error)
{
    // Pass 0 when no system error is known; the sentence then says that no reason was given
    // instead of printing the text for error 0. Callers set errno to 0 before the operation so
    // that an older error is not reported here.
    return "\n\n\"" + file.getFullPathName() + "\": "
           + (error != 0 ? juce::String(std::strerror(error)) : juce::String("the system gave no reason")) + ".";
}

// Whether a state tree lists any bank: an empty list is no backup worth keeping, since
// bringing it back would bring back nothing.
bool listsABank(const QMRiffPacker& tree)
{
    // Only the chunk id counts: an entry whose path cannot be read still makes the list non-empty.
    for (int i = 0; i < tree.getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> child = tree.getChild(i);
        if (child && child->getChunkId() == QMBankFileManager::kBankChunkId)
            return true;
    }
    return false;
}

// The length is the UTF-8 byte count without the terminating zero. This matters because readText
// refuses any text with a zero byte in it.
QMSmartPtr<QMRiffPacker> textChunk(int32_t id, const juce::String& text)
{
    return QMString(text.toRawUTF8(), static_cast<int32_t>(text.getNumBytesAsUTF8())).packToRiff(id);
}

// The text of a QMString chunk; false when it is not a well-formed UTF-8 text.
bool readText(const QMSmartPtr<QMRiffPacker>& chunk, juce::String& text)
{
    // The output is cleared first, so it is empty on every false return. A chunk that is present
    // but holds no characters is a success with an empty text; a missing chunk is a failure.
    text = {};
    if (!chunk)
        return false;
    const QMString stored(chunk);
    const char* chars = stored.getChars();
    const int32_t length = stored.length();
    if (chars == nullptr || length <= 0)
        return true;
    // A zero byte inside would cut the path short without anyone noticing.
    for (int32_t i = 0; i < length; ++i)
        if (chars[i] == 0)
            return false;
    if (!juce::CharPointer_UTF8::isValidString(chars, length))
        return false;
    // Only text that comes back as the same bytes: an overlong or otherwise odd encoding
    // would name one file when read and another when saved.
    const juce::String decoded = juce::String::fromUTF8(chars, length);
    // The decoded text is encoded again and compared with the stored bytes, length first, so that
    // memcmp never reads past the shorter of the two.
    if (decoded.getNumBytesAsUTF8() != static_cast<size_t>(length)
        || std::memcmp(decoded.toRawUTF8(), chars, static_cast<size_t>(length)) != 0)
        return false;
    text = decoded;
    return true;
}

// One 'bank' entry of the state file, as far as it can be read.
struct StateEntry {
    juce::File path;
    // Stays false when the path chunk is missing, malformed, empty or a relative path.
    // loadStateTree drops such an entry and counts the load as failed.
    bool hasPath = false;
    QMUuid stamp;
    bool selected = false;
    QMSmartPtr<QMMetaData> metadata;
};

// Reads each part by chunk id and gives every missing part a usable default, so one bad field does
// not lose the bank. Only the path has no default, and hasPath tells whether it was found.
StateEntry readEntry(const QMRiffPacker& bank)
{
    StateEntry entry;
    juce::String path;
    if (readText(bank.findChild(QMBankFileManager::kPathChunkId), path) && path.isNotEmpty()
        && juce::File::isAbsolutePath(path)) {
        entry.path = juce::File(path);
        entry.hasPath = true;
    }
    // A missing stamp leaves the identifier null, and a fresh one is made so that every listed
    // bank has one.
    entry.stamp.unpackFromRiff(bank.findChild(QMUuid::kChunkId));
    if (entry.stamp.isNull())
        entry.stamp.generate();
    // A missing or empty flag is an unselected bank.
    const QMSmartPtr<QMRiffPacker> selected = bank.findChild(QMBankFileManager::kSelectedChunkId);
    entry.selected = selected && selected->getDataSize() > 0 && selected->getData() != nullptr
                     && selected->getData()[0] != 0;
    // This saved record stands in for the bank's own until the file opens, so a bank whose file is
    // gone still has a name to show. openBank replaces it with the record read from the file.
    entry.metadata = QMSmartPtr<QMMetaData>(new QMMetaData());
    entry.metadata->unpackFromRiff(bank.findChild(QMMetaData::kChunkId));
    // A record saved with an empty time takes the time it is read at, at every reading; it
    // takes it once here, so the state saved from it reads the same at every start.
    if (entry.metadata->getTime().length() == 0)
        entry.metadata->stampTime();
    return entry;
}

// Builds the counterpart of readEntry: stamp, path, record and a one-byte flag. The reader looks
// the children up by id, so their order does not matter to it. A bank without a record gets a
// default one.
QMSmartPtr<QMRiffPacker> bankChunk(const QMBankFileManager::QMBankFile_wrapper& bank)
{
    QMSmartPtr<QMRiffPacker> chunk(new QMRiffPacker(QMBankFileManager::kBankChunkId));
    chunk->addChild(bank.stamp.packToRiff());
    chunk->addChild(textChunk(QMBankFileManager::kPathChunkId, bank.path.getFullPathName()));
    chunk->addChild(bank.metadata ? bank.metadata->packToRiff() : QMMetaData().packToRiff());
    const uint8_t selected = bank.selected ? 1 : 0;
    chunk->addChild(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(QMBankFileManager::kSelectedChunkId, &selected, 1)));
    return chunk;
}

// Writes the lowest byte first, whatever the byte order of the machine. 258 becomes 2, 1, 0, 0 and
// -1 becomes four bytes of 255; the cast to unsigned keeps the shifts well defined for negative
// values.
void putInt32(uint8_t* out, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

} // namespace

// The progress of one state load, shared between the loop in runStateLoad and the answers it waits
// for, so it outlives the call that started it.
struct QMBankFileManager::StateLoad {
    // Compared with stateLoadGeneration. When they differ, a newer loadState has begun, and this
    // load may no longer change the list's result or show its alert.
    uint64_t generation = 0;
    // Holds its own references to the banks in list order, so unloading one from the list while
    // its question is open does not invalidate the walk.
    std::vector<BankPtr> pending;
    size_t next = 0;
    // Collects over the whole load, so several bad banks lead to one alert at the end instead of
    // one each.
    bool failed = false;
    // Set while a bank's check runs inside runStateLoad: an answer given at once lets the
    // loop go on instead of starting a nested one.
    bool inside = false;
    // True from before a bank is opened until its result arrives. Still true after openBank
    // returns means that the answer will come later.
    bool waiting = false;
    Done done;
};

// ---------------------------------------------------------------------------------------
// Seams

void QMBankFileManager::setAlertHandler(AlertHandler handler)
{
    // Passing an empty handler takes the current one away; alerts then go to the log only.
    alertHandler() = std::move(handler);
}

// "Yes" answers true and leads to an empty list; "No" answers false and makes recoverDamagedState
// try the backup.
const QMBankFile::Question& QMBankFileManager::purgeQuestion()
{
    static const QMBankFile::Question question{
        "Load Banks Failure",
        "Velmora has detected that persistent state for your loaded banks is corrupt.  Do you wish to purge this "
        "state and load reload banks manually (recommended)?",
        "Yes", "No"};
    return question;
}

// Every message of the manager that is not a question passes here. Without a handler the text goes
// to the log as a warning, so it is not lost when no interface is installed.
void QMBankFileManager::alert(const juce::String& title, const juce::String& text)
{
    const AlertHandler& handler = alertHandler();
    if (handler)
        handler(Alert{title, text});
    else
        logMessage("WARNING", "QMBankFileManager::alert", "%s: %s", title.toRawUTF8(), text.toRawUTF8());
}

// ---------------------------------------------------------------------------------------
// Construction and state

QMBankFileManager::QMBankFileManager() : alive(std::make_shared<int>(0))
{
    // The row objects are created once and afterwards refilled or swapped, so rows[slot] can be
    // used without a null test for any slot within range.
    for (int i = 0; i < kRowCount; ++i)
        rows.add(QMSmartPtr<QMPatch_wrapper>(new QMPatch_wrapper()));
}

// An empty folder path leaves the manager without a state file. loadState then reports that it
// could not open one, and nothing is written for the selection.
QMBankFileManager::QMBankFileManager(const juce::File& settingsFolder) : QMBankFileManager()
{
    if (settingsFolder.getFullPathName().isNotEmpty())
        setStateFile(settingsFolder.getChildFile(kStateFileName));
}

// Destroying alive makes the weak pointers held by waiting callbacks expire, so an answer that
// comes after this does not touch the manager's members.
QMBankFileManager::~QMBankFileManager() = default;

// Sets the state path and derives the selection file beside it, creating that one when it is
// absent. An empty path clears both and is answered as a failure. The state file itself is not
// created or read here; loadState does that.
int32_t QMBankFileManager::setStateFile(const juce::File& file)
{
    stateFile = file;
    if (file.getFullPathName().isEmpty()) {
        selectionFile = juce::File();
        return kStatusFailed;
    }
    selectionFile = file.getSiblingFile(kSelectionFileName);
    if (!selectionFile.exists() && !selectionFile.create().wasOk())
        return kStatusFailed;
    return kStatusDone;
}

juce::File QMBankFileManager::getBackupFile() const
{
    // The suffix is added to the full path, so the backup lies in the same folder as the state
    // file. Without a state file the result is an empty File.
    if (stateFile.getFullPathName().isEmpty())
        return {};
    return juce::File(stateFile.getFullPathName() + kBackupSuffix);
}

juce::File QMBankFileManager::getDamagedFile(int copy) const
{
    return damagedCopyOf(stateFile, copy);
}

// Copies are numbered from 1; a smaller number or an empty path gives an empty File. The name
// comes from QMSetAside, the same helper that moves damaged files away.
juce::File QMBankFileManager::damagedCopyOf(const juce::File& file, int copy)
{
    if (file.getFullPathName().isEmpty() || copy < 1)
        return {};
    return juce::File(juce::String(QMSetAside::nameFor(file.getFullPathName().toStdString(), copy)));
}

// Replaces the whole list with what the state file holds. An absent or empty state file is a
// success with no banks; an unreadable one is a failure that leaves the file alone; a damaged one
// leads to the purge question. done may be called before this returns or only after the user has
// answered.
void QMBankFileManager::loadState(Done done)
{
    // Raising the number first makes every earlier load stale, so an answer still waiting from it
    // ends with done(false) instead of adding to the new list.
    const uint64_t generation = ++stateLoadGeneration;
    purgeQuestionOpen = false;
    banks.clear();
    rowsBank = BankPtr();
    emptyRows();

    const auto finish = [&done](bool ok) {
        if (done)
            done(ok);
    };
    if (stateFile.getFullPathName().isEmpty()) {
        alert(kLibrarianTitle, kCouldNotOpenState);
        finish(false);
        return;
    }
    if (!stateFile.exists()) {
        // The first run: an empty state, which later saves fill.
        const juce::Result made = stateFile.create();
        if (!made.wasOk()) {
            alert(kLibrarianTitle, kCouldNotOpenState + ("\n\n\"" + stateFile.getFullPathName() + "\" could not be created: "
                                                         + made.getErrorMessage() + "."));
            finish(false);
            return;
        }
        finish(true);
        return;
    }
    std::vector<uint8_t> bytes;
    // readFile reports only success or failure, so errno is cleared here to tell a system error
    // from one that left no reason.
    errno = 0;
    if (!QMPatchFile::readFile(stateFile, bytes)) {
        juce::String text = kCouldNotOpenState;
        if (errno != 0) {
            // Not damaged, only out of reach: it stays, and no save replaces it this run.
            stateUnreadable = std::strerror(errno);
            text << "\n\n\"" << stateFile.getFullPathName() << "\" cannot be read: " << stateUnreadable
                 << ". It was left as it is; the list of banks is not saved in this session.";
        }
        alert(kLibrarianTitle, text);
        finish(false);
        return;
    }
    if (bytes.empty()) {
        finish(true);
        return;
    }

    const QMSmartPtr<QMRiffPacker> tree = parseState(bytes);
    if (!tree) {
        // Nothing is written before the answer: while the question waits, the state file
        // and its backup stay exactly as they are.
        purgeQuestionOpen = true;
        const std::weak_ptr<int> stillAlive = alive;
        // The callback holds its own copy of done because it may run long after loadState has
        // returned. A manager that is gone is tested for first, before any member is read.
        QMBankFile::ask(purgeQuestion(), [this, stillAlive, generation, done](bool purge) {
            if (stillAlive.expired())
                return;
            if (generation != stateLoadGeneration) {
                if (done)
                    done(false);
                return;
            }
            purgeQuestionOpen = false;
            recoverDamagedState(purge, generation, done);
        });
        return;
    }
    loadStateTree(*tree, generation, false, std::move(done));
}

// Runs after the purge question. The damaged file is moved away first, then the state file is made
// anew: from the backup on "No", or empty on "Yes" and when no useful backup exists. All paths end
// in a failed load, since the state the user had did not read.
void QMBankFileManager::recoverDamagedState(bool purge, uint64_t generation, Done done)
{
    const auto failed = [&done] {
        alert(kLibrarianTitle, kSomeBanksFailed);
        if (done)
            done(false);
    };
    if (!setAside(stateFile)) {
        // Then nothing replaces it: the list stays empty and saves are refused.
        alert(kSaveTitle, kCouldNotSave + fileAndReason(stateFile, errno));
        failed();
        return;
    }
    // "No" keeps what the user had: the backup holds the last state that read whole, and
    // its banks come back. "Yes" starts an empty list.
    std::vector<uint8_t> backupBytes;
    QMSmartPtr<QMRiffPacker> backup =
        purge || !QMPatchFile::readFile(getBackupFile(), backupBytes) ? QMSmartPtr<QMRiffPacker>() : parseState(backupBytes);
    // A backup listing no bank would bring back nothing: the starter banks do better.
    if (backup && !listsABank(*backup))
        backup = QMSmartPtr<QMRiffPacker>();
    if (!backup) {
        errno = 0;
        // The state file must exist again before any bank is loaded, because saveState refuses to
        // write when the file is missing, and setting the damaged one aside has just removed it.
        if (!writeEmptyState())
            alert(kSaveTitle, kCouldNotSave + fileAndReason(stateFile, errno));
        // "No" with no backup that reads: the banks a first start lists come back, so the
        // starter bank is never lost with the list.
        if (!purge && starterBanks) {
            const juce::Array<juce::File> files = starterBanks();
            // Once all are in, the list of them is the backup: each load's save put only
            // the list before it there.
            const auto remaining = std::make_shared<int>(files.size());
            const std::weak_ptr<int> stillAlive = alive;
            for (int i = 0; i < files.size(); ++i)
                loadBank(i, files[i], [this, stillAlive, remaining](bool) {
                    if (!stillAlive.expired() && --*remaining == 0)
                        keepStateAsBackup();
                });
        }
        failed();
        return;
    }
    errno = 0;
    // Puts the backup's bytes in place as they were read, so the state file exists and reads again
    // before its banks open. A failed write is reported, but the banks are still brought back for
    // this session.
    if (!QMPatchFile::writeFile(stateFile, backupBytes.data(), backupBytes.size()))
        alert(kSaveTitle, kCouldNotSave + fileAndReason(stateFile, errno));
    // The failed flag is passed as true: even when every bank of the backup opens, the user is
    // told that the load did not go as planned.
    loadStateTree(*backup, generation, true, std::move(done));
}

// Moves the file to a free damaged-copy name and answers whether the path is now clear. A file
// that is already gone counts as success. On failure errno holds the reason, which callers put
// into their alert.
bool QMBankFileManager::setAside(const juce::File& file)
{
    const QMSetAside::Result result = QMSetAside::setAside(file.getFullPathName().toStdString());
    if (result.ok()) {
        logMessage("WARNING", "QMBankFileManager::setAside", "damaged librarian state kept as %s", result.path.c_str());
        return true;
    }
    // Another program sharing the state (a second plug-in) set it aside first.
    errno = result.error;
    return result.error == ENOENT;
}

// Lists every usable entry first and opens them afterwards. The full list therefore keeps its
// saved order and selection even while a question about one bank is still open or a file is
// missing.
void QMBankFileManager::loadStateTree(const QMRiffPacker& tree, uint64_t generation, bool failed, Done done)
{
    const auto job = std::make_shared<StateLoad>();
    job->generation = generation;
    job->failed = failed;
    job->done = std::move(done);
    for (int i = 0; i < tree.getChildCount(); ++i) {
        const QMSmartPtr<QMRiffPacker> child = tree.getChild(i);
        if (!child || child->getChunkId() != kBankChunkId)
            continue;
        // An entry without a usable path is dropped and marks the load as failed; the entries
        // after it are still read.
        StateEntry entry = readEntry(*child);
        if (!entry.hasPath) {
            job->failed = true;
            continue;
        }
        // The same file listed twice would be two objects rewriting one file, each
        // with a table the other's writes made stale.
        if (isListedOrLoading(entry.path))
            continue;
        BankPtr bank(new QMBankFile_wrapper());
        bank->path = entry.path;
        bank->stamp = entry.stamp;
        bank->selected = entry.selected;
        bank->metadata = entry.metadata;
        banks.add(bank);
        job->pending.push_back(bank);
    }
    runStateLoad(job);
}

// Opens the pending banks one after another, so at most one repair question of this load is open
// at a time. An answer given at once lets the loop continue; a later answer calls this method
// again, which goes on at job->next.
void QMBankFileManager::runStateLoad(const std::shared_ptr<StateLoad>& job)
{
    while (job->next < job->pending.size()) {
        const BankPtr bank = job->pending[job->next++];
        // Both flags must be set before openBank, because its callback may run before openBank
        // returns.
        job->inside = true;
        job->waiting = true;
        const std::weak_ptr<int> stillAlive = alive;
        // When the manager is destroyed during the call, the callback returns with waiting still
        // true, so the loop below leaves without touching any member.
        openBank(bank, [this, stillAlive, job, bank](const Outcome& outcome) {
            if (stillAlive.expired())
                return;
            // A bank unloaded while its question waited is no failure of this load.
            if (job->generation == stateLoadGeneration && indexOf(bank) >= 0) {
                if (!outcome.ok)
                    job->failed = true;
                else if (bank == rowsBank)
                    refreshRows();
            }
            job->waiting = false;
            if (!job->inside)
                runStateLoad(job);
        });
        job->inside = false;
        if (job->waiting)
            return; // the answer comes later and goes on from here
    }
    finishStateLoad(job);
}

// Runs once after the last bank. Only now are the rows bound to the selected bank, when its file
// has had its chance to open.
void QMBankFileManager::finishStateLoad(const std::shared_ptr<StateLoad>& job)
{
    if (job->generation != stateLoadGeneration) {
        if (job->done)
            job->done(false);
        return;
    }
    followSelection();
    if (job->failed)
        alert(kLibrarianTitle, kSomeBanksFailed);
    if (job->done)
        job->done(!job->failed);
}

// Copies the state file to the backup, but only when it reads as a tree and lists a bank.
// Otherwise the existing backup stays.
void QMBankFileManager::keepStateAsBackup()
{
    std::vector<uint8_t> bytes;
    if (!QMPatchFile::readFile(stateFile, bytes))
        return;
    const QMSmartPtr<QMRiffPacker> tree = parseState(bytes);
    if (tree && listsABank(*tree))
        QMPatchFile::writeFile(getBackupFile(), bytes.data(), bytes.size());
}

// Writes a root without children. This is a readable state, unlike a zero-length file, which
// loadState accepts as a separate case.
bool QMBankFileManager::writeEmptyState()
{
    const std::vector<uint8_t> bytes = QMPatchFile::pack(QMSmartPtr<QMRiffPacker>(new QMRiffPacker(kStateRootChunkId)), true);
    return !bytes.empty() && QMPatchFile::writeFile(stateFile, bytes.data(), bytes.size());
}

// Writes the list in three steps: keep the file's present content as the backup, write the new
// state, then make sure that a backup exists. A false result means the list was not saved. Any
// failure other than an open purge question is also shown to the user.
bool QMBankFileManager::saveState()
{
    // The state the purge question is about is not overwritten before it is answered.
    if (purgeQuestionOpen)
        return false;
    if (stateFile.getFullPathName().isEmpty()) {
        alert(kSaveTitle, kCouldNotSave);
        return false;
    }
    if (!stateFile.existsAsFile() || !stateFile.hasWriteAccess()) {
        // Finds a reason for the alert: missing file first, then what access reports. EACCES is
        // the fallback when access finds nothing wrong although the write test failed.
        const int error = !stateFile.existsAsFile() ? ENOENT
                          : ::access(stateFile.getFullPathName().toRawUTF8(), W_OK) != 0 ? errno
                                                                                         : EACCES;
        alert(kSaveTitle, juce::String(kCouldNotSave) + fileAndReason(stateFile, error));
        return false;
    }
    if (stateUnreadable.isNotEmpty()) {
        alert(kSaveTitle, "Could not save the list of banks: \"" + stateFile.getFullPathName()
                              + "\" could not be read (" + stateUnreadable + ") and is left as it is.");
        return false;
    }
    // The backup holds the last state that read: a corrupt or empty file never replaces it.
    // Nor is a state file that does not read as one overwritten: it goes aside first.
    // An empty list never replaces it either: the backup is a list the user had (or the
    // starter banks), so that bringing it back brings banks back.
    std::vector<uint8_t> current;
    // Three cases follow: a readable state may become the backup, an empty file is simply
    // overwritten, and anything else has to be set aside before the write may go on.
    const bool read = QMPatchFile::readFile(stateFile, current);
    const QMSmartPtr<QMRiffPacker> currentTree = read ? parseState(current) : QMSmartPtr<QMRiffPacker>();
    if (currentTree) {
        if (listsABank(*currentTree)) {
            // A backup that no longer reads is set aside like the state, not written over.
            const juce::File backup = getBackupFile();
            std::vector<uint8_t> previous;
            // An empty backup does not count as damaged and is replaced directly. One that cannot
            // be read or parsed must first be moved away; if that fails, the backup is left alone
            // and the save still continues.
            const bool backupDamaged =
                backup.exists()
                && (!QMPatchFile::readFile(backup, previous) || (!previous.empty() && !parseState(previous)));
            if (!backupDamaged || setAside(backup))
                QMPatchFile::writeFile(backup, current.data(), current.size());
        }
    } else if ((!read || !current.empty()) && !setAside(stateFile)) {
        alert(kSaveTitle, kCouldNotSave + fileAndReason(stateFile, errno));
        return false;
    }

    bool mismatch = false;
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kStateRootChunkId));
    for (const BankPtr& bank : banks) {
        // A bank whose file has vanished is closed but stays in the list and is saved with the
        // others, so it can open again once the file is back. The user is told only after the save
        // has succeeded.
        if (bank->available && !bank->file.fileExists()) {
            markUnavailable(bank);
            mismatch = true;
        }
        root->addChild(bankChunk(*bank));
    }
    // Packed with the checksum that parseState asks for when it reads the file again.
    const std::vector<uint8_t> bytes = QMPatchFile::pack(root, true);
    errno = 0;
    if (bytes.empty() || !QMPatchFile::writeFile(stateFile, bytes.data(), bytes.size())) {
        const int error = errno;
        alert(kSaveTitle, "Could not save the list of banks to \"" + stateFile.getFullPathName() + "\": "
                              + (error != 0 ? juce::String(std::strerror(error)) : juce::String("write failed"))
                              + ". The file was left as it was.");
        return false;
    }
    // The first list written whole that lists a bank is the backup too, until the next save
    // puts it there: a list damaged before then still has one to come back from.
    // A backup listing no bank gives way to it as well, and a damaged one goes aside first.
    if (listsABank(*root)) {
        const juce::File backup = getBackupFile();
        bool replace = !backup.exists();
        std::vector<uint8_t> backupBytes;
        if (!replace && QMPatchFile::readFile(backup, backupBytes)) {
            const QMSmartPtr<QMRiffPacker> backupTree = parseState(backupBytes);
            // An empty backup is replaced, a readable one only if it lists no bank, and an
            // unreadable one only once it could be set aside. A readable backup with banks is
            // kept, because it is the list from before this save.
            replace = backupBytes.empty() || (backupTree ? !listsABank(*backupTree) : setAside(backup));
        }
        if (replace)
            QMPatchFile::writeFile(backup, bytes.data(), bytes.size());
    }
    if (mismatch)
        alert(kMismatchTitle, kMismatchText);
    return true;
}

// ---------------------------------------------------------------------------------------
// Bank list

void QMBankFileManager::openBank(const BankPtr& bank, std::function<void(const Outcome&)> finished)
{
    const auto refuse = [&bank, &finished](const char* text) {
        bank->file.close();
        bank->available = false;
        finished(Outcome{false, text});
    };
    bank->available = false;
    if (!isRegularFile(bank->path)) {
        refuse(kBankFileNotFound);
        return;
    }
    if (bank->file.open(bank->path, true) != QMFilePacker::kStatusDone) {
        refuse(kNotABank);
        return;
    }
    // Kind and version first: a file that would be refused anyway is never offered repair.
    if (bank->file.getKind() != QMFilePacker::kKindBank) {
        refuse(kNotABank);
        return;
    }
    if (!isCompatibleVersion(bank->file.getVersion())) {
        refuse(kIncompatible);
        return;
    }
    // Set while the check may be waiting for the user. reopenQuietly and reopenBank leave such a
    // bank alone, since opening its file again would disturb the waiting check.
    bank->checking = true;
    // The callback keeps its own reference, so the bank and its container live until the answer
    // comes, even if the bank has left the list meanwhile.
    const BankPtr held = bank;
    bank->file.checkStructure([held, finished](int32_t status) {
        held->checking = false;
        // A done status alone is not enough: the container must still have a file, or there is
        // nothing to read the record from.
        if (status != QMFilePacker::kStatusDone || held->file.getFile() == juce::File()) {
            held->file.close();
            finished(Outcome{false, kNotABank});
            return;
        }
        // Reading the record can throw on a damaged container. The exception is turned into a
        // refused result here, so it does not pass through the code that delivered the user's
        // answer.
        try {
            held->metadata = held->file.readBankMetadata();
        } catch (const std::exception& failure) {
            held->file.close();
            finished(Outcome{false, failure.what()});
            return;
        }
        held->available = true;
        finished(Outcome{true, {}});
    });
}

// Makes the same tests as openBank but asks nothing and shows nothing, so it can run while rows
// are drawn or a tree is built. A bank that needs repair stays unavailable here; only openBank
// offers the repair.
bool QMBankFileManager::reopenQuietly(const BankPtr& bank)
{
    if (bank->available)
        return true;
    if (bank->checking || !isRegularFile(bank->path))
        return false;
    if (bank->file.open(bank->path, true) != QMFilePacker::kStatusDone || bank->file.getKind() != QMFilePacker::kKindBank
        || !isCompatibleVersion(bank->file.getVersion()) || !bank->file.hasBankStructure()) {
        bank->file.close();
        return false;
    }
    try {
        bank->metadata = bank->file.readBankMetadata();
    } catch (const std::exception&) {
        bank->file.close();
        return false;
    }
    bank->available = true;
    return true;
}

void QMBankFileManager::loadBank(int position, const juce::File& file, Done done)
{
    addBank(position, file, false, std::move(done));
}

void QMBankFileManager::loadNewBank(int position, const juce::File& file, Done done)
{
    addBank(position, file, true, std::move(done));
}

// Checks the file, creates it when asked, opens it, and puts it into the list only when it opened.
// Until then the bank is in loading, so a second request for the same file is refused. done gets
// true only when the list was saved as well.
void QMBankFileManager::addBank(int position, const juce::File& file, bool create, Done done)
{
    const auto fail = [this, done](const juce::String& text) {
        followSelection();
        alert(kLoadFailureTitle, text);
        if (done)
            done(false);
    };
    if (file.getFullPathName().isEmpty()) {
        fail(kNoBankFileGiven);
        return;
    }
    // Checked before anything is created: a new bank must never be written over a listed
    // one, and a file must never be open twice (each object's writes would make the other's
    // table stale).
    if (isListedOrLoading(file)) {
        fail(kAlreadyLoaded);
        return;
    }
    // A new bank is made beside the target and only then put in its place; a file of that
    // name is kept aside until the new bank has been opened, and put back when it could
    // not be.
    juce::File aside;
    if (create) {
        // Made under a short name of its own beside the target (QMTempSibling), as every
        // writer makes its files: the longest name a file may have can be given to a bank.
        const auto refuse = [this, done, &file](int error, const juce::String& detail = {}) {
            followSelection();
            alert(kCreateFailureTitle, kCouldNotCreate + (detail.isEmpty() ? juce::String() : "\n\n" + detail)
                                           + fileAndReason(file, error));
            if (done)
                done(false);
        };
        // Missing folders are made, as for any bank file.
        errno = 0;
        if (!file.getParentDirectory().createDirectory().wasOk()) {
            int error = errno;
            // A plain file where a folder should be says "exists" when made again.
            for (juce::File above = file.getParentDirectory(); !above.isRoot() && !above.isDirectory();
                 above = above.getParentDirectory())
                if (above.existsAsFile())
                    error = ENOTDIR;
            refuse(error);
            return;
        }
        std::string freshPath;
        // createFor answers with an open descriptor and leaves a file that reserves the name. The
        // descriptor is closed at once because createBank writes to the path itself.
        const int reserved = QMTempSibling::createFor(file.getFullPathName().toStdString(), freshPath);
        if (reserved < 0) {
            refuse(errno);
            return;
        }
        ::close(reserved);
        const juce::File fresh{juce::String(freshPath)};
        try {
            errno = 0;
            if (createBankFileNamed(fresh, file.getFileNameWithoutExtension()) != kStatusDone) {
                // errno is saved before deleteFile, which may change it; the alert must name the
                // error of the creation.
                const int error = errno;
                fresh.deleteFile();
                refuse(error);
                return;
            }
        } catch (const std::exception& failure) {
            const int error = errno;
            fresh.deleteFile();
            refuse(error, failure.what());
            return;
        }
        if (file.exists()) {
            // Kept under a free short name until the new bank has opened; never replacing
            // anything there.
            int error = EEXIST;
            // A name that is already taken gives EEXIST and the next attempt tries another one, up
            // to 64 times. Any other error ends the loop and is reported, with the existing file
            // still in its place.
            for (int attempt = 0; attempt < 64 && error == EEXIST; ++attempt) {
                const std::string asidePath = QMTempSibling::pathFor(file.getFullPathName().toStdString());
                error = QMSetAside::renameWithoutReplacing(file.getFullPathName().toStdString(), asidePath);
                if (error == 0)
                    aside = juce::File(juce::String(asidePath));
            }
            if (error != 0) {
                fresh.deleteFile();
                refuse(error);
                return;
            }
        }
        // rename puts the finished bank at its path in one step, so no half-written bank is ever
        // seen there. If it fails, the new file is removed and the earlier one goes back to its
        // name.
        if (::rename(fresh.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0) {
            const int error = errno;
            fresh.deleteFile();
            if (aside != juce::File())
                ::rename(aside.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
            refuse(error);
            return;
        }
    } else if (!file.existsAsFile()) {
        fail(kBankFileNotFound);
        return;
    }

    BankPtr bank(new QMBankFile_wrapper());
    bank->path = file;
    bank->stamp.generate();
    bank->metadata = QMSmartPtr<QMMetaData>(new QMMetaData());
    const std::weak_ptr<int> stillAlive = alive;
    loading.push_back(bank);
    const juce::File target = file;
    openBank(bank, [this, stillAlive, bank, position, done, fail, aside, target](const Outcome& outcome) {
        // The kept file is dealt with before the test for a living manager: it has to be deleted
        // or put back even if the manager is gone. This part uses only captured values and no
        // members.
        if (aside != juce::File()) {
            if (outcome.ok) {
                aside.deleteFile();
            } else {
                // Back in one step: the path is never without a file.
                bank->file.close();
                ::rename(aside.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8());
            }
        }
        if (stillAlive.expired())
            return;
        loading.erase(std::remove(loading.begin(), loading.end(), bank), loading.end());
        if (!outcome.ok) {
            fail(outcome.message);
            return;
        }
        // A state loaded meanwhile may list the file.
        if (isBankLoaded(bank->path)) {
            bank->file.close();
            bank->available = false;
            fail(kAlreadyLoaded);
            return;
        }
        bank->selected = false;
        // The position is clamped, so a negative one inserts at the front and a too large one at
        // the end. The bank is added last and swapped forward: with three banks and position 1 it
        // starts at index 3 and moves to 2, then to 1.
        const int at = std::clamp(position, 0, banks.count());
        banks.add(bank);
        for (int i = banks.count() - 1; i > at; --i)
            banks.swapItems(i, i - 1);
        followSelection();
        const bool saved = saveState();
        if (done)
            done(saved);
    });
}

int32_t QMBankFileManager::createNewBankFile(const juce::File& file)
{
    return createBankFileNamed(file, file.getFileNameWithoutExtension());
}

// Writes an empty bank and then its record. The name is passed separately because addBank creates
// the file under a temporary name, which must not become the name of the bank.
int32_t QMBankFileManager::createBankFileNamed(const juce::File& file, const juce::String& name)
{
    QMBankFile bank;
    const int32_t created = bank.createBank(file);
    if (created != kStatusDone)
        return created;
    QMSmartPtr<QMMetaData> record(new QMMetaData());
    record->setName(name.toRawUTF8());
    record->setAuthor("");
    record->stampTime();
    record->setDescription("");
    if (bank.writeBankMetadata(record))
        return kStatusDone;
    // The container keeps its own error, so it is copied into errno, where addBank looks for the
    // reason.
    errno = bank.getLastError();
    return kStatusFailed;
}

// Tries again to open a listed bank that is unavailable, with the repair question and an alert on
// failure. A bank that is already open is a success without any work; one whose check is still
// waiting is answered false.
void QMBankFileManager::reopenBank(int index, Done done)
{
    if (index < 0 || index >= banks.count() || banks[index]->checking) {
        if (done)
            done(false);
        return;
    }
    const BankPtr bank = banks[index];
    if (bank->available) {
        if (done)
            done(true);
        return;
    }
    const std::weak_ptr<int> stillAlive = alive;
    openBank(bank, [this, stillAlive, bank, done](const Outcome& outcome) {
        if (stillAlive.expired())
            return;
        if (!outcome.ok)
            alert(kLoadFailureTitle, outcome.message);
        else if (bank == rowsBank)
            refreshRows();
        if (done)
            done(outcome.ok);
    });
}

// Takes the bank out of the list and closes it; the file on disk stays. The state is saved even
// for an index out of range, but the result is then false.
bool QMBankFileManager::unloadBank(int index)
{
    const bool inRange = index >= 0 && index < banks.count();
    if (inRange) {
        banks[index]->file.close();
        banks[index]->available = false;
        banks.removeAt(index);
        followSelection();
    }
    const bool saved = saveState();
    return inRange && saved;
}

// Compares the path as well as the file on disk, so a listed bank whose file is missing is still
// recognised by its path.
bool QMBankFileManager::isBankLoaded(const juce::File& file) const
{
    if (file.getFullPathName().isEmpty())
        return false;
    for (const BankPtr& bank : banks)
        if (bank->path == file || sameFileOnDisk(bank->path, file))
            return true;
    return false;
}

bool QMBankFileManager::isListedOrLoading(const juce::File& file) const
{
    if (isBankLoaded(file))
        return true;
    for (const BankPtr& bank : loading)
        if (bank->path == file || sameFileOnDisk(bank->path, file))
            return true;
    return false;
}

bool QMBankFileManager::isBankSelected(int index) const
{
    return index >= 0 && index < banks.count() && banks[index]->selected;
}

bool QMBankFileManager::isBankAvailable(int index) const
{
    return index >= 0 && index < banks.count() && banks[index]->available;
}

// Writes the index only when exactly one bank is selected, otherwise -1. With banks 1 and 3
// selected it returns 2 and writes -1. The pointer may be null.
int QMBankFileManager::getSelectedBankCount(int* index) const
{
    int count = 0;
    int single = -1;
    for (int i = 0; i < banks.count(); ++i)
        if (banks[i]->selected) {
            ++count;
            single = i;
        }
    if (index != nullptr)
        *index = count == 1 ? single : -1;
    return count;
}

// Changes the selection in memory and lets the rows follow it. The flag reaches the state file at
// the next saveState.
void QMBankFileManager::setBankSelected(int index, bool selected)
{
    if (index < 0 || index >= banks.count())
        return;
    banks[index]->selected = selected;
    followSelection();
}

void QMBankFileManager::clearBankSelection()
{
    for (const BankPtr& bank : banks)
        bank->selected = false;
    deleteSelectionFile();
    followSelection();
}

// Hands out the bank's own record, not a copy, so changes made through it are what
// writeBankMetadataToFile writes. An index out of range gives a null pointer.
QMSmartPtr<QMMetaData> QMBankFileManager::getBankMetadata(int index) const
{
    return index >= 0 && index < banks.count() ? banks[index]->metadata : QMSmartPtr<QMMetaData>();
}

juce::String QMBankFileManager::getBankPath(int index) const
{
    return index >= 0 && index < banks.count() ? banks[index]->path.getFullPathName() : juce::String();
}

QMUuid QMBankFileManager::getBankStamp(int index) const
{
    return index >= 0 && index < banks.count() ? banks[index]->stamp : QMUuid();
}

// Writes the record held in memory to the bank's file. On failure the edited record stays in
// memory, so the caller can try again or call reloadBankMetadata to drop the changes.
int32_t QMBankFileManager::writeBankMetadataToFile(int index)
{
    if (index < 0 || index >= banks.count())
        return kStatusNoFile;
    const BankPtr bank = banks[index];
    if (!bank->available) {
        alert(kIoTitle, kFileMoved);
        return kStatusNoFile;
    }
    bool written = false;
    try {
        written = bank->file.writeBankMetadata(bank->metadata);
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return kStatusFailed;
    }
    if (!written) {
        reportWriteFailure(bank);
        return kStatusFailed;
    }
    return kStatusDone;
}

int32_t QMBankFileManager::reloadBankMetadata(int index)
{
    if (index < 0 || index >= banks.count() || !banks[index]->available)
        return kStatusNoFile;
    const BankPtr bank = banks[index];
    try {
        // The list's record is replaced by the one read from the file, so a pointer obtained
        // earlier from getBankMetadata no longer belongs to the bank.
        bank->metadata = bank->file.readBankMetadata();
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return kStatusFailed;
    }
    return kStatusDone;
}

int32_t QMBankFileManager::writeSelectedBankMetadataToFile()
{
    const int index = singleSelectedBank();
    return index < 0 ? kStatusNoSingleBank : writeBankMetadataToFile(index);
}

// Moves every selected bank one place, -1 towards the front and 1 towards the end, and keeps their
// relative order. A selected block already at the edge stays there. The new order is saved even
// when nothing moved.
bool QMBankFileManager::shiftSelectedBanks(int direction)
{
    if (direction != -1 && direction != 1)
        return false;
    const int count = banks.count();
    if (direction < 0) {
        // Walking from the front lets one unselected bank pass a whole selected block. With A, B*,
        // C* the steps give B*, A, C* and then B*, C*, A. The other direction walks from the end
        // for the same reason.
        for (int i = 0; i + 1 < count; ++i)
            if (!banks[i]->selected && banks[i + 1]->selected)
                banks.swapItems(i, i + 1);
    } else {
        for (int i = count - 1; i >= 1; --i)
            if (!banks[i]->selected && banks[i - 1]->selected)
                banks.swapItems(i, i - 1);
    }
    return saveState();
}

// ---------------------------------------------------------------------------------------
// Rows

int QMBankFileManager::singleSelectedBank() const
{
    int index = -1;
    getSelectedBankCount(&index);
    return index;
}

QMBankFileManager::BankPtr QMBankFileManager::singleSelected() const
{
    const int index = singleSelectedBank();
    return index >= 0 ? banks[index] : BankPtr();
}

// The common test before slot access: exactly one bank selected, the rows belonging to it, and its
// file open. Otherwise it returns null and sets the status the caller passes on. status must not
// be null.
QMBankFileManager::BankPtr QMBankFileManager::writableSelected(int32_t* status) const
{
    const BankPtr bank = singleSelected();
    if (!bank || bank != rowsBank) {
        *status = kStatusNoSingleBank;
        return {};
    }
    if (!bank->available) {
        *status = kStatusNoFile;
        return {};
    }
    *status = kStatusDone;
    return bank;
}

// Must run after each change of the bank selection or of the list. The rows are read only when the
// single selected bank has changed, so an unchanged selection keeps its selected patches.
void QMBankFileManager::followSelection()
{
    const BankPtr single = singleSelected();
    if (single == rowsBank)
        return;
    if (!single) {
        // The row objects keep their old content here. The row getters compare rowsBank with the
        // selected bank, so that content is not given out, and selecting the bank again reads the
        // rows anew.
        rowsBank = BankPtr();
        return;
    }
    refreshRows();
}

void QMBankFileManager::emptyRows()
{
    for (const QMSmartPtr<QMPatch_wrapper>& row : rows) {
        row->selected = false;
        row->holdsPatch = false;
        row->metadata = QMSmartPtr<QMMetaData>(new QMMetaData());
    }
}

// Reads the records of all slots of the single selected bank and clears the patch selection. If
// the bank cannot be opened, the rows stay empty but still belong to it.
void QMBankFileManager::refreshRows()
{
    const BankPtr bank = singleSelected();
    if (!bank)
        return;
    // Set before anything is read, so that a read failure, which ends in markUnavailable,
    // recognises this bank as the one shown and empties the rows that were already filled.
    rowsBank = bank;
    reopenQuietly(bank);
    emptyRows();
    if (!bank->available)
        return;
    try {
        for (int slot = 0; slot < kRowCount; ++slot) {
            const QMSmartPtr<QMPatch_wrapper>& row = rows[slot];
            row->metadata = bank->file.readSlotMetadata(slot);
            // The table knows every slot's size: no need to read the patch itself.
            row->holdsPatch = bank->file.findCompartment(QMFilePacker::kTagPatchData, slot).size > 1;
        }
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
    }
}

bool QMBankFileManager::isPatchSelected(int slot) const
{
    return validRow(slot) && rowsBank && singleSelected() == rowsBank && rows[slot]->selected;
}

bool QMBankFileManager::holdsPatch(int slot) const
{
    return validRow(slot) && rowsBank && singleSelected() == rowsBank && rows[slot]->holdsPatch;
}

// Counts nothing while the rows do not belong to the single selected bank. As with banks, the row
// is written only when exactly one is selected, otherwise -1.
int QMBankFileManager::getSelectedPatchCount(int* row) const
{
    int count = 0;
    int single = -1;
    if (rowsBank && singleSelected() == rowsBank)
        for (int slot = 0; slot < kRowCount; ++slot)
            if (rows[slot]->selected) {
                ++count;
                single = slot;
            }
    if (row != nullptr)
        *row = count == 1 ? single : -1;
    return count;
}

// Returns kRowCount when every slot holds a patch. Without a selected bank holdsPatch is false for
// all slots and the result is 0, so callers have to check for a bank first.
int QMBankFileManager::findFirstEmptyRow() const
{
    for (int slot = 0; slot < kRowCount; ++slot)
        if (!holdsPatch(slot))
            return slot;
    return kRowCount;
}

// Each change goes to the selection file at once; a slot out of range or rows without their bank
// are ignored.
void QMBankFileManager::setPatchSelected(int slot, bool selected)
{
    if (!validRow(slot) || !rowsBank || singleSelected() != rowsBank)
        return;
    rows[slot]->selected = selected;
    writeSelectionFile();
}

void QMBankFileManager::clearPatchSelection()
{
    for (const QMSmartPtr<QMPatch_wrapper>& row : rows)
        row->selected = false;
    deleteSelectionFile();
}

QMSmartPtr<QMMetaData> QMBankFileManager::getPatchRow(int row) const
{
    if (!validRow(row) || !rowsBank || singleSelected() != rowsBank)
        return {};
    const QMSmartPtr<QMMetaData> record = rows[row]->metadata;
    // A locked bank locks each of its patches for the caller. The flag is set on the record the
    // row holds; the bank file is not changed.
    if (record && rowsBank->metadata && rowsBank->metadata->isLocked())
        record->setLocked(true);
    return record;
}

// Returns an empty vector for no single bank, a closed file, a slot out of range or a failed read.
// An empty slot gives its one zero byte instead, so the two can be told apart.
std::vector<uint8_t> QMBankFileManager::readSelectedBankPatchData(int slot)
{
    int32_t status = 0;
    const BankPtr bank = writableSelected(&status);
    if (!bank || !validRow(slot))
        return {};
    try {
        return bank->file.readSlotPatch(slot);
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return {};
    }
}

// Replaces only the patch bytes and leaves the slot's record as it was; writeSlotToSelectedBank
// changes both in one rewrite. The row is updated only after the file has accepted the bytes.
int32_t QMBankFileManager::writePatchToSelectedBank(int slot, const std::vector<uint8_t>& stored)
{
    int32_t status = 0;
    const BankPtr bank = writableSelected(&status);
    if (!bank)
        return status;
    if (!validRow(slot))
        return kStatusFailed;
    bool written = false;
    try {
        written = bank->file.writeSlotPatch(slot, stored);
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return kStatusFailed;
    }
    if (!written) {
        reportWriteFailure(bank);
        return kStatusFailed;
    }
    rows[slot]->holdsPatch = stored.size() > 1;
    rows[slot]->selected = true;
    // The content has changed, so the bank gets a new identifier. It is kept in memory until
    // saveState writes it to the state file.
    newStamp(bank);
    return kStatusDone;
}

int32_t QMBankFileManager::writeSlotMetadataToSelectedBank(int slot, const QMSmartPtr<QMMetaData>& metadata)
{
    int32_t status = 0;
    const BankPtr bank = writableSelected(&status);
    if (!bank)
        return status;
    if (!validRow(slot) || !metadata)
        return kStatusFailed;
    bool written = false;
    try {
        written = bank->file.writeSlotMetadata(slot, metadata);
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return kStatusFailed;
    }
    if (!written) {
        reportWriteFailure(bank);
        return kStatusFailed;
    }
    // The patch compartment is untouched: whether the row holds a patch stays as it was.
    rows[slot]->metadata = metadata;
    rows[slot]->selected = true;
    newStamp(bank);
    return kStatusDone;
}

int32_t QMBankFileManager::writeSlotToSelectedBank(int slot, const QMSmartPtr<QMMetaData>& metadata,
                                                   const std::vector<uint8_t>& stored)
{
    int32_t status = 0;
    const BankPtr bank = writableSelected(&status);
    if (!bank)
        return status;
    if (!validRow(slot))
        return kStatusFailed;
    // Without a record the slot gets a default one, so the record of a patch that was there before
    // does not stay with the new bytes.
    const QMSmartPtr<QMMetaData> record = metadata ? metadata : QMSmartPtr<QMMetaData>(new QMMetaData());
    int32_t written = kStatusFailed;
    try {
        written = bank->file.writeSlot(slot, record, stored);
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return kStatusFailed;
    }
    if (written != QMFilePacker::kStatusDone) {
        reportWriteFailure(bank);
        return kStatusFailed;
    }
    rows[slot]->metadata = record;
    rows[slot]->holdsPatch = stored.size() > 1;
    rows[slot]->selected = true;
    newStamp(bank);
    return kStatusDone;
}

// Stores the patch in the first empty slot and makes it the only selected row. A full bank is
// reported and nothing is written. The slot output is -1 unless the patch was stored.
int32_t QMBankFileManager::addPatchToSelectedBank(const QMSmartPtr<QMMetaData>& metadata,
                                                  const std::vector<uint8_t>& stored, int* slot)
{
    if (slot != nullptr)
        *slot = -1;
    int32_t status = 0;
    const BankPtr bank = writableSelected(&status);
    if (!bank)
        return status;
    // One byte or none is the form of an empty slot, so such input is no patch and would leave the
    // slot looking free.
    if (stored.size() <= 1)
        return kStatusFailed;
    const int target = findFirstEmptyRow();
    if (target >= kRowCount) {
        alert(kBankFullTitle, kBankFullText);
        return kStatusFailed;
    }
    const int32_t written = writeSlotToSelectedBank(target, metadata, stored);
    if (written != kStatusDone)
        return written;
    for (int row = 0; row < kRowCount; ++row)
        rows[row]->selected = row == target;
    writeSelectionFile();
    if (slot != nullptr)
        *slot = target;
    return kStatusDone;
}

// Clears each selected slot that holds a patch and returns how many were cleared. The slots are
// separate rewrites, so earlier ones stay cleared when a later one fails; the rows always match
// what really happened.
int QMBankFileManager::removeSelectedPatches()
{
    int32_t status = 0;
    const BankPtr bank = writableSelected(&status);
    if (!bank)
        return 0;
    int cleared = 0;
    bool refused = false;
    for (int slot = 0; slot < kRowCount && bank->available; ++slot) {
        const QMSmartPtr<QMPatch_wrapper> row = rows[slot];
        if (!row->selected || !row->holdsPatch)
            continue;
        try {
            if (bank->file.clearSlot(slot) != QMFilePacker::kStatusDone) {
                // A refused slot keeps its patch and its selection, and the loop goes on. However
                // many are refused, the user gets one alert after the loop.
                refused = true;
                continue;
            }
            row->metadata = bank->file.readSlotMetadata(slot);
        } catch (const std::exception& failure) {
            reportException(bank, failure.what());
            break;
        }
        row->selected = false;
        row->holdsPatch = false;
        ++cleared;
    }
    if (cleared > 0)
        newStamp(bank);
    if (refused && bank->available)
        reportWriteFailure(bank);
    return cleared;
}

// Moves the selected patches one slot, each move being a swap in the bank file followed by the
// same swap of the rows. The first failed swap ends the walk, and moves already made remain. With
// no single selected bank there is nothing to do and the result is true.
bool QMBankFileManager::shiftSelectedPatches(int direction)
{
    if (direction != -1 && direction != 1)
        return false;
    const BankPtr bank = singleSelected();
    if (!bank || bank != rowsBank)
        return true;
    if (!bank->available)
        return false;
    bool moved = false;
    // The file first: a row moves only once its slot really moved.
    const auto exchange = [this, &bank, &moved](int a, int b) {
        int32_t swapped = QMFilePacker::kStatusFailed;
        try {
            swapped = bank->file.swapSlots(a, b);
        } catch (const std::exception& failure) {
            reportException(bank, failure.what());
            return false;
        }
        if (swapped != QMFilePacker::kStatusDone) {
            // The bank file has shown its own question about the failed shift.
            if (!bank->file.fileExists())
                markUnavailable(bank);
            return false;
        }
        // The whole row object moves, so its selection goes with the patch and the next step of
        // the walk sees the new order.
        rows.swapItems(a, b);
        moved = true;
        return true;
    };
    bool done = true;
    if (direction < 0) {
        // With slots 4 and 5 selected, the walk swaps 3 with 4 and then 4 with 5, so the patches
        // end in 3 and 4 and the unselected one in 5.
        for (int i = 0; i + 1 < kRowCount && done; ++i)
            if (!rows[i]->selected && rows[i + 1]->selected)
                done = exchange(i, i + 1);
    } else {
        for (int i = kRowCount - 1; i >= 1 && done; --i)
            if (!rows[i]->selected && rows[i - 1]->selected)
                done = exchange(i - 1, i);
    }
    // Also runs after a partly failed shift, because the bank has changed and the selected row has
    // another number.
    if (moved) {
        newStamp(bank);
        writeSelectionFile();
    }
    return done;
}

// ---------------------------------------------------------------------------------------
// Queries

int32_t QMBankFileManager::readPatch(int bankIndex, int slot, QMSmartPtr<QMMetaData>& metadata,
                                     std::vector<uint8_t>& data)
{
    metadata = QMSmartPtr<QMMetaData>();
    data.clear();
    if (bankIndex < 0 || bankIndex >= banks.count() || !validRow(slot))
        return kStatusNoFile;
    const BankPtr bank = banks[bankIndex];
    // When the bank that has just opened is the one on show, its rows were empty and are read now.
    if (!bank->available && reopenQuietly(bank) && bank == rowsBank)
        refreshRows();
    if (!bank->available)
        return kStatusNoFile;
    try {
        data = bank->file.readSlotPatch(slot);
        metadata = bank->file.readSlotMetadata(slot);
    } catch (const std::exception& failure) {
        data.clear();
        metadata = QMSmartPtr<QMMetaData>();
        reportException(bank, failure.what());
        return kStatusFailed;
    }
    // The record was read for this call alone, so setting the lock on it changes neither the rows
    // nor the file.
    if (bank->metadata && bank->metadata->isLocked())
        metadata->setLocked(true);
    return kStatusDone;
}

// Unlike readPatch this does not try to open a closed bank, and it does not pass the bank's lock
// on to the record.
QMSmartPtr<QMMetaData> QMBankFileManager::readSlotMetadata(int bankIndex, int slot)
{
    if (bankIndex < 0 || bankIndex >= banks.count() || !validRow(slot))
        return {};
    const BankPtr bank = banks[bankIndex];
    if (!bank->available)
        return {};
    try {
        return bank->file.readSlotMetadata(slot);
    } catch (const std::exception& failure) {
        reportException(bank, failure.what());
        return {};
    }
}

// Builds nested items: a root labelled "root", one item for each bank with its name, and in each
// of them 64 slot items in slot order. The position of an item is thus its bank index or slot
// number. With no banks the result is null.
QMSmartPtr<QMRiffPacker> QMBankFileManager::buildBankTree()
{
    if (banks.count() == 0)
        return {};
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(kItemChunkId));
    root->addChild(textChunk(kTextChunkId, "root"));
    // A copy: reporting a failure may call back into the interface, which may change the
    // list while it is walked.
    const std::vector<BankPtr> listed(banks.begin(), banks.end());
    for (const BankPtr& bank : listed) {
        if (!bank->available && reopenQuietly(bank) && bank == rowsBank)
            refreshRows();
        QMSmartPtr<QMRiffPacker> item(new QMRiffPacker(kItemChunkId));
        item->addChild(bank->metadata ? bank->metadata->getName().packToRiff(kTextChunkId)
                                      : QMString().packToRiff(kTextChunkId));
        for (int slot = 0; slot < kRowCount; ++slot) {
            QMString name;
            if (bank->available) {
                try {
                    name = bank->file.readSlotMetadata(slot)->getName();
                } catch (const std::exception& failure) {
                    // Reporting closes the bank, so its remaining slots skip the read and get the
                    // empty label. The item still has all 64 children and the failure is shown
                    // once.
                    reportException(bank, failure.what());
                }
            }
            if (name.length() == 0)
                name = QMString(kEmptySlotName);
            QMSmartPtr<QMRiffPacker> slotItem(new QMRiffPacker(kItemChunkId));
            slotItem->addChild(name.packToRiff(kTextChunkId));
            item->addChild(slotItem);
        }
        root->addChild(item);
    }
    return root;
}

// Joins a slot's stored bytes and its record into one patch file tree. splitPatchFile does the
// opposite. Bytes that are empty, too large for the packer's int32_t length or not a valid tree
// give an empty result.
std::vector<uint8_t> QMBankFileManager::buildPatchTree(const QMSmartPtr<QMMetaData>& metadata,
                                                       const std::vector<uint8_t>& stored)
{
    if (stored.empty() || stored.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return {};
    const QMSmartPtr<QMRiffPacker> slot(new QMRiffPacker(stored.data(), static_cast<int32_t>(stored.size()), false));
    if (!slot->isValid())
        return {};
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMPatchFile::kRootChunkId));
    // Only these three chunks are taken over, each if present, and always in this order. Anything
    // else in the stored bytes is left out.
    for (const int32_t id : {QMPatchFile::kDataChunkId, QMPatchFile::kLayoutChunkId, kPaneChunkId})
        if (const QMSmartPtr<QMRiffPacker> child = slot->findChild(id))
            root->addChild(child);
    if (metadata)
        root->addChild(metadata->packToRiff());
    return QMPatchFile::pack(root, false);
}

// Separates a patch file into the record and the bytes a slot stores, which hold no record. False
// leaves metadata null and stored empty. A file without a record still succeeds, with metadata
// null, so callers must test for it.
bool QMBankFileManager::splitPatchFile(const std::vector<uint8_t>& file, bool verifyChecksum,
                                       QMSmartPtr<QMMetaData>& metadata, std::vector<uint8_t>& stored)
{
    metadata = QMSmartPtr<QMMetaData>();
    stored.clear();
    QMPatchFile::Parts parts;
    if (QMPatchFile::readAnywhere(file.data(), file.size(), verifyChecksum, parts) != QMPatchFile::Status::ok
        || !parts.data)
        return false;
    QMSmartPtr<QMRiffPacker> root(new QMRiffPacker(QMPatchFile::kRootChunkId));
    root->addChild(parts.data);
    if (parts.layout)
        root->addChild(parts.layout);
    // The pane chunk lies inside the data chunk here; it is also placed directly under the root,
    // where buildPatchTree looks for it.
    if (const QMSmartPtr<QMRiffPacker> pane = parts.data->findChild(kPaneChunkId))
        root->addChild(pane);
    stored = QMPatchFile::pack(root, false);
    if (stored.empty())
        return false;
    if (parts.metadata) {
        metadata = QMSmartPtr<QMMetaData>(new QMMetaData());
        metadata->unpackFromRiff(parts.metadata);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Helpers

void QMBankFileManager::markUnavailable(const BankPtr& bank)
{
    bank->file.close();
    bank->available = false;
    if (bank == rowsBank)
        emptyRows();
}

void QMBankFileManager::reportWriteFailure(const BankPtr& bank)
{
    // Read first, because closing the container in markUnavailable may change it.
    const int error = bank->file.getLastError();
    // A missing file makes the bank unavailable; a file that is still there, for example on a full
    // disk, leaves it open so that the write can be tried again.
    if (!bank->file.fileExists()) {
        markUnavailable(bank);
        alert(kIoTitle, kFileMoved + fileAndReason(bank->path, error != 0 ? error : ENOENT));
        return;
    }
    alert(kIoTitle, kWriteRefused + fileAndReason(bank->path, error) + " The bank was left as it was.");
}

void QMBankFileManager::reportException(const BankPtr& bank, const char* text)
{
    // The file no longer holds what its table promised: nothing more is read from it or
    // written to it until it opens again.
    markUnavailable(bank);
    alert(kIoTitle, juce::String(text) + "\n\n\"" + bank->path.getFullPathName() + "\"");
}

// Stores eight bytes: the index of the single selected bank, then the single selected row, each as
// putInt32 writes it. Bank 2 with row 5 gives 2, 0, 0, 0, 5, 0, 0, 0. Several selected rows are
// stored as -1, the same as none.
void QMBankFileManager::writeSelectionFile()
{
    if (selectionFile.getFullPathName().isEmpty())
        return;
    int row = -1;
    getSelectedPatchCount(&row);
    uint8_t bytes[8];
    putInt32(bytes, singleSelectedBank());
    putInt32(bytes + 4, row);
    errno = 0;
    if (QMPatchFile::writeFile(selectionFile, bytes, sizeof bytes))
        selectionFailureShown = false;
    else
        reportSelectionFailure(errno);
}

void QMBankFileManager::deleteSelectionFile()
{
    if (selectionFile.getFullPathName().isEmpty())
        return;
    // A file that is already absent is the wanted result and no failure.
    if (::unlink(selectionFile.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        reportSelectionFailure(errno);
}

void QMBankFileManager::reportSelectionFailure(int error)
{
    // Every click on a row writes the file: the same cause would fail each, so it is told
    // once, until a write of it succeeds again.
    if (selectionFailureShown)
        return;
    // Before the interface has installed its handler (while the program starts) the alert
    // only reaches the run log: the user is told at the next failure.
    if (alertHandler())
        selectionFailureShown = true;
    alert(kLibrarianTitle, kSelectionNotSaved + fileAndReason(selectionFile, error));
}

// Gives the bank a new identifier after its slots have changed, so a stamp taken earlier through
// getBankStamp no longer matches.
void QMBankFileManager::newStamp(const BankPtr& bank)
{
    bank->stamp.generate();
}

// Finds a bank by its object, not by its path; a negative result tells a late answer that the bank
// was unloaded meanwhile.
int QMBankFileManager::indexOf(const BankPtr& bank) const
{
    return banks.indexOf(bank);
}

} // namespace quillmere
