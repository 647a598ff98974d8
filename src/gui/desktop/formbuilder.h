#pragma once

#include <QLatin1String>

#include <utility>

namespace FHC {

/// A form's widget or layout, named as the form's other code finds it.
template <typename T, typename... Args>
T *makeNamed(const char *objectName, Args &&...args)
{
    auto object = new T(std::forward<Args>(args)...);
    object->setObjectName(QLatin1String(objectName));
    return object;
}

} // namespace FHC
