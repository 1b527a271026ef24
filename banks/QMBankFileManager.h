#pragma once
// The bank librarian's model: the ordered list of banks, which of them are selected, the 64
// patch rows of the single selected bank, and the state file that remembers the banks
// between runs.
//
// State file ("Velmora_Banks.qm_bankmgr" in the settings folder): one chunk tree with
// checksum, 'bmgr' { 'bank' { 'uuid', 'path', 'meta', 'selc' } ... } in list order. It is
// replaced as a whole (a sibling renamed over it), and before every save the state it holds
// is copied to the same path + "_bak". A state file that does not read as one is the user's
// to look into: it is never overwritten or deleted, but set aside under a free name
// ("<state>.damaged", "<state>.damaged-2", ...) before a new state is written; the backup
// only ever takes a state that read and lists a bank (a list the user had, or the starter
// banks; never an empty one), and a backup that no longer reads goes aside alike.
// "qm_bank_patch_selection.txt" beside it holds two little-endian int32: the single
// selected bank and row (-1 for none); a write of it that fails is told once.
//
// A bank whose file is away (a drive not plugged in, a file moved), refused or not yet
// checked stays listed as unavailable, with the record and stamp the state remembered:
// nothing is read from or written to it, and it is saved like every other bank, so it comes
// back once its file does (at the next start, or when it is selected and opens again).
// Rows follow what the bank file really holds: a write, clear or swap that the file
// refused changes no row.
//
// Questions (the purge question; the bank file's repair question) go through the bank
// library's question handler (QMBankFile::setQuestionHandler) and may be answered later, so
// loading the state or a bank finishes through a callback. Alerts (a message with an OK
// button) go through the alert handler; the interface installs one that shows them through
// its dialog seam. Exceptions of the bank files are caught here and shown, never passed on
// and never swallowed.
//
// Headless (JUCE's core module only). Message thread only; no locking.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "banks/QMBankFile.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMRiffPacker.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMUuid.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMBankFileManager {
public:
    enum Status : int32_t {
        kStatusDone = 1,
        kStatusFailed = 9,        // the bank file refused the write, or could not be read
        kStatusNoFile = 18,       // bank index or slot out of range, or the bank unavailable
        kStatusNoSingleBank = 19, // not exactly one bank selected
    };

    static constexpr int kRowCount = QMBankFile::kSlotCount;

    static constexpr const char* kStateFileName = "Velmora_Banks.qm_bankmgr";
    static constexpr const char* kBackupSuffix = "_bak";
    // A damaged state file is kept as "<state>.damaged", or ".damaged-2", ".damaged-3", ...
    // when that is taken (QMSetAside).
    static constexpr const char* kSelectionFileName = "qm_bank_patch_selection.txt";
    static constexpr const char* kBankExtension = ".qm_vlbank";

    static constexpr int32_t kStateRootChunkId = qmFourCC("bmgr");
    static constexpr int32_t kBankChunkId = qmFourCC("bank");
    static constexpr int32_t kPathChunkId = qmFourCC("path");
    static constexpr int32_t kSelectedChunkId = qmFourCC("selc");
    // The chooser's tree of banks and slots.
    static constexpr int32_t kItemChunkId = qmFourCC("item");
    static constexpr int32_t kTextChunkId = qmFourCC("text");
    // Extra chunk a patch file may carry under 'data'; a slot keeps it.
    static constexpr int32_t kPaneChunkId = qmFourCC("pane");

    // One listed bank.
    struct QMBankFile_wrapper {
        // The bank's record: read from the bank file, or the one the state remembered while
        // the file is unavailable. The bank panel edits it in place.
        QMSmartPtr<QMMetaData> metadata;
        bool selected = false;
        // Open while the bank is available.
        QMBankFile file;
        // A new identifier when the entry is made and whenever slots are written through the
        // librarian; kept in the state file.
        QMUuid stamp;
        // Where the bank lives, kept while its file is away.
        juce::File path;
        // Opened, checked and readable: only then are slots read or written.
        bool available = false;
        // Its check waits for the answer to the repair question.
        bool checking = false;
    };

    // One patch row of the single selected bank.
    struct QMPatch_wrapper {
        QMSmartPtr<QMMetaData> metadata;
        bool selected = false;
        // The slot's patch has more than 1 byte.
        bool holdsPatch = false;
    };

    // A message box with the warning icon and one "OK" button.
    struct Alert {
        juce::String title;
        juce::String text;
    };
    // Shows the alert, called on the message thread; the interface installs one that goes
    // through its dialog seam. Without one, alerts go to the run log.
    using AlertHandler = std::function<void(const Alert& alert)>;
    static void setAlertHandler(AlertHandler handler);

    // "Load Banks Failure": asked when the state file is corrupt.
    static const QMBankFile::Question& purgeQuestion();

    // Called once when a load has finished: true when everything it was asked to load is
    // available.
    using Done = std::function<void(bool ok)>;

    // No files, no banks, 64 empty rows.
    QMBankFileManager();
    // The state file is the settings folder's "Velmora_Banks.qm_bankmgr" (see setStateFile).
    explicit QMBankFileManager(const juce::File& settingsFolder);
    QMBankFileManager(const QMBankFileManager&) = delete;
    QMBankFileManager& operator=(const QMBankFileManager&) = delete;
    // Releases the banks without saving; answers that come later find nothing to do.
    virtual ~QMBankFileManager();

    // ---- state ----

    // Keeps the state file and sets the selection file to its sibling
    // "qm_bank_patch_selection.txt", created empty (with its folders) when missing: 1, or 9
    // when it could not be created.
    int32_t setStateFile(const juce::File& stateFile);
    juce::File getStateFile() const { return stateFile; }
    juce::File getSelectionFile() const { return selectionFile; }
    juce::File getBackupFile() const;
    // Where the copy-th damaged state file is kept (1 for the first); a damaged backup
    // goes aside the same way, under its own name.
    juce::File getDamagedFile(int copy) const;

    // Replaces the list with the banks of the state file, each opened with its checksum and
    // checked (the repair question may be asked). done(true) when every listed bank is
    // available, or for a new (missing or empty) state file, which is then created empty.
    // done(false) after "Some bank files failed to load." or "Could not open banks file.".
    // A corrupt state file asks the purge question and nothing is written until it is
    // answered; then the corrupt file is set aside under a free name (getDamagedFile),
    // never overwritten or deleted. "Yes" starts an empty state; "No" brings back the
    // banks of the backup when it reads whole (it is the state file again), else the
    // starter banks (setStarterBanks), as a first start lists them; a backup that lists no
    // bank counts as none. The backup itself is left as it was. A path listed twice is opened once. A state file the system will not
    // read (permission, I/O error) is no damaged one: the alert names it and the reason, it
    // stays where it is, and nothing is written over it in this object's life.
    // Banks that cannot be opened stay listed, unavailable. done may be called before this
    // returns.
    void loadState(Done done = {});
    // Writes the list (unavailable banks too) to the state file after copying the state it
    // held to the backup (when it lists a bank): true when written. A state file that does
    // not read as one is set aside instead of being copied or overwritten. False, with an
    // alert, when the state file has no path, does not exist, is read-only, could not be
    // read, could not be set aside or could not be replaced (it is then as it was; the alert
    // names the file and the system's reason). The first state written whole that lists a
    // bank is the backup too (in place of a missing or empty backup), until the next save
    // puts it there. A bank whose file has gone since it was last seen becomes
    // unavailable and "Bank state mismatch" is shown.
    bool saveState();

    // The bank files a first start lists (those installed beside the program or the
    // plug-in); a damaged state with no backup that reads brings these back on "No".
    using StarterBanks = std::function<juce::Array<juce::File>()>;
    void setStarterBanks(StarterBanks finder) { starterBanks = std::move(finder); }

    // ---- bank list ----

    // Opens an existing bank file, checks it (the repair question may be asked), checks its
    // kind and writer version, and inserts it at position (clamped to the list), unselected;
    // then saves the state. done(the save's result); done(false) after an alert "Bank Load
    // Failure" when the path is empty, the file is missing, already listed or refused: the
    // list is then as it was and no file has been created or changed.
    void loadBank(int position, const juce::File& file, Done done = {});
    // Writes a new bank beside file (under a short name of its own, so any name a file may
    // have will do), named after file, puts it in file's place and loads it as loadBank
    // does; refused when that file is listed. A file that was there is kept aside until the
    // new bank has been opened: it is deleted then, or put back when the new bank could not
    // be made, put in place or opened. A bank that cannot be made is told as "Bank Creation
    // Failure", with the file and the system's reason.
    void loadNewBank(int position, const juce::File& file, Done done = {});
    // A new bank file whose record is named after the file (without extension), stamped
    // now: 1, or the failing status. Throws QMException when the file cannot be created.
    int32_t createNewBankFile(const juce::File& file);
    // Opens an unavailable bank again, as loadState does (the repair question may be
    // asked): done(true) when it is available. done(false) for an index out of range.
    void reopenBank(int index, Done done = {});
    // Removes the bank from the list, then saves the state: the save's result; false for an
    // index out of range (the state is saved anyway).
    bool unloadBank(int index);
    // Whether the file is listed: the same path (file names compared as the file system
    // compares them), or the same file on disk by another path.
    bool isBankLoaded(const juce::File& file) const;

    int getBankCount() const { return banks.count(); }
    bool isBankSelected(int index) const;
    bool isBankAvailable(int index) const;
    // Number of selected banks; index receives the single selected bank or -1.
    int getSelectedBankCount(int* index) const;
    // Out-of-range indexes are ignored. The rows are reloaded when the single selected bank
    // changes.
    void setBankSelected(int index, bool selected);
    // Every bank unselected, the selection file deleted.
    void clearBankSelection();
    // Empty out of range.
    QMSmartPtr<QMMetaData> getBankMetadata(int index) const;
    juce::String getBankPath(int index) const;
    QMUuid getBankStamp(int index) const;
    // Writes the bank's record (as edited) into its bank file: 1; 18 for an index out of
    // range or an unavailable bank; 9 when the file refused it. Failures are shown.
    int32_t writeBankMetadataToFile(int index);
    int32_t writeSelectedBankMetadataToFile();
    // Reads the bank's record from its file again (after an edit the file refused), as a
    // new object: 1; 18 for an index out of range or an unavailable bank; 9 when the file
    // could not be read (shown).
    int32_t reloadBankMetadata(int index);
    // -1 moves every selected bank one place up, +1 one place down (a block of adjacent
    // selected banks moves as a whole; banks at the edge stay); then saves the state: the
    // save's result. False for another direction.
    bool shiftSelectedBanks(int direction);

    // ---- rows of the single selected bank ----

    // Reloads the 64 rows from the single selected bank (an unavailable one is opened again
    // quietly when its file is back and whole; a damaged one stays unavailable until
    // reopenBank). Without a single selected bank nothing changes.
    void refreshRows();
    int getPatchRowCount() const { return kRowCount; }
    // False for a slot outside 0..63 or without a single selected bank.
    bool isPatchSelected(int slot) const;
    bool holdsPatch(int slot) const;
    // Number of selected rows (0 without a single selected bank); row receives the single
    // selected row or -1.
    int getSelectedPatchCount(int* row) const;
    // The first row that does not hold a patch; 64 when all do.
    int findFirstEmptyRow() const;
    // Sets the row's flag (with a single selected bank and a slot within 0..63) and
    // rewrites the selection file.
    void setPatchSelected(int slot, bool selected);
    // Every row unselected, the selection file deleted.
    void clearPatchSelection();
    // The row's record, locked when the bank's record is; empty without a single selected
    // bank or for a slot outside 0..63.
    QMSmartPtr<QMMetaData> getPatchRow(int row) const;
    // The slot's stored bytes; empty without a single selected (available) bank, for a slot
    // outside 0..63, or when the file could not be read (shown).
    std::vector<uint8_t> readSelectedBankPatchData(int slot);
    // Writes the slot's patch bytes: 1 (the row holds what was written and is selected, the
    // bank gets a new stamp); 19 without a single selected bank; 18 when it is unavailable;
    // 9 for a slot outside 0..63 or a write the file refused (shown). Empty bytes empty the
    // slot.
    int32_t writePatchToSelectedBank(int slot, const std::vector<uint8_t>& stored);
    // Writes the slot's record: 1 (the row takes the record and is selected, new stamp);
    // 19, 18, 9 as above (also for no record).
    int32_t writeSlotMetadataToSelectedBank(int slot, const QMSmartPtr<QMMetaData>& metadata);
    // Both in one rewrite, so the slot never holds a new patch under an old record: 1, 19,
    // 18, 9 as above. A missing record writes a default one.
    int32_t writeSlotToSelectedBank(int slot, const QMSmartPtr<QMMetaData>& metadata,
                                    const std::vector<uint8_t>& stored);
    // Adds a patch to the first empty slot of the single selected bank (the patch
    // selection then holds that slot alone): 1 with the slot in slot; 19 or 18 as above; 9
    // when the bank is full ("Bank Full" is shown and nothing is written; the bank stays
    // loaded) or the write failed.
    int32_t addPatchToSelectedBank(const QMSmartPtr<QMMetaData>& metadata, const std::vector<uint8_t>& stored,
                                   int* slot = nullptr);
    // Empties every selected row that holds a patch: the number of slots the file really
    // emptied. A slot the file refused to clear keeps its row (a failure is shown).
    int removeSelectedPatches();
    // -1 up, +1 down, the same pass as the banks; each row exchange is made in the bank
    // file first and only then in the rows. True when all exchanges were made (also
    // without a single selected bank); the first refused one stops the pass.
    bool shiftSelectedPatches(int direction);

    // ---- queries for the strips and the chooser ----

    // The slot's stored bytes and its record (locked when the bank's record is): 1; 18 for
    // a bank or slot out of range or an unavailable bank; 9 when the file could not be read
    // (shown).
    int32_t readPatch(int bank, int slot, QMSmartPtr<QMMetaData>& metadata, std::vector<uint8_t>& data);
    // The slot's record; empty for a bank or slot out of range or an unavailable bank.
    QMSmartPtr<QMMetaData> readSlotMetadata(int bank, int slot);
    // 'item' { 'text' "root", per bank in list order 'item' { 'text' name, 64 x 'item' {
    // 'text' slot name or "--empty--" } } }; an unavailable bank's slots read "--empty--".
    // Empty when no bank is listed.
    QMSmartPtr<QMRiffPacker> buildBankTree();
    // A patch tree 'RIFF' { 'data', 'pcom', 'pane' (those the stored root holds), 'meta' }
    // packed without checksum, as the patch loaders read it; empty for invalid stored bytes
    // (an empty slot's included).
    static std::vector<uint8_t> buildPatchTree(const QMSmartPtr<QMMetaData>& metadata,
                                               const std::vector<uint8_t>& stored);
    // The stored slot form 'RIFF' { 'data', 'pcom', 'pane' } of a patch file (or of any
    // tree the patch loaders take), packed without checksum, and its record (empty when it
    // has none). False, with both emptied, when the bytes hold no patch or are refused by
    // the loaders (unparsable, checksum, too old a version).
    static bool splitPatchFile(const std::vector<uint8_t>& file, bool verifyChecksum, QMSmartPtr<QMMetaData>& metadata,
                               std::vector<uint8_t>& stored);

private:
    using BankPtr = QMSmartPtr<QMBankFile_wrapper>;
    struct Outcome {
        bool ok = false;
        juce::String message;
    };
    struct StateLoad;

    static void alert(const juce::String& title, const juce::String& text);

    void addBank(int position, const juce::File& file, bool create, Done done);
    int32_t createBankFileNamed(const juce::File& file, const juce::String& name);
    // Opens and checks the wrapper's file; outcome (once, maybe later) with the failure
    // text of a refusal. The wrapper is available only after a good outcome.
    void openBank(const BankPtr& bank, std::function<void(const Outcome&)> finished);
    // Without questions: true when the file opened whole and the bank is now available.
    bool reopenQuietly(const BankPtr& bank);
    // After the purge question: the damaged state goes aside, then an empty state or the
    // backup's banks.
    void recoverDamagedState(bool purge, uint64_t generation, Done done);
    // Renames a state file or backup that does not read to its first free damaged name:
    // true when it is no longer there.
    static bool setAside(const juce::File& file);
    static juce::File damagedCopyOf(const juce::File& file, int copy);
    // Lists the banks of a state tree and opens them; failed: the load counts as failed
    // whatever the banks do.
    void loadStateTree(const QMRiffPacker& tree, uint64_t generation, bool failed, Done done);
    void runStateLoad(const std::shared_ptr<StateLoad>& job);
    void finishStateLoad(const std::shared_ptr<StateLoad>& job);
    bool writeEmptyState();
    // The state file, when it reads and lists a bank, copied to the backup.
    void keepStateAsBackup();

    int singleSelectedBank() const;
    BankPtr singleSelected() const;
    // The single selected bank when it is available (and single), else empty; status
    // receives 19 or 18 when empty.
    BankPtr writableSelected(int32_t* status) const;
    bool validRow(int slot) const { return slot >= 0 && slot < kRowCount; }
    // Reloads the rows when the single selected bank is another one than they describe.
    void followSelection();
    void emptyRows();
    void markUnavailable(const BankPtr& bank);
    // After a refused write: the file gone makes the bank unavailable; either way shown.
    void reportWriteFailure(const BankPtr& bank);
    void reportException(const BankPtr& bank, const char* text);
    void writeSelectionFile();
    void deleteSelectionFile();
    // Told once, until the selection file is written (or deleted) again.
    void reportSelectionFailure(int error);
    void newStamp(const BankPtr& bank);
    int indexOf(const BankPtr& bank) const;
    // Listed, or being opened by a load that waits for an answer.
    bool isListedOrLoading(const juce::File& file) const;

    juce::File stateFile;
    juce::File selectionFile;
    // In display order, the order of the state file.
    QMVector<BankPtr> banks;
    // The 64 rows, describing rowsBank.
    QMVector<QMSmartPtr<QMPatch_wrapper>> rows;
    BankPtr rowsBank;
    // Banks whose load waits for the repair answer: never opened a second time meanwhile.
    std::vector<BankPtr> loading;
    // A newer loadState makes the answers of an older one moot.
    uint64_t stateLoadGeneration = 0;
    // While the purge question waits, nothing may overwrite the state it is about.
    bool purgeQuestionOpen = false;
    // Why the state file could not be read at load (the system's text); while set, the
    // state is never written: what the file holds is not known.
    juce::String stateUnreadable;
    // The selection file's failure was told and nothing has been written since.
    bool selectionFailureShown = false;
    StarterBanks starterBanks;
    // Lives as long as the object: a late answer finds it expired.
    std::shared_ptr<int> alive;
};

} // namespace quillmere
