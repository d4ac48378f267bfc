// Event handlers as object-and-routine pairs. Registries that hold handlers
// (the log's listeners, the scheduler's schedules) remove them by routine, so a
// handler keeps an identity of its routine besides the callable itself.
#pragma once

#include <functional>
#include <utility>

namespace detail {
// One distinct address per bound member function: the identity of a routine.
template <auto Method> inline constexpr char kRoutineId = 0;

template <typename T> struct MethodTraits;
template <typename C, typename R, typename... A> struct MethodTraits<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
};
} // namespace detail

template <typename... Args> class TEvent {
public:
    TEvent() = default;
    // A free-standing handler; Routine identifies it for removal (may be null: never matches).
    TEvent(std::function<void(Args...)> fn, const void* routine = nullptr, const void* object = nullptr)
        : mFn(std::move(fn)), mRoutine(routine), mObject(object) {}

    explicit operator bool() const { return static_cast<bool>(mFn); }
    void operator()(Args... args) const {
        if (mFn)
            mFn(std::forward<Args>(args)...);
    }
    const void* Routine() const { return mRoutine; }
    const void* Object() const { return mObject; }
    bool SameRoutine(const TEvent& other) const { return mRoutine != nullptr && mRoutine == other.mRoutine; }

private:
    std::function<void(Args...)> mFn;
    const void* mRoutine = nullptr;
    const void* mObject = nullptr;
};

// Binds a member function to an object: Bind<&TStation::LoopReceived>(this).
template <auto Method, typename C, typename... Args> TEvent<Args...> BindAs(C* object) {
    return TEvent<Args...>([object](Args... args) { (object->*Method)(std::forward<Args>(args)...); },
                           &detail::kRoutineId<Method>, object);
}

namespace detail {
template <auto Method, typename C, typename R, typename K, typename... A>
TEvent<A...> BindImpl(C* object, R (K::*)(A...)) {
    return BindAs<Method, C, A...>(object);
}
} // namespace detail

template <auto Method, typename C> auto Bind(C* object) {
    return detail::BindImpl<Method>(object, Method);
}

// The routine identity of a member function without binding it (for removal by routine).
template <auto Method> const void* RoutineOf() {
    return &detail::kRoutineId<Method>;
}
