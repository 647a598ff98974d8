#pragma once

#include "quaystonesyncexport.h"

#include <QStringList>

namespace FHC {

/// The BIP-39 English words, drawn at random for mnemonics and proposed passwords.
namespace WordList {

    /// The 2048 words, in the standard's order.
    QUAYSTONESYNC_EXPORT const QStringList &words();
    /// `nr` distinct words (0 to 2048) in the order drawn; empty when the generator fails.
    QUAYSTONESYNC_EXPORT QStringList getRandomWords(int nr);
    /// A number from 0 to bound - 1; -1 when the generator fails.
    QUAYSTONESYNC_EXPORT int getRandomNumber(int bound);
    /// The strings run together, case unchanged.
    QUAYSTONESYNC_EXPORT QString getUnifiedString(const QStringList &l);

} // namespace WordList
} // namespace FHC
