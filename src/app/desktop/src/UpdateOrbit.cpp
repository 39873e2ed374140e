#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"

#include "MotionDriver.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VKZ::UpdateManager {

namespace {

QPointF OnCircle(QPointF centre, double radius, double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    // y points down, so positive angles turn clockwise on screen.
    return centre + QPointF(radius * std::cos(radians), radius * std::sin(radians));
}

struct OrbitResources {
    QPen Track;
    QPen Arc;
    QBrush Dot;
};

const OrbitResources& Resources() {
    static const OrbitResources resources = [] {
        OrbitResources made;
        made.Track = QPen(VkzBrand::Brush("#1D425C"), 1, Qt::SolidLine, Qt::FlatCap);
        made.Arc = QPen(QBrush(), 5, Qt::SolidLine, Qt::RoundCap); // its gradient follows the ring
        made.Dot = VkzBrand::Brush("#29ABE2");
        return made;
    }();
    return resources;
}

} // namespace

UpdateOrbit::UpdateOrbit(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void UpdateOrbit::SetReveal(double reveal) {
    if (reveal == reveal_) {
        return;
    }
    reveal_ = reveal;
    update();
    Q_EMIT RevealChanged(reveal_);
}

double UpdateOrbit::Radius(QSizeF size) { return std::min(size.width(), size.height()) / 2 - 20; }

std::vector<QLineF> UpdateOrbit::ArcSegments(QSizeF size, double reveal) {
    const double r = Radius(size);
    const QPointF centre(size.width() / 2, size.height() / 2);
    // NaN clamps to nothing drawn rather than to an undefined count.
    const double clamped = std::isnan(reveal) ? 0.0 : std::clamp(reveal, 0.0, 1.0);
    const int count = static_cast<int>(clamped * MaxSegments);
    std::vector<QLineF> segments;
    segments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double a = i * SegmentDegrees + StartDegrees;
        segments.emplace_back(OnCircle(centre, r, a), OnCircle(centre, r, a + SegmentDegrees));
    }
    return segments;
}

void UpdateOrbit::Paint(QPainter& painter, QSizeF size, double reveal) {
    const auto& resources = Resources();
    const double r = Radius(size);
    const QPointF centre(size.width() / 2, size.height() / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // A negative radius (a control under 40 pixels) degenerates every figure but draws nothing wrong.
    const double glowRadius = std::max(0.0, r + 20);
    if (glowRadius > 0) {
        QRadialGradient glow(centre, glowRadius);
        glow.setColorAt(0, VkzBrand::Color("#203DB9EF"));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, glowRadius, glowRadius);
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(resources.Track);
    painter.drawEllipse(centre, r, r);
    painter.drawEllipse(centre, r - 14, r - 14);

    const auto segments = ArcSegments(size, reveal);
    if (!segments.empty()) {
        // The gradient runs across the ring's square, so the arc darkens towards its end as a whole.
        QPen arc = resources.Arc;
        QLinearGradient gradient(centre - QPointF(r, r), centre + QPointF(r, r));
        gradient.setColorAt(0, VkzBrand::Color("#29ABE2"));
        gradient.setColorAt(1, VkzBrand::Color("#0473BC"));
        arc.setBrush(gradient);
        painter.setPen(arc);
        painter.drawLines(segments.data(), static_cast<int>(segments.size()));
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(resources.Dot);
    painter.drawEllipse(OnCircle(centre, r, StartDegrees), 5.0, 5.0);
    painter.restore();
}

void UpdateOrbit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter, QSizeF(size()), reveal_);
}

Lumapak::Core::Runtime::Task<void> UpdateOrbit::RevealAsync(const Lumapak::Core::Runtime::CancellationToken& token) {
    QPointer<UpdateOrbit> weak = this;
    auto animation = Motion::Start(
        *this, {}, VkzMotion::RevealDuration,
        [weak](double progress) {
            // One read of the guarded pointer: the compiler cannot see that a second read of a
            // QPointer checked non-null is non-null too, and warns.
            if (UpdateOrbit* orbit = weak.data(); orbit != nullptr) {
                orbit->SetReveal(progress);
            }
        },
        {}, token);
    return animation->Done.GetTask();
}

} // namespace VKZ::UpdateManager
