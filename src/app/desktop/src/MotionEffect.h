#pragma once
// Paints a widget shifted vertically and faded, leaving its place in the layout alone. The
// painted offset is the lift plus the entrance offset. Private to the area.

#include <QGraphicsEffect>

#include <memory>

namespace VKZ::UpdateManager::Motion {

struct Animation;

class MotionEffect : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit MotionEffect(QObject* parent = nullptr);
    ~MotionEffect() override;

    // The control's effect, made when it has none of ours (another effect is replaced).
    static MotionEffect& Of(QWidget& control);
    // The control's effect when it has one of ours.
    static const MotionEffect* Find(const QWidget& control);

    double Lift() const { return lift_; }
    double Entrance() const { return entrance_; }
    double Opacity() const { return opacity_; }
    double Offset() const { return lift_ + entrance_; }
    void SetLift(double lift);
    void SetEntrance(double offset, double opacity);

    // The running lift transition, replaced by the next one.
    std::shared_ptr<Animation> LiftAnimation;

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;

private:
    void Changed();

    double lift_ = 0;
    double entrance_ = 0;
    double opacity_ = 1;
};

} // namespace VKZ::UpdateManager::Motion
