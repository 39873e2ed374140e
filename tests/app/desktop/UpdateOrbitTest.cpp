#include "DesktopTestSupport.h"

#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using VKZ::UpdateManager::UpdateOrbit;
using VkzDesktopTest::Near;

const QColor Background("#080F1A");

QImage Render(double reveal, QSize size = QSize(300, 300)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Background);
    QPainter painter(&image);
    UpdateOrbit::Paint(painter, QSizeF(size), reveal);
    return image;
}

QPoint At(double degrees, double radius, QPointF centre = QPointF(150, 150)) {
    const double radians = degrees * std::numbers::pi / 180;
    return QPointF(centre.x() + radius * std::cos(radians), centre.y() + radius * std::sin(radians)).toPoint();
}

TEST(UpdateOrbit, ArcHasOneSegmentPerEightiethOfTheClampedReveal) {
    struct Case {
        double reveal;
        std::size_t segments;
    };
    for (const Case c : std::vector<Case>{{0, 0},
                                          {0.5, 40},
                                          {1, 80},
                                          {0.999, 79},
                                          {0.0124, 0},
                                          {0.0125, 1},
                                          {1.5, 80},
                                          {-1, 0},
                                          {std::numeric_limits<double>::quiet_NaN(), 0}}) {
        EXPECT_EQ(UpdateOrbit::ArcSegments(QSizeF(300, 300), c.reveal).size(), c.segments) << c.reveal;
    }
}

TEST(UpdateOrbit, FullArcSpans256DegreesFromMinus130OnTheRing) {
    const QSizeF size(300, 200);
    EXPECT_DOUBLE_EQ(UpdateOrbit::Radius(size), 80);
    const auto segments = UpdateOrbit::ArcSegments(size, 1);
    const QPointF centre(150, 100);
    const auto angleOf = [&centre](QPointF p) {
        return std::atan2(p.y() - centre.y(), p.x() - centre.x()) * 180 / std::numbers::pi;
    };
    EXPECT_NEAR(angleOf(segments.front().p1()), -130, 1e-9);
    EXPECT_NEAR(angleOf(segments.front().p2()), -126.8, 1e-9);
    EXPECT_NEAR(angleOf(segments.back().p2()), 126, 1e-9);
    for (const auto& segment : segments) {
        EXPECT_NEAR(QLineF(centre, segment.p1()).length(), 80, 1e-9);
        EXPECT_NEAR(QLineF(centre, segment.p2()).length(), 80, 1e-9);
    }
}

TEST(UpdateOrbit, DrawingShowsGlowTracksDotAndTheRevealedArc) {
    const double r = 130;
    // Angles on the ring: -60° lies in the first half of the arc, 90° in the second, 160° never.
    struct Case {
        double reveal;
        bool firstHalf;
        bool secondHalf;
    };
    for (const Case c : std::vector<Case>{{0, false, false}, {0.5, true, false}, {1, true, true}}) {
        const QImage image = Render(c.reveal);
        const auto isArc = [&image](QPoint p) {
            const QColor pixel = image.pixelColor(p);
            return pixel.blue() > 150 && pixel.green() > 80;
        };
        EXPECT_EQ(isArc(At(-60, r)), c.firstHalf) << c.reveal;
        EXPECT_EQ(isArc(At(90, r)), c.secondHalf) << c.reveal;
        EXPECT_FALSE(isArc(At(160, r))) << c.reveal;
        // The start dot, whatever the reveal.
        EXPECT_TRUE(Near(image.pixelColor(At(-130, r)), QColor("#29ABE2"), 8))
            << c.reveal << ": " << image.pixelColor(At(-130, r));
        // Both track circles where no arc is: lighter than the glow beside them.
        for (const double radius : {r, r - 14}) {
            const QColor onTrack = image.pixelColor(At(180, radius));
            const QColor beside = image.pixelColor(At(180, radius - 5));
            EXPECT_GT(onTrack.green(), beside.green() + 8) << c.reveal << " radius " << radius;
        }
        // The glow: its ARGB "#203DB9EF" over the backdrop at the centre, nothing in the corner.
        const QColor centre = image.pixelColor(150, 150);
        EXPECT_NEAR(centre.blue(), 0x1A + (0xEF - 0x1A) * 0x20 / 255.0, 3) << centre;
        EXPECT_EQ(image.pixelColor(2, 2), Background);
    }
}

TEST(UpdateOrbit, ArcDarkensTowardsItsEnd) {
    const QImage image = Render(1);
    const QColor start = image.pixelColor(At(-120, 130));
    const QColor end = image.pixelColor(At(120, 130));
    EXPECT_GT(start.green(), end.green() + 20) << start << " " << end;
}

TEST(UpdateOrbit, ASmallControlDegeneratesWithoutFailing) {
    for (const QSize size : {QSize(30, 30), QSize(0, 0), QSize(300, 10)}) {
        EXPECT_LT(UpdateOrbit::Radius(QSizeF(size)), 0);
        EXPECT_NO_THROW(Render(1, size.isEmpty() ? QSize(1, 1) : size));
    }
}

TEST(UpdateOrbit, RevealPropertyRepaintsTheControl) {
    UpdateOrbit orbit;
    orbit.resize(300, 300);
    EXPECT_DOUBLE_EQ(orbit.Reveal(), 1);
    std::vector<double> changes;
    QObject::connect(&orbit, &UpdateOrbit::RevealChanged, [&changes](double value) { changes.push_back(value); });
    orbit.SetReveal(0.5);
    orbit.SetReveal(0.5);
    EXPECT_EQ(changes, std::vector<double>{0.5});
    EXPECT_DOUBLE_EQ(orbit.property("reveal").toDouble(), 0.5);
    const QImage image = orbit.grab().toImage();
    const auto blue = [&image](QPoint p) { return image.pixelColor(p).blue() > 150; };
    EXPECT_TRUE(blue(At(-60, 130)));
    EXPECT_FALSE(blue(At(90, 130)));
}

} // namespace
