#pragma once

#include <QtCore/qglobal.h>

// Symbols of libquaystone_treelay that other images may use.
#if defined(QUAYSTONE_TREELAY_BUILDING)
#define TREELAY_EXPORT Q_DECL_EXPORT
#else
#define TREELAY_EXPORT Q_DECL_IMPORT
#endif
