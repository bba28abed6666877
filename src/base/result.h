// Errors as values: Result<T, E> holds either a value or an error, and TRY passes an error up.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvic {

// The error half of a Result, built with err(...); converts to any Result whose error type can be
// constructed from E.
template <class E>
struct Err {
    E error;
};

// Decaying stores the error by value, so an Err never refers back to its argument: err("bad")
// yields Err<const char*> rather than an array reference, and a Result whose error is std::string
// builds its string from that pointer.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    // Excluding Result itself keeps copies of a non-const Result on the copy constructor, which
    // this forwarding template would otherwise outmatch. The alternative is chosen by index, not
    // by type, so T and E may be the same: in Result<std::string, std::string> a plain string is
    // the value and an Err is the error.
    template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                    !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : m_data(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2>&& e) : m_data(std::in_place_index<1>, std::move(e.error)) {}
    // Takes an Err that has a name, copying its error so the same Err can be returned again.
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
    Result(const Err<E2>& e) : m_data(std::in_place_index<1>, e.error) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        // Callers must check ok() first. Where asserts are compiled out, std::get still throws
        // std::bad_variant_access on the wrong alternative.
        assert(ok());
        return std::get<0>(m_data);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_data);
    }
    // Chosen for expiring Results, so move-only values can be taken out. The reference points into
    // this Result and must be used before it is destroyed.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_data));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(m_data);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(m_data);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(m_data));
    }

    // Copies the held value, so T must be copyable; the fallback expression is evaluated by the
    // caller even on success.
    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    // Index 0 is the value and index 1 the error. Moving the content out leaves the index alone,
    // so ok() answers the same afterwards.
    std::variant<T, E> m_data;
};

// Result<void, E>: success carries nothing.
struct Ok {};

// A variant cannot hold void, so success is the absence of an error here.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(Ok) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
    Result(Err<E2>&& e) : m_error(std::in_place, std::move(e.error)), m_failed(true) {}
    template <class E2, class = std::enable_if_t<std::is_constructible_v<E, const E2&>>>
    Result(const Err<E2>& e) : m_error(std::in_place, e.error), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    E& error() & {
        assert(!ok());
        return *m_error;
    }
    const E& error() const& {
        assert(!ok());
        return *m_error;
    }
    E&& error() && {
        assert(!ok());
        return std::move(*m_error);
    }

  private:
    // Filled exactly when m_failed is set, since the constructors set both together. error()
    // dereferences it with no check beyond the assert, so ok() must be false first.
    std::optional<E> m_error;
    bool m_failed = false;
};

namespace detail {
// Returns by value because TRY's local Result dies at the end of its statement expression, and a
// reference into it would dangle. For a void Result the body is discarded, which lets
// TRY(check(good)); stand as a plain statement.
template <class R>
typename std::decay_t<R>::value_type take_value(R&& r) {
    if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) {
        return std::move(r).value();
    }
}
}  // namespace detail

}  // namespace tarvic

// TRY(expr): evaluates a Result; on error returns the error from the enclosing function (converted
// to its error type), otherwise yields the value.
#define TRY(expr)                                                 \
    ({                                                            \
        auto _tarvic_try = (expr);                                \
        if (!_tarvic_try.ok()) {                                  \
            return ::tarvic::err(std::move(_tarvic_try).error()); \
        }                                                         \
        ::tarvic::detail::take_value(std::move(_tarvic_try));     \
    })

// TRY_MAP(expr, fn): like TRY, but passes the error through fn before returning it.
#define TRY_MAP(expr, fn)                                               \
    ({                                                                  \
        auto _tarvic_try = (expr);                                      \
        if (!_tarvic_try.ok()) {                                        \
            return ::tarvic::err((fn)(std::move(_tarvic_try).error())); \
        }                                                               \
        ::tarvic::detail::take_value(std::move(_tarvic_try));           \
    })
