#pragma once

#include <QtGlobal>

// Two strengths of invariant checks.
//
// FHC_ASSERT logs a critical message and lets the program go on: it guards
// states that should not happen but that the program can survive.
// FHC_ENFORCE ends the program: it guards programming errors only, never
// anything a damaged file, a full disk or a server can cause.

#define FHC_ASSERT(cond)                                                                            \
    do {                                                                                            \
        if (Q_UNLIKELY(!(cond)))                                                                    \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);             \
    } while (false)

#define FHC_ASSERT_X(cond, message)                                                                 \
    do {                                                                                            \
        if (Q_UNLIKELY(!(cond)))                                                                    \
            qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__,       \
                __LINE__, message);                                                                 \
    } while (false)

#define FHC_ENFORCE(cond)                                                                           \
    do {                                                                                            \
        if (Q_UNLIKELY(!(cond)))                                                                    \
            qFatal("ENFORCE: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);               \
    } while (false)

#define FHC_ENFORCE_X(cond, message)                                                                \
    do {                                                                                            \
        if (Q_UNLIKELY(!(cond)))                                                                    \
            qFatal("ENFORCE: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__,         \
                __LINE__, message);                                                                 \
    } while (false)
