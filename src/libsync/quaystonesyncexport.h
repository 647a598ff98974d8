#pragma once

#include <QtCore/qglobal.h>

// Symbols of libquaystonesync that other images may use.
#if defined(QUAYSTONE_SYNC_BUILDING)
#define QUAYSTONESYNC_EXPORT Q_DECL_EXPORT
#else
#define QUAYSTONESYNC_EXPORT Q_DECL_IMPORT
#endif
