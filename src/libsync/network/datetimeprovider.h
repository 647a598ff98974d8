#pragma once

#include "quaystonesyncexport.h"

#include <QDate>
#include <QDateTime>

namespace FHC {

/// The current local time, replaceable where a fixed clock is wanted.
class QUAYSTONESYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();

    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace FHC
