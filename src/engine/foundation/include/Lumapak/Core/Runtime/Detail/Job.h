#pragma once
// A move-only, type-erased callable without arguments: the unit of work of the pool and of task
// continuations (std::function would demand copyable captures).

#include <memory>
#include <type_traits>
#include <utility>

namespace Lumapak::Core::Runtime::detail {

class Job {
public:
    Job() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F&& callable) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(callable))) {}

    explicit operator bool() const noexcept { return impl_ != nullptr; }
    void operator()() { impl_->Call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void Call() = 0;
    };
    template <class F> struct Impl final : Base {
        explicit Impl(F&& f) : callable(std::move(f)) {}
        explicit Impl(const F& f) : callable(f) {}
        void Call() override { callable(); }
        F callable;
    };
    std::unique_ptr<Base> impl_;
};

} // namespace Lumapak::Core::Runtime::detail
