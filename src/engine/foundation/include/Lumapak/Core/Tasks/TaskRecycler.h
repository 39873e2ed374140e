#pragma once
// Lets concurrent callers of the same expensive work share one run. The first caller starts the
// work on the pool; everyone who asks for the same run (RunKey: the same function or member
// function of the same object, and an equal argument) while it runs attaches to it and sees the
// same value or the same error. A successful result stays shared for the cache time after it
// completed (measured on Clock::Current()); a failed or cancelled run is forgotten at once, so the
// next caller starts afresh.
//
// The work itself must not ask for its own run again: it would wait for itself.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/Tasks/RunKey.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace Lumapak::Core::Tasks {

namespace detail {

// One table of runs per result type R of the recycler of Owner.
template <class R, class Owner> class RunTable {
public:
    static RunTable& Instance() {
        // Never destroyed: pool threads may still finish runs while the process exits.
        static RunTable* const table = new RunTable();
        return *table;
    }

    Runtime::Task<R> RunOrAttach(RunKey key, std::function<R()> work, std::chrono::seconds cacheTime) {
        // The run waits for a start signal, so it is in the table before it can end.
        Runtime::TaskCompletionSource<void> start;
        Runtime::Task<R> shared;
        {
            std::lock_guard lock(mutex_);
            if (const auto it = runs_.find(key); it != runs_.end()) {
                return it->second.task;
            }
            const std::uint64_t run = ++lastRun_;
            auto running =
                start.GetTask().Then([work = std::move(work)](const Runtime::Task<void>&) { return work(); });
            // Callers see the outcome only after the table was updated: a failed run is already
            // forgotten and a cached one has its expiry armed.
            shared = running.Then(
                [key, run, cacheTime](const Runtime::Task<R>& finished) -> R {
                    if (!finished.IsFaulted() && !finished.IsCanceled() && cacheTime > std::chrono::seconds::zero()) {
                        Instance().Expire(key, run, cacheTime);
                    } else {
                        Instance().Remove(key, run);
                    }
                    return finished.Get();
                },
                Runtime::TaskContinuation::Synchronous);
            runs_.emplace(std::move(key), Entry{shared, run, {}});
        }
        start.SetResult();
        return shared;
    }

private:
    struct Entry {
        Runtime::Task<R> task;
        std::uint64_t run;
        Runtime::Timer expiry;
    };

    RunTable() = default;

    void Expire(const RunKey& key, std::uint64_t run, std::chrono::seconds after) {
        auto timer = Runtime::Clock::Current().StartTimer([key, run] { Instance().Remove(key, run); }, after);
        std::lock_guard lock(mutex_);
        if (const auto it = runs_.find(key); it != runs_.end() && it->second.run == run) {
            it->second.expiry = std::move(timer);
        }
    }

    // Removes the key's entry only while it still holds this very run.
    void Remove(const RunKey& key, std::uint64_t run) {
        std::optional<Entry> removed; // released outside the lock
        std::lock_guard lock(mutex_);
        if (const auto it = runs_.find(key); it != runs_.end() && it->second.run == run) {
            removed.emplace(std::move(it->second));
            runs_.erase(it);
        }
    }

    mutable std::mutex mutex_;
    std::unordered_map<RunKey, Entry, RunKeyHash> runs_;
    std::uint64_t lastRun_ = 0;
};

} // namespace detail

template <class T> class TaskRecycler {
public:
    using Seconds = std::chrono::seconds;

    // --- A function without argument.
    static Runtime::Task<T> RunOrAttachAsync(T (*function)(), Seconds cacheTime = {}) {
        return Values().RunOrAttach(RunKey::Of(function), function, cacheTime);
    }
    static T RunOrAttach(T (*function)(), Seconds cacheTime = {}) {
        return RunOrAttachAsync(function, cacheTime).Get();
    }

    // --- A member function of an object, without argument. The object must stay alive while its
    // run does. An object shared through enable_shared_from_this is told apart from a later object
    // at its address; any other object must also outlive the cache time of its results.
    template <class Obj, class Member>
        requires std::is_member_function_pointer_v<Member> && std::is_invocable_r_v<T, Member, Obj*> &&
                 std::is_same_v<std::invoke_result_t<Member, Obj*>, T>
    static Runtime::Task<T> RunOrAttachAsync(Obj* object, Member member, Seconds cacheTime = {}) {
        return Values().RunOrAttach(
            RunKey::Of(static_cast<const Obj*>(object), member),
            [object, member] { return std::invoke(member, object); }, cacheTime);
    }
    template <class Obj, class Member>
        requires std::is_member_function_pointer_v<Member> && std::is_invocable_r_v<T, Member, Obj*> &&
                 std::is_same_v<std::invoke_result_t<Member, Obj*>, T>
    static T RunOrAttach(Obj* object, Member member, Seconds cacheTime = {}) {
        return RunOrAttachAsync(object, member, cacheTime).Get();
    }

    // --- A function of one argument: the run is the function with an equal argument.
    template <class A, class Argument>
    static Runtime::Task<T> RunOrAttachAsync(T (*function)(A), Argument&& argument, Seconds cacheTime) {
        using Stored = std::remove_cvref_t<A>;
        Stored value(std::forward<Argument>(argument));
        auto key = RunKey::Of(function, value);
        return Values().RunOrAttach(
            std::move(key), [function, value = std::move(value)] { return function(value); }, cacheTime);
    }
    template <class A, class Argument> static T RunOrAttach(T (*function)(A), Argument&& argument, Seconds cacheTime) {
        return RunOrAttachAsync(function, std::forward<Argument>(argument), cacheTime).Get();
    }

    // --- A member function of one argument.
    template <class Obj, class Member, class Argument>
        requires std::is_member_function_pointer_v<Member>
    static Runtime::Task<T> RunOrAttachAsync(Obj* object, Member member, Argument&& argument, Seconds cacheTime) {
        using Stored = typename MemberArgument<Member>::Type;
        static_assert(std::is_same_v<std::invoke_result_t<Member, Obj*, const Stored&>, T>,
                      "the member function must return the recycler's type");
        Stored value(std::forward<Argument>(argument));
        auto key = RunKey::Of(static_cast<const Obj*>(object), member, value);
        return Values().RunOrAttach(
            std::move(key), [object, member, value = std::move(value)] { return std::invoke(member, object, value); },
            cacheTime);
    }
    template <class Obj, class Member, class Argument>
        requires std::is_member_function_pointer_v<Member>
    static T RunOrAttach(Obj* object, Member member, Argument&& argument, Seconds cacheTime) {
        return RunOrAttachAsync(object, member, std::forward<Argument>(argument), cacheTime).Get();
    }

    // --- Work without result, in a table of its own.
    static Runtime::Task<void> RunOrAttachAsync_VOID(void (*function)(), Seconds cacheTime = {}) {
        return Voids().RunOrAttach(RunKey::Of(function), function, cacheTime);
    }
    template <class Obj, class Member>
        requires std::is_member_function_pointer_v<Member> && std::is_invocable_v<Member, Obj*> &&
                 std::is_void_v<std::invoke_result_t<Member, Obj*>>
    static Runtime::Task<void> RunOrAttachAsync_VOID(Obj* object, Member member, Seconds cacheTime = {}) {
        return Voids().RunOrAttach(
            RunKey::Of(static_cast<const Obj*>(object), member), [object, member] { std::invoke(member, object); },
            cacheTime);
    }

private:
    template <class Member> struct MemberArgument;
    template <class R, class C, class A> struct MemberArgument<R (C::*)(A)> {
        using Type = std::remove_cvref_t<A>;
    };
    template <class R, class C, class A> struct MemberArgument<R (C::*)(A) const> {
        using Type = std::remove_cvref_t<A>;
    };

    static detail::RunTable<T, T>& Values() { return detail::RunTable<T, T>::Instance(); }
    // Each recycler keeps its runs without result apart from every other recycler's.
    static detail::RunTable<void, T>& Voids() { return detail::RunTable<void, T>::Instance(); }
};

} // namespace Lumapak::Core::Tasks
