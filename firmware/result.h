#pragma once
// A value, or the reason why there is none, as one sentence a person reads:
// how every layer says what failed (opening, reading, resolving a name).
// Exit codes and message boxes are decided from it in one place, by its caller.

#include <concepts>
#include <optional>
#include <string>
#include <utility>

template <typename T>
class Result {
public:
    // A value is a success; so is anything that converts to one (a derived class's pointer).
    template <typename U>
    requires std::convertible_to<U, T> Result(U&& value) : m_value(std::forward<U>(value)) {}
    // code: what kind of failure, where a caller decides by kind (0: none said).
    static Result Failure(std::string reason, int code = 0) { return Result(std::move(reason), code); }

    bool Ok() const { return m_value.has_value(); }
    explicit operator bool() const { return Ok(); }
    // Only when Ok.
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    // Only when not Ok.
    const std::string& Reason() const { return m_reason; }
    int Code() const { return m_code; }

private:
    Result(std::string reason, int code) : m_reason(std::move(reason)), m_code(code) {}

    std::optional<T> m_value;
    std::string m_reason;
    int m_code = 0;
};

// For a step that gives nothing back but may fail.
struct Done {};
using Status = Result<Done>;
inline Status Failed(std::string reason) { return Status::Failure(std::move(reason)); }
