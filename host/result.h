// What a call into the host layer gives back: a value, or the errno of the failure.
//
// One convention for the ground floor in place of -1 with errno set, a bool and an out-parameter,
// or a handle to test: the error travels with the result, so nothing between the failing call and
// the caller can overwrite it.
#pragma once

#include <cerrno>
#include <utility>
#include <variant>

namespace dos::host {

// The errno of a failure, as a Result is made from it.
struct Errno {
    int code = 0;
    // The errno of the call that just failed.
    static Errno now() { return Errno{errno != 0 ? errno : EIO}; }
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT: a value is a success
    Result(Errno e) : v_(e) {}                 // NOLINT: an errno is a failure

    bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    // The errno of a failure; 0 for a success.
    int error() const { return ok() ? 0 : std::get<Errno>(v_).code; }

    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or `fallback` on a failure.
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, Errno> v_;
};

}  // namespace dos::host
