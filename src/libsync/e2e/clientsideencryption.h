#pragma once

#include "quaystonesyncexport.h"

#include <QObject>

namespace FHC {

/**
 * The end-to-end-encryption state of one account (key pair, mnemonic,
 * certificate). Every account holds one by value.
 */
class QUAYSTONESYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    ClientSideEncryption();
};

} // namespace FHC
