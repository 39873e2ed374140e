#pragma once
// The ring of the overview page: a glow, two track circles, an arc of up to 80 segments that grows
// with Reveal (0..1) from -130° through 256°, and a start dot.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <QLineF>
#include <QWidget>

#include <vector>

class QPainter;

namespace VKZ::UpdateManager {

class UpdateOrbit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double reveal READ Reveal WRITE SetReveal NOTIFY RevealChanged)

public:
    static constexpr int MaxSegments = 80;
    static constexpr double SegmentDegrees = 3.2;
    static constexpr double StartDegrees = -130;

    explicit UpdateOrbit(QWidget* parent = nullptr);

    double Reveal() const { return reveal_; }
    // Stores the value as given and repaints when it changed.
    void SetReveal(double reveal);

    // Animates Reveal from 0 to 1 over VkzMotion::RevealDuration with a cubic ease-out; a
    // cancellation ends it quietly where it stood.
    Lumapak::Core::Runtime::Task<void> RevealAsync(const Lumapak::Core::Runtime::CancellationToken& token);

    // The ring's radius in a w × h area: min(w, h) / 2 - 20 (negative below 40 pixels).
    static double Radius(QSizeF size);
    // The arc's segments for a reveal value: the integer part of clamp(reveal, 0, 1) × 80 lines.
    static std::vector<QLineF> ArcSegments(QSizeF size, double reveal);
    // Paints the ring into an area of the given size whose top-left corner is the painter's origin.
    static void Paint(QPainter& painter, QSizeF size, double reveal);

Q_SIGNALS:
    void RevealChanged(double reveal);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double reveal_ = 1.0;
};

} // namespace VKZ::UpdateManager
