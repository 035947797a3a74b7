#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

namespace celloblip {

/// A value written by one thread and read by another: an atomic for plain
/// numbers and flags, a short lock around a copy for everything else.
template <class T, bool = std::is_arithmetic_v<T> || std::is_enum_v<T>> class SharedValue {
public:
    explicit SharedValue(T value = T{}) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    /// Changes the value in place under the lock.
    template <class F> void update(F&& change) {
        std::lock_guard lock(mutex_);
        change(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

template <class T> class SharedValue<T, true> {
public:
    explicit SharedValue(T value = T{}) : value_(value) {}
    T get() const { return value_.load(); }
    void set(T value) { value_.store(value); }

private:
    std::atomic<T> value_;
};

} // namespace celloblip
