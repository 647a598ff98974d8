#pragma once

#include "common/asserts.h"

#include <QString>

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace FHC {

namespace Detail {
    // What a wrong-side read hands back after the assertion has been logged,
    // so the program can go on without undefined behaviour.
    template <typename T>
    T &fallbackValue()
    {
        if constexpr (std::is_default_constructible_v<T>) {
            thread_local T value;
            value = T();
            return value;
        } else {
            FHC_ENFORCE_X(false, "read of a missing value without a default");
            std::abort();
        }
    }
}

/**
 * Either a value or an error, never both.
 *
 * Reading the side that is not there breaks an invariant: it logs a critical
 * assertion message and yields a default-constructed value.
 */
template <typename T, typename Error = QString>
class Result
{
public:
    Result(const T &value) : _data(std::in_place_index<0>, value) { }
    Result(T &&value) : _data(std::in_place_index<0>, std::move(value)) { }
    template <typename E = Error, typename = std::enable_if_t<!std::is_same_v<std::decay_t<E>, std::decay_t<T>>>>
    Result(const Error &error) : _data(std::in_place_index<1>, error) { }
    template <typename E = Error, typename = std::enable_if_t<!std::is_same_v<std::decay_t<E>, std::decay_t<T>>>>
    Result(Error &&error) : _data(std::in_place_index<1>, std::move(error)) { }

    static Result fromError(Error error)
    {
        Result r(std::move(error), ErrorTag {});
        return r;
    }

    bool isValid() const { return _data.index() == 0; }
    explicit operator bool() const { return isValid(); }

    const T &get() const
    {
        FHC_ASSERT(isValid());
        return isValid() ? std::get<0>(_data) : Detail::fallbackValue<T>();
    }
    T &get()
    {
        FHC_ASSERT(isValid());
        return isValid() ? std::get<0>(_data) : Detail::fallbackValue<T>();
    }
    const T &operator*() const { return get(); }
    T &operator*() { return get(); }
    const T *operator->() const { return &get(); }
    T *operator->() { return &get(); }

    const Error &error() const
    {
        FHC_ASSERT(!isValid());
        return !isValid() ? std::get<1>(_data) : Detail::fallbackValue<Error>();
    }

private:
    struct ErrorTag { };
    Result(Error &&error, ErrorTag) : _data(std::in_place_index<1>, std::move(error)) { }

    std::variant<T, Error> _data;
};

/**
 * Success or an error. `Result<void, QString>` carries a user-readable message
 * on failure; a default-constructed one is a success.
 */
template <typename Error>
class Result<void, Error>
{
public:
    Result() = default;
    Result(const Error &error) : _error(error) { }
    Result(Error &&error) : _error(std::move(error)) { }

    bool isValid() const { return !_error.has_value(); }
    explicit operator bool() const { return isValid(); }

    const Error &error() const
    {
        FHC_ASSERT(!isValid());
        return _error ? *_error : Detail::fallbackValue<Error>();
    }

private:
    std::optional<Error> _error;
};

/**
 * A value or nothing. Default-constructed it holds nothing; assigning a value
 * makes it hold one. Reading an empty one logs a critical assertion message.
 */
template <typename T>
class Optional
{
public:
    Optional() = default;
    Optional(const T &value) : _value(value) { }
    Optional(T &&value) : _value(std::move(value)) { }

    Optional &operator=(const T &value)
    {
        _value = value;
        return *this;
    }
    Optional &operator=(T &&value)
    {
        _value = std::move(value);
        return *this;
    }

    bool isValid() const { return _value.has_value(); }
    explicit operator bool() const { return isValid(); }

    const T &get() const
    {
        FHC_ASSERT(isValid());
        return _value ? *_value : Detail::fallbackValue<T>();
    }
    T &get()
    {
        FHC_ASSERT(isValid());
        return _value ? *_value : Detail::fallbackValue<T>();
    }
    const T &operator*() const { return get(); }
    T &operator*() { return get(); }
    const T *operator->() const { return &get(); }
    T *operator->() { return &get(); }

    T valueOr(T fallback) const { return _value ? *_value : std::move(fallback); }
    void reset() { _value.reset(); }

private:
    std::optional<T> _value;
};

} // namespace FHC
