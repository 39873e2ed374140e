/*
 * Checks when callers of the recycler share one run and when they get their own. Worker supplies
 * the work: while it is held, a run stays parked in Enter, so later callers meet it unfinished,
 * and its counter tells how often the work really ran. Equal task ids together with that count
 * prove sharing; object, member, free function and argument are varied in turn. The caching tests
 * replace the clock and advance it by hand. A held worker has to be released before a test waits
 * for its result, or the wait would never end.
 */
#include "Lumapak/Core/Tasks/TaskRecycler.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace Lumapak::Core;
using namespace Lumapak::Core::Tasks;
using Runtime::Task;
using namespace std::chrono_literals;

namespace {

// An argument whose hash is the same for every value: only equality may tell runs apart.
struct CollidingKey {
    std::string name;
    bool operator==(const CollidingKey&) const = default;
};

} // namespace

template <> struct std::hash<CollidingKey> {
    std::size_t operator()(const CollidingKey&) const noexcept { return 7; }
};

namespace {

std::string Show(const CollidingKey& key) { return key.name; }
// The overloads for plain numbers and pairs must stand before Worker::Echo: argument-dependent
// lookup does not search this namespace for standard types, so a later declaration would not be
// found.
std::string Show(std::int64_t value) { return std::to_string(value); }
std::string Show(const std::pair<int, std::string>& value) { return std::to_string(value.first) + "/" + value.second; }

// Work that counts its runs and, while held, waits until released, so callers can pile up on one run.
class Worker {
public:
    explicit Worker(std::string name = "w") : name_(std::move(name)) {}

    // Call this before starting work. A run waits on the source it finds when it enters, so a run
    // already waiting on the old one would not be woken by a later Release.
    void Hold() { release_ = Runtime::TaskCompletionSource<void>(); }
    void Release() { release_.TrySetResult(); }
    int Runs() const { return runs_.load(); }

    std::string Name() {
        Enter();
        return name_;
    }
    std::string Other() {
        Enter();
        return name_ + "-other";
    }
    int Count() { return Enter(); }
    template <class Argument> std::string Echo(const Argument& argument) {
        return Show(argument) + "@" + std::to_string(Enter());
    }
    // The run number goes into the message, so two callers that both read "#1" got the error of
    // the same run.
    int Fail() { throw InvalidDataError("listing failed #" + std::to_string(Enter())); }
    int GiveUp() {
        Enter();
        throw OperationCanceledError("stopped");
    }
    void Ping() { Enter(); }

private:
    // Counts before it waits, so Runs() already includes a run that is still held, and a test can
    // use that to see that work has begun. The number is kept in a local because other runs may
    // raise the counter during the wait.
    int Enter() {
        const int run = ++runs_;
        release_.GetTask().Wait();
        return run;
    }

    std::string name_;
    std::atomic<int> runs_{0};
    // Starts out completed, so a worker that was never held does not block its runs.
    Runtime::TaskCompletionSource<void> release_ = Released();

    static Runtime::TaskCompletionSource<void> Released() {
        Runtime::TaskCompletionSource<void> source;
        source.SetResult();
        return source;
    }
};

// Both free functions draw from this counter, so the number after "#" depends on which runs first;
// the test therefore compares just the text up to it.
std::atomic<int> freeRuns{0};
std::string FreeFirst() { return "first#" + std::to_string(++freeRuns); }
std::string FreeSecond() { return "second#" + std::to_string(++freeRuns); }

} // namespace

TEST(TaskRecycler, ConcurrentCallersOfOneRunShareIt) {
    Worker worker;
    worker.Hold();
    // A blocking caller starts the run; once the work has begun, two more callers attach to it.
    std::string blockingResult;
    // The blocking form needs a task of its own: on the test's thread it would wait for a release
    // that the same thread has yet to give.
    auto blocking =
        Runtime::Run([&] { blockingResult = TaskRecycler<std::string>::RunOrAttach(&worker, &Worker::Name); });
    // Without this wait the callers below could start the run themselves, and the case of
    // attaching to a blocking caller's run would go untested.
    ASSERT_TRUE(RuntimeTest::Eventually([&] { return worker.Runs() == 1; }));
    auto first = TaskRecycler<std::string>::RunOrAttachAsync(&worker, &Worker::Name);
    auto second = TaskRecycler<std::string>::RunOrAttachAsync(&worker, &Worker::Name);

    EXPECT_EQ(first.Id(), second.Id());
    EXPECT_FALSE(first.IsCompleted());
    worker.Release();
    EXPECT_EQ(first.Get(), "w");
    EXPECT_EQ(second.Get(), "w");
    // Waiting here also makes the write to blockingResult visible before it is read.
    blocking.Get();
    EXPECT_EQ(blockingResult, "w");
    EXPECT_EQ(worker.Runs(), 1);

    // Without a cache time the finished run is gone: the next caller runs the work again.
    EXPECT_EQ(TaskRecycler<std::string>::RunOrAttach(&worker, &Worker::Name), "w");
    EXPECT_EQ(worker.Runs(), 2);
}

TEST(TaskRecycler, RunsWithoutResultAreSharedToo) {
    Worker worker;
    worker.Hold();
    // These tasks carry no value to compare, so the ids and the run count are the whole evidence
    // of sharing.
    auto first = TaskRecycler<int>::RunOrAttachAsync_VOID(&worker, &Worker::Ping);
    auto second = TaskRecycler<int>::RunOrAttachAsync_VOID(&worker, &Worker::Ping);
    EXPECT_EQ(first.Id(), second.Id());
    worker.Release();
    second.Get();
    first.Get();
    EXPECT_EQ(worker.Runs(), 1);
}

namespace {

// Starts the same member function with two arguments while the worker is held, and reports
// whether both callers got one run, checking that each result belongs to its caller's argument.
template <class Argument>
void ExpectSharing(const std::string& name, const Argument& a, const Argument& b, bool shared) {
    Worker worker;
    worker.Hold();
    // Both calls use the same instantiation of Echo, so the argument is the one thing that can
    // keep them apart.
    auto member = &Worker::Echo<Argument>;
    auto first = TaskRecycler<std::string>::RunOrAttachAsync(&worker, member, a, 0s);
    auto second = TaskRecycler<std::string>::RunOrAttachAsync(&worker, member, b, 0s);
    // Released after both calls: with a cache time of zero, a first run that finished early would
    // be forgotten, and equal arguments would then count two runs.
    worker.Release();
    const std::string firstResult = first.Get();
    const std::string secondResult = second.Get();

    EXPECT_EQ(first.Id() == second.Id(), shared) << name;
    EXPECT_EQ(worker.Runs(), shared ? 1 : 2) << name;
    // The part after "@" is the run number, which depends on scheduling when two runs start.
    // "1/y@2" is therefore cut to "1/y", the text of the caller's own argument.
    EXPECT_EQ(firstResult.substr(0, firstResult.find('@')), Show(a)) << name;
    EXPECT_EQ(secondResult.substr(0, secondResult.find('@')), Show(b)) << name;
}

} // namespace

TEST(TaskRecycler, ArgumentsShareARunOnlyWhenEqual) {
    ExpectSharing("equal keys", CollidingKey{"a"}, CollidingKey{"a"}, true);
    ExpectSharing("same hash, other key", CollidingKey{"a"}, CollidingKey{"b"}, false);
    ExpectSharing("equal numbers", std::int64_t{42}, std::int64_t{42}, true);
    // 0x1'0000'0001 hashes as 1 XOR 1 = 0, the same as 0.
    ExpectSharing("numbers of equal hash", std::int64_t{0x1'0000'0001}, std::int64_t{0}, false);
    ExpectSharing("equal pairs", std::pair<int, std::string>{1, "x"}, std::pair<int, std::string>{1, "x"}, true);
    ExpectSharing("pairs differing in one member", std::pair<int, std::string>{1, "x"},
                  std::pair<int, std::string>{1, "y"}, false);
}

TEST(TaskRecycler, DifferentWorkNeverShares) {
    Worker one("one");
    Worker two("two");
    struct Case {
        std::string name;
        // Deferred in a function so that no case starts before both workers are held.
        std::function<Task<std::string>()> start;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"member of one object", [&] { return TaskRecycler<std::string>::RunOrAttachAsync(&one, &Worker::Name); },
         "one"},
        {"same member, other object", [&] { return TaskRecycler<std::string>::RunOrAttachAsync(&two, &Worker::Name); },
         "two"},
        {"other member, same object", [&] { return TaskRecycler<std::string>::RunOrAttachAsync(&one, &Worker::Other); },
         "one-other"},
        {"free function", [] { return TaskRecycler<std::string>::RunOrAttachAsync(&FreeFirst); }, "first#"},
        {"other free function", [] { return TaskRecycler<std::string>::RunOrAttachAsync(&FreeSecond); }, "second#"},
    };
    one.Hold();
    two.Hold();
    std::vector<Task<std::string>> tasks;
    for (const auto& c : cases) {
        tasks.push_back(c.start());
    }
    one.Release();
    two.Release();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Compares a prefix because the free functions append a varying number: "first#1" and
        // "first#2" both match "first#".
        EXPECT_EQ(tasks[i].Get().substr(0, cases[i].expected.size()), cases[i].expected) << cases[i].name;
        // Looks back at earlier tasks only, so each pair is compared once: five tasks give ten
        // pairs.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(tasks[i].Id(), tasks[j].Id()) << cases[i].name << " / " << cases[j].name;
        }
    }
    // Name and Other each ran once on this worker, while the other worker ran Name alone.
    EXPECT_EQ(one.Runs(), 2);
    EXPECT_EQ(two.Runs(), 1);
}

namespace {
// The base class gives an object an identity beyond its address: a weak reference to the first
// object expires even when a second one is built in the same place.
class SharedWorker : public Worker, public std::enable_shared_from_this<SharedWorker> {
public:
    using Worker::Worker;
};
} // namespace

TEST(TaskRecycler, ANewSharedObjectAtTheAddressOfAnOldOneRunsAfresh) {
    // Both objects live in the same storage, one after the other; the cached result of the first
    // must not be handed to the second.
    alignas(SharedWorker) unsigned char storage[sizeof(SharedWorker)];
    // Runs the destructor without freeing memory, because the object lives in the local array; the
    // default deleter would call delete on storage that never came from new.
    auto destroy = [](SharedWorker* p) { p->~SharedWorker(); };
    std::shared_ptr<SharedWorker> first(new (storage) SharedWorker("first"), destroy);
    // An hour of cache time keeps this result from expiring during the test, so the second object
    // really is asked for while an old entry could still match its address.
    EXPECT_EQ(TaskRecycler<std::string>::RunOrAttach(first.get(), &Worker::Name, 3600s), "first");
    // Ends the first object's life before its storage is used again.
    first.reset();

    std::shared_ptr<SharedWorker> second(new (storage) SharedWorker("second"), destroy);
    EXPECT_EQ(TaskRecycler<std::string>::RunOrAttach(second.get(), &Worker::Name, 3600s), "second");
}

// Expiry counts from the run, not from the last call. With 15s, calls at 0s and 10s get run 1, and
// the call at 16s starts run 2. In the third case run 2 starts at 16s, still answers at 30s, and
// gives way to run 3 at 32s.
TEST(TaskRecycler, SuccessfulResultLivesForTheCacheTime) {
    Runtime::ManualClock clock;
    // Declared after the clock, so the override is undone before the clock it points to is
    // destroyed.
    Runtime::ScopedClockOverride useClock(clock);
    struct Step {
        std::chrono::seconds advance; // before the call
        int expected; // the run whose result the call gets
    };
    struct Case {
        std::string name;
        std::chrono::seconds cacheTime;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"within the cache time", 15s, {{0s, 1}, {10s, 1}, {4s, 1}}},
        {"a cached call does not extend it", 15s, {{0s, 1}, {10s, 1}, {6s, 2}}},
        {"the new run is cached anew", 15s, {{0s, 1}, {16s, 2}, {14s, 2}, {2s, 3}}},
        {"no cache time", 0s, {{0s, 1}, {0s, 2}}},
    };
    std::vector<std::unique_ptr<Worker>> workers; // kept alive, so no two cases share an address
    for (const auto& c : cases) {
        auto& worker = *workers.emplace_back(std::make_unique<Worker>());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            clock.Advance(c.steps[i].advance);
            EXPECT_EQ(TaskRecycler<int>::RunOrAttach(&worker, &Worker::Count, c.cacheTime), c.steps[i].expected)
                << c.name << ", step " << i;
        }
        // Moves well past the 15s of the case's last run, so its expiry falls due now and the
        // final check finds no timer left.
        clock.Advance(1h);
    }
    EXPECT_EQ(clock.TimerCount(), 0u);
}

TEST(TaskRecycler, FailedRunIsSharedByItsCallersThenForgotten) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    struct Case {
        std::string name;
        // Held as a member pointer so that an error and a cancellation go through the same steps.
        int (Worker::*work)();
        std::string error; // what each attached caller sees
    };
    const Case cases[] = {
        {"error", &Worker::Fail, "InvalidDataError: listing failed #1"},
        {"cancellation", &Worker::GiveUp, "OperationCanceledError: stopped"},
    };
    std::vector<std::unique_ptr<Worker>> workers;
    for (const auto& c : cases) {
        auto& worker = *workers.emplace_back(std::make_unique<Worker>());
        worker.Hold();
        auto first = TaskRecycler<int>::RunOrAttachAsync(&worker, c.work, 15s);
        auto second = TaskRecycler<int>::RunOrAttachAsync(&worker, c.work, 15s);
        worker.Release();
        // Each caller must receive the failure itself, not just the first one to ask.
        for (const auto* task : {&first, &second}) {
            try {
                task->Get();
                ADD_FAILURE() << c.name << ": no error";
            } catch (const std::exception& e) {
                EXPECT_EQ(DescribeException(e), c.error) << c.name;
            }
        }
        EXPECT_EQ(first.Id(), second.Id()) << c.name;
        EXPECT_EQ(worker.Runs(), 1) << c.name;

        // Not cached despite the cache time: the next call runs again at once.
        EXPECT_ANY_THROW(TaskRecycler<int>::RunOrAttach(&worker, c.work, 15s)) << c.name;
        EXPECT_EQ(worker.Runs(), 2) << c.name;
    }
    // The clock is never advanced here, so an expiry timer set for a failed run would still be
    // counted.
    EXPECT_EQ(clock.TimerCount(), 0u);
}
