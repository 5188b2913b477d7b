#pragma once

#include <memory>

// One owner per SDL handle: a unique_ptr whose stateless deleter is the SDL release function.
// Owners declared in creation order are released newest first when their scope ends.
template <auto release> struct Releaser {
    template <typename T> void operator()(T* handle) const noexcept { release(handle); }
};

template <typename T, auto release> using Owner = std::unique_ptr<T, Releaser<release>>;
