/*
 * Keeps a bank of numbered slots in one compartment file: one metadata record for the bank, then a
 * metadata record and a patch payload for each slot. A slot number is the ordinal of its
 * compartments among those with the same tag, so edits here replace contents in place or append,
 * and keep the table's order. Changes touching several compartments build a list of pieces from
 * the current file and pass it to a single rewrite, while single-compartment writes use the
 * replace calls. A bank lacking compartments is repaired only after the installed question handler
 * has agreed.
 */
#include "banks/QMBankFile.h"

#include <utility>

#include "foundation/QMException.h"

namespace quillmere {

namespace {

// One handler serves every bank object in the process. As a function-local static it is
// constructed on first use, so it can be installed during static initialisation too.
QMBankFile::QuestionHandler& questionHandler()
{
    static QMBankFile::QuestionHandler handler;
    return handler;
}

// A record packed without checksum, as compartments hold it; empty when it cannot be.
std::vector<uint8_t> packRecord(const QMMetaData& record)
{
    const QMSmartPtr<QMRiffPacker> tree = record.packToRiff();
    const int64_t size = tree->getPackedSize();
    // Sizes from 1 to 2,147,483,647 bytes pass. Callers treat the empty vector as failure and stop
    // before any file is written.
    if (size <= 0 || size > 0x7FFFFFFF)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!tree->writeToBuffer(bytes.data(), false))
        return {};
    return bytes;
}

bool validSlot(int slot)
{
    return slot >= 0 && slot < QMBankFile::kSlotCount;
}

// The payload standing for an empty slot is one zero byte, not zero bytes. Pieces hold a bare
// pointer to it, which static storage keeps valid.
const uint8_t kEmptySlot[1] = {0};

} // namespace

void QMBankFile::setQuestionHandler(QuestionHandler handler)
{
    questionHandler() = std::move(handler);
}

const QMBankFile::Question& QMBankFile::damagedQuestion()
{
    static const Question question{
        "Bank File Damaged",
        "The bank file you are trying to load appears to be damaged.  Would you like Velmora to attempt repair?",
        "Yes", "No"};
    return question;
}

const QMBankFile::Question& QMBankFile::swapFailedQuestion()
{
    static const Question question{
        "Shift selected patches",
        "An internal error has occurred, potentially corrupting your bank file.  Do you wish to restore from backup?",
        "Yes", "No"};
    return question;
}

void QMBankFile::ask(const Question& question, std::function<void(bool)> answer)
{
    // A handler that answers twice must not repair twice.
    auto once = std::make_shared<bool>(false);
    // The flag is shared because std::function may be copied: every copy the handler keeps sees
    // the same answered state, and only the first answer gets through.
    std::function<void(bool)> answerOnce = [once, answer = std::move(answer)](bool yes) {
        if (*once)
            return;
        *once = true;
        answer(yes);
    };
    // Without a handler the answer is no, given before ask returns. For checkStructure that means
    // a bank with missing compartments is closed unrepaired.
    const QuestionHandler& handler = questionHandler();
    if (handler)
        handler(question, answerOnce);
    else
        answerOnce(false);
}

// Only the lifetime of this shared int matters, not its value: checkStructure holds a weak pointer
// to it to learn whether the object still exists when an answer comes late.
QMBankFile::QMBankFile() : alive(std::make_shared<int>(0)) {}

QMBankFile::~QMBankFile() = default;

int32_t QMBankFile::createBank(const juce::File& target)
{
    // One default record, packed once: the bank's and every slot's record share its
    // identifier.
    const std::vector<uint8_t> record = packRecord(QMMetaData());
    if (record.empty())
        return kStatusFailed;
    std::vector<Piece> pieces;
    // Room for the bank's record plus two pieces per slot, in the order bank record, slot 0
    // record, slot 0 patch, slot 1 record and so on. The pieces point into the local record
    // vector, which must therefore live until the container is written.
    pieces.reserve(1 + 2 * kSlotCount);
    const Piece recordPiece{kTagMeta, kPayloadTree, record.size(), record.data(), 0};
    pieces.push_back(recordPiece);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        Piece slotRecord = recordPiece;
        slotRecord.tag = kTagSlotMeta;
        pieces.push_back(slotRecord);
        pieces.push_back(Piece{kTagPatchData, kPayloadBytes, 1, kEmptySlot, 0});
    }
    const int32_t written = writeNewContainer(target, pieces);
    if (written != kStatusDone)
        return written;
    return open(target, false);
}

bool QMBankFile::hasBankStructure() const
{
    int metas = 0;
    int records = 0;
    int patches = 0;
    countCompartments(kTagMeta, &metas);
    countCompartments(kTagSlotMeta, &records);
    countCompartments(kTagPatchData, &patches);
    // More compartments than needed are accepted; only a shortage counts as damage.
    return metas >= 1 && records >= kSlotCount && patches >= kSlotCount;
}

// Reports through done, which may be empty. It runs before this returns when no question is
// needed, otherwise whenever the handler answers, so callers must not rely on a result being there
// on return.
void QMBankFile::checkStructure(std::function<void(int32_t)> done)
{
    auto finish = [done](int32_t status) {
        if (done)
            done(status);
    };
    if (getFile() == juce::File()) {
        finish(kStatusNoFile);
        return;
    }
    if (hasBankStructure()) {
        finish(kStatusDone);
        return;
    }
    const std::weak_ptr<int> stillAlive = alive;
    const juce::File asked = getFile();
    ask(damagedQuestion(), [this, stillAlive, asked, finish](bool yes) {
        // The lifetime test has to come first, since getFile would otherwise run on a destroyed
        // object. If another file was opened meanwhile, the answer no longer concerns it: that
        // file is neither repaired nor closed, and the caller hears that the repair was declined.
        if (stillAlive.expired() || getFile() != asked) {
            finish(kStatusRepairDeclined);
            return;
        }
        if (!yes) {
            close();
            finish(kStatusRepairDeclined);
            return;
        }
        const int32_t repaired = repair();
        if (repaired != kStatusDone) {
            // A bank that could not be repaired does not stay open, and it is closed before done
            // hears of it. Whatever status repair gave, the caller gets kStatusFailed.
            close();
            finish(kStatusFailed);
            return;
        }
        finish(kStatusDone);
    });
}

int32_t QMBankFile::repair()
{
    if (getFile() == juce::File())
        return kStatusNoFile;
    int metas = 0;
    int records = 0;
    int patches = 0;
    countCompartments(kTagMeta, &metas);
    countCompartments(kTagSlotMeta, &records);
    countCompartments(kTagPatchData, &patches);
    if (metas >= 1 && records >= kSlotCount && patches >= kSlotCount)
        return kStatusDone;

    const std::vector<uint8_t> record = packRecord(QMMetaData());
    if (record.empty())
        return kStatusFailed;
    // Appended behind everything the file holds, in the order the missing compartments
    // would be inserted one by one: existing slots keep their ordinals and their bytes.
    std::vector<Piece> pieces = currentPieces();
    if (metas == 0)
        pieces.push_back(Piece{kTagMeta, kPayloadTree, record.size(), record.data(), 0});
    // The count found is also the first missing ordinal. With kSlotCount - 2 records present, the
    // loop runs twice and supplies the last two slots; with enough or too many it adds nothing.
    for (int i = records; i < kSlotCount; ++i)
        pieces.push_back(Piece{kTagSlotMeta, kPayloadTree, record.size(), record.data(), 0});
    for (int i = patches; i < kSlotCount; ++i)
        pieces.push_back(Piece{kTagPatchData, kPayloadBytes, 1, kEmptySlot, 0});
    return rewrite(pieces);
}

QMSmartPtr<QMMetaData> QMBankFile::readBankMetadata() const
{
    // The result is never null: when the compartment cannot be read, the caller gets a default
    // record and no sign of the failure.
    QMSmartPtr<QMMetaData> record(new QMMetaData());
    QMSmartPtr<QMRiffPacker> tree;
    if (readCompartmentTree(kTagMeta, 0, tree) == kStatusDone)
        record->unpackFromRiff(tree);
    return record;
}

bool QMBankFile::writeBankMetadata(const QMSmartPtr<QMMetaData>& metadata)
{
    // A data offset of 0 is taken to mean that the compartment does not exist. This call only
    // replaces a record, it does not add one.
    if (!metadata || findCompartment(kTagMeta, 0).dataOffset == 0)
        return false;
    return replaceCompartmentTree(kTagMeta, 0, metadata->packToRiff()) == kStatusDone;
}

QMSmartPtr<QMMetaData> QMBankFile::readSlotMetadata(int slot) const
{
    QMSmartPtr<QMMetaData> record(new QMMetaData());
    QMSmartPtr<QMRiffPacker> tree;
    if (validSlot(slot) && readCompartmentTree(kTagSlotMeta, slot, tree) == kStatusDone)
        record->unpackFromRiff(tree);
    return record;
}

bool QMBankFile::writeSlotMetadata(int slot, const QMSmartPtr<QMMetaData>& metadata)
{
    if (!metadata || !validSlot(slot) || findCompartment(kTagSlotMeta, slot).dataOffset == 0)
        return false;
    return replaceCompartmentTree(kTagSlotMeta, slot, metadata->packToRiff()) == kStatusDone;
}

std::vector<uint8_t> QMBankFile::readSlotPatch(int slot) const
{
    // Stays empty for a slot number out of range. The status of readPatchData is not passed on.
    std::vector<uint8_t> bytes;
    if (validSlot(slot))
        readPatchData(slot, bytes);
    return bytes;
}

bool QMBankFile::writeSlotPatch(int slot, const std::vector<uint8_t>& bytes)
{
    if (!validSlot(slot) || findCompartment(kTagPatchData, slot).dataOffset == 0)
        return false;
    // Empty input is stored as the same single zero byte that a new or cleared slot holds.
    if (bytes.empty())
        return replacePatchData(slot, std::vector<uint8_t>(1, 0)) == kStatusDone;
    return replacePatchData(slot, bytes) == kStatusDone;
}

// Replaces a slot's record and patch in one rewrite, where writeSlotMetadata followed by
// writeSlotPatch would change the file twice and could stop between the two.
int32_t QMBankFile::writeSlot(int slot, const QMSmartPtr<QMMetaData>& metadata, const std::vector<uint8_t>& bytes)
{
    if (getFile() == juce::File())
        return kStatusNoFile;
    if (!metadata)
        return kStatusFailed;
    std::vector<Piece> pieces = currentPieces();
    // An index of -1 stands for both a slot out of range and a missing compartment, so one test
    // below rejects either before anything is written.
    const int record = validSlot(slot) ? findPiece(pieces, kTagSlotMeta, slot) : -1;
    const int patch = validSlot(slot) ? findPiece(pieces, kTagPatchData, slot) : -1;
    if (record < 0 || patch < 0)
        return kStatusFailed;
    const std::vector<uint8_t> packed = packRecord(*metadata);
    if (packed.empty())
        return kStatusFailed;
    // The new pieces point into packed and into the caller's bytes, so both must stay unchanged
    // until rewrite returns.
    pieces[static_cast<size_t>(record)] = Piece{kTagSlotMeta, kPayloadTree, packed.size(), packed.data(), 0};
    if (bytes.empty())
        pieces[static_cast<size_t>(patch)] = Piece{kTagPatchData, kPayloadBytes, 1, kEmptySlot, 0};
    else
        pieces[static_cast<size_t>(patch)] = Piece{kTagPatchData, kPayloadBytes, bytes.size(), bytes.data(), 0};
    return rewrite(pieces);
}

// Puts the slot back to what createBank gives it, a default record and the one-byte patch. Its
// compartments remain, because removing them would shift the number of every later slot.
int32_t QMBankFile::clearSlot(int slot)
{
    if (getFile() == juce::File())
        return kStatusNoFile;
    std::vector<Piece> pieces = currentPieces();
    const int record = validSlot(slot) ? findPiece(pieces, kTagSlotMeta, slot) : -1;
    const int patch = validSlot(slot) ? findPiece(pieces, kTagPatchData, slot) : -1;
    if (record < 0 || patch < 0)
        return kStatusFailed;
    const std::vector<uint8_t> fresh = packRecord(QMMetaData());
    if (fresh.empty())
        return kStatusFailed;
    pieces[static_cast<size_t>(record)] = Piece{kTagSlotMeta, kPayloadTree, fresh.size(), fresh.data(), 0};
    pieces[static_cast<size_t>(patch)] = Piece{kTagPatchData, kPayloadBytes, 1, kEmptySlot, 0};
    return rewrite(pieces);
}

int32_t QMBankFile::failSwap(int32_t status)
{
    ask(swapFailedQuestion(), [](bool) {});
    return status;
}

int32_t QMBankFile::swapSlots(int a, int b)
{
    if (getFile() == juce::File())
        return failSwap(kStatusNoFile);
    if (!validSlot(a) || !validSlot(b))
        return failSwap(kStatusFailed);
    std::vector<Piece> pieces = currentPieces();
    const int recordA = findPiece(pieces, kTagSlotMeta, a);
    const int recordB = findPiece(pieces, kTagSlotMeta, b);
    const int patchA = findPiece(pieces, kTagPatchData, a);
    const int patchB = findPiece(pieces, kTagPatchData, b);
    if (recordA < 0 || recordB < 0 || patchA < 0 || patchB < 0)
        return failSwap(kStatusFailed);
    // Tested only after the lookups, so swapping a slot with itself succeeds without a rewrite,
    // but only if the slot's compartments exist.
    if (a == b)
        return kStatusDone;
    // The compartments stay where they are in the table (their ordinals are the slot
    // numbers); what they hold is exchanged, copied byte for byte from the file.
    std::swap(pieces[static_cast<size_t>(recordA)], pieces[static_cast<size_t>(recordB)]);
    // Records trade places only with records and patches with patches, so the sequence of tags is
    // unchanged. For slots 2 and 5, ordinal 2 then yields what slot 5 held and the reverse, and
    // the one rewrite below moves both halves together.
    std::swap(pieces[static_cast<size_t>(patchA)], pieces[static_cast<size_t>(patchB)]);
    const int32_t status = rewrite(pieces);
    return status == kStatusDone ? status : failSwap(status);
}

} // namespace quillmere
