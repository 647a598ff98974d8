#pragma once

#include "common/result.h"

#include <QString>

namespace FHC {

/// A failed server request: the HTTP status (0 when the reply had none) and the job's error text.
struct HttpError
{
    int code = 0;
    QString message;
};

template <typename T>
using HttpResult = Result<T, HttpError>;

} // namespace FHC
