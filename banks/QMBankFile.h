#pragma once
// A bank: a ".qm_vlbank" container of 64 patch slots and one record for the whole bank.
// It holds ('meta', 0), the bank's record as a packed "meta" tree; ('pmta', i), slot i's
// record; and ('pdat', i), slot i's patch bytes, one zero byte when the slot is empty.
// Slot i is the i-th 'pmta' and the i-th 'pdat' compartment in table order: the slot
// number is a position, never stored.
//
// Every change of a slot is one rewrite of the container, so it happens whole or not at
// all: a clear or a swap that fails leaves both of its slots as they were, and every
// failed write is answered as a failure. A damaged bank (compartments missing) is changed
// only after the user agreed to its repair, through the question handler; surplus
// compartments are kept untouched and never addressed, so they do not make a bank damaged.
//
// Message thread only, like the container.

#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "banks/QMFilePacker.h"
#include "foundation/QMMetaData.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

class QMBankFile : public QMFilePacker {
public:
    static constexpr int kSlotCount = 64;

    // A yes/no question for the user: an OK/Cancel box with the warning icon whose buttons
    // read yesText and noText.
    struct Question {
        juce::String title;
        juce::String text;
        juce::String yesText;
        juce::String noText;
    };
    // Shows the question and calls answer exactly once, with true for yesText, at once or
    // later, on the message thread. The interface installs one that goes through its dialog
    // seam; without one every question is answered "No", so nothing is ever repaired
    // without a person agreeing.
    using QuestionHandler = std::function<void(const Question& question, std::function<void(bool)> answer)>;
    static void setQuestionHandler(QuestionHandler handler);
    // Asks through the handler; the bank library's other questions (the librarian's) come
    // this way too, so one handler answers them all. answer is called at most once.
    static void ask(const Question& question, std::function<void(bool)> answer);

    static const Question& damagedQuestion();
    static const Question& swapFailedQuestion();

    QMBankFile();
    ~QMBankFile() override;

    // Writes a new bank at file in place of whatever the path held: the bank record and 64
    // empty slots, every record the same default one (one identifier). The whole bank is
    // written in one rewrite, so the path never holds half a bank. Then opens it: 1, or
    // 9 when the write failed (the path is untouched), or what the open answered. Throws
    // QMException (12, "Could not create file") when the folder cannot be made and (13,
    // "Could not open output stream.  Permissions issue?") when the sibling cannot.
    int32_t createBank(const juce::File& file);

    // Whether nothing is missing: at least 1 'meta', 64 'pmta' and 64 'pdat' compartments.
    bool hasBankStructure() const;
    // done(1) at once for a bank with nothing missing. Otherwise asks the user (the damaged
    // question) and, on "Yes", repairs: done(1), or done(9) when the repair could not be
    // written (the bank is then closed, its file untouched). On "No": closes the bank and
    // done(15); the file is untouched. Without a file: done(18). When the bank was closed,
    // reopened on another file or destroyed before the answer came, nothing is written
    // and done(15).
    void checkStructure(std::function<void(int32_t)> done);
    // Appends what is missing (the bank record, slot records, one-byte empty slots) in one
    // rewrite at the end of the file, so existing slots keep their ordinals and bytes: 1
    // (nothing missing is 1 without a write), 18 without a file, 9 when the write failed.
    int32_t repair();

    int getSlotCount() const { return kSlotCount; }

    // A new record, filled from ('meta', 0) when that reads as a tree; otherwise default.
    // QMException from reading passes through.
    QMSmartPtr<QMMetaData> readBankMetadata() const;
    // True when ('meta', 0) exists and was replaced with the packed record.
    bool writeBankMetadata(const QMSmartPtr<QMMetaData>& metadata);
    // A new record, filled from ('pmta', slot) for a slot within 0..63 that reads as a
    // tree; otherwise default.
    QMSmartPtr<QMMetaData> readSlotMetadata(int slot) const;
    // False for no record, a slot outside 0..63, an absent compartment or a failed write.
    bool writeSlotMetadata(int slot, const QMSmartPtr<QMMetaData>& metadata);
    // The bytes of ('pdat', slot) for a slot within 0..63 that exists; otherwise empty.
    std::vector<uint8_t> readSlotPatch(int slot) const;
    // False for a slot outside 0..63, an absent compartment or a failed write. Empty bytes
    // make the slot empty (one zero byte): a compartment is never removed this way, which
    // would move every later slot down by one.
    bool writeSlotPatch(int slot, const std::vector<uint8_t>& bytes);
    // The slot's record and patch bytes together, in one rewrite, so a slot never holds a
    // new patch under an old record: 1; 18 without a file; 9 for no record, a slot outside
    // 0..63, absent compartments or a failed write, the slot then unchanged. Empty bytes
    // make the slot empty (one zero byte).
    int32_t writeSlot(int slot, const QMSmartPtr<QMMetaData>& metadata, const std::vector<uint8_t>& bytes);
    // The slot's record becomes a default one and its patch one zero byte, in one rewrite:
    // 1; 18 without a file; 9 for a slot outside 0..63, absent compartments or a failed
    // write, the slot then unchanged.
    int32_t clearSlot(int slot);
    // Exchanges the records and patch bytes of two slots, byte for byte, in one rewrite: 1
    // (also for a == b, without a write); otherwise the failing status (18 without a file,
    // 9), both slots unchanged, after the swap-failed question is shown (its answer is not
    // used).
    int32_t swapSlots(int a, int b);

private:
    int32_t failSwap(int32_t status);

    // Lives as long as the object: a late answer to a question finds it expired.
    std::shared_ptr<int> alive;
};

} // namespace quillmere
