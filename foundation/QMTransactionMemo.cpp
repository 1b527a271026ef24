/*
 * Stores the starting flag; derived classes do the switching.
 */
#include "foundation/QMTransactionMemo.h"

namespace quillmere {

QMTransactionMemo::QMTransactionMemo(bool initialState)
    : toggleState(initialState)
{
}

QMTransactionMemo::~QMTransactionMemo() = default;

// Leaves toggleState unchanged, so an override must invert it itself.
void QMTransactionMemo::toggle()
{
}

} // namespace quillmere
