#include "MotionEffect.h"

#include "MotionDriver.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace VKZ::UpdateManager::Motion {

MotionEffect::MotionEffect(QObject* parent) : QGraphicsEffect(parent) { setEnabled(false); }

MotionEffect::~MotionEffect() { Stop(LiftAnimation); }

MotionEffect& MotionEffect::Of(QWidget& control) {
    if (auto* existing = qobject_cast<MotionEffect*>(control.graphicsEffect())) {
        return *existing;
    }
    auto* effect = new MotionEffect(&control);
    control.setGraphicsEffect(effect); // the widget owns it from here
    return *effect;
}

const MotionEffect* MotionEffect::Find(const QWidget& control) {
    return qobject_cast<const MotionEffect*>(control.graphicsEffect());
}

void MotionEffect::SetLift(double lift) {
    if (lift != lift_) {
        lift_ = lift;
        Changed();
    }
}

void MotionEffect::SetEntrance(double offset, double opacity) {
    if (offset != entrance_ || opacity != opacity_) {
        entrance_ = offset;
        opacity_ = opacity;
        Changed();
    }
}

void MotionEffect::Changed() {
    // At rest the widget paints as if it had no effect: Qt places a resting effect's source wrongly
    // when effects nest and the window is rendered into an image of its own.
    setEnabled(Offset() != 0 || opacity_ < 1);
    updateBoundingRect();
    update();
}

QRectF MotionEffect::boundingRectFor(const QRectF& rect) const {
    // The painted area moves with the offset, so what it uncovers and covers is repainted.
    const double offset = Offset();
    return rect.adjusted(0, std::min(0.0, offset), 0, std::max(0.0, offset));
}

void MotionEffect::draw(QPainter* painter) {
    if (Offset() == 0 && opacity_ >= 1) {
        drawSource(painter);
        return;
    }
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) {
        return;
    }
    painter->save();
    painter->setOpacity(painter->opacity() * std::clamp(opacity_, 0.0, 1.0));
    painter->drawPixmap(QPointF(origin) + QPointF(0, Offset()), pixmap);
    painter->restore();
}

} // namespace VKZ::UpdateManager::Motion
