#include "MotionDriver.h"

#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace VKZ::UpdateManager::Motion {

namespace Runtime = Lumapak::Core::Runtime;

namespace {

// About sixty frames a second; the values come from the clock, the timer only paces them.
constexpr std::chrono::milliseconds FrameInterval{16};

class Ticker : public QObject {
public:
    explicit Ticker(QObject* parent) : QObject(parent) {
        timer_.setInterval(FrameInterval);
        QObject::connect(&timer_, &QTimer::timeout, this, [] { SampleFrame(); });
    }
    ~Ticker() override {
        // The application ends: nobody waits for a frame any more, but every task completes.
        for (auto& animation : animations_) {
            Finish(*animation);
        }
    }

    void Add(std::shared_ptr<Animation> animation) {
        animations_.push_back(std::move(animation));
        if (!timer_.isActive()) {
            timer_.start();
        }
    }

    void Sample() {
        const auto now = Runtime::Clock::Current().SteadyNow();
        // A step may start or stop animations; it works on the list as it was.
        const auto snapshot = animations_;
        for (const auto& animation : snapshot) {
            Step(*animation, now);
        }
        std::erase_if(animations_, [](const auto& animation) { return animation->Ended; });
        if (animations_.empty()) {
            timer_.stop();
        }
    }

    int Count() const {
        return static_cast<int>(std::count_if(animations_.begin(), animations_.end(),
                                              [](const auto& animation) { return !animation->Ended; }));
    }

    static void Finish(Animation& animation) {
        if (animation.Ended) {
            return;
        }
        animation.Ended = true;
        animation.Done.TrySetResult();
    }

private:
    static void Step(Animation& animation, Runtime::SteadyTime now) {
        if (animation.Ended) {
            return;
        }
        if (animation.Target.isNull()) {
            Finish(animation);
            return;
        }
        if (animation.Token.IsCancellationRequested()) {
            if (animation.OnCancel) {
                animation.OnCancel();
            }
            Finish(animation);
            return;
        }
        if (now < animation.Start) {
            animation.Apply(0.0);
            return;
        }
        const double elapsed = std::chrono::duration<double>(now - animation.Start).count();
        const double total = std::chrono::duration<double>(animation.Duration).count();
        const double progress = total <= 0 ? 1.0 : std::min(1.0, elapsed / total);
        animation.Apply(VkzMotion::EaseOutCubic(progress));
        if (progress >= 1.0) {
            Finish(animation);
        }
    }

    QTimer timer_;
    std::vector<std::shared_ptr<Animation>> animations_;
};

QPointer<Ticker> gTicker;

Ticker& TheTicker() {
    if (gTicker.isNull()) {
        // Owned by the application, so it ends with the UI.
        gTicker = new Ticker(QCoreApplication::instance());
    }
    return *gTicker;
}

} // namespace

std::shared_ptr<Animation> Start(QObject& target, std::chrono::nanoseconds delay, std::chrono::nanoseconds duration,
                                 std::function<void(double)> apply, std::function<void()> onCancel,
                                 const Runtime::CancellationToken& token) {
    auto animation = std::make_shared<Animation>();
    animation->Target = &target;
    animation->Start = Runtime::Clock::Current().SteadyNow() + delay;
    animation->Duration = duration;
    animation->Apply = std::move(apply);
    animation->OnCancel = std::move(onCancel);
    animation->Token = token;
    auto& ticker = TheTicker();
    animation->Apply(0.0);
    ticker.Add(animation);
    // The token may fire on any thread: the stop is posted to the UI thread's next turn, where
    // the frame sees the cancellation.
    QPointer<Ticker> weakTicker = &ticker;
    animation->Registration = token.Register([weakTicker] {
        QMetaObject::invokeMethod(
            weakTicker.data(),
            [weakTicker] {
                if (!weakTicker.isNull()) {
                    weakTicker->Sample();
                }
            },
            Qt::QueuedConnection);
    });
    return animation;
}

void Stop(const std::shared_ptr<Animation>& animation) {
    // The next frame drops it from the list.
    if (animation) {
        Ticker::Finish(*animation);
    }
}

void SampleFrame() {
    if (Ticker* ticker = gTicker.data()) {
        ticker->Sample();
    }
}

int Running() {
    const Ticker* ticker = gTicker.data();
    return ticker != nullptr ? ticker->Count() : 0;
}

} // namespace VKZ::UpdateManager::Motion
