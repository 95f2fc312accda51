#include "views/AppTheme.h"
#include "views/QueueDragModel.h"
#include "views/SpringMotion.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>

using namespace lunavo;

namespace {

// WCAG's relative luminance of an opaque colour.
double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(AppTheme, TheSystemColoursReadOnTheFillsTheyAreDrawnOn)
{
    using C = AppTheme::Colour;
    struct Case {
        const char *what;
        QColor (*colour)(bool);
        C fill;
        double least; // 3:1 for a symbol, 4.5:1 for text
    };
    const Case cases[] = {
        {"refresh symbol on the library banner", &AppTheme::systemGreen, C::overlayMedium, 3},
        {"warning symbol on the error banner", &AppTheme::systemYellow, C::overlayStrong, 3},
        {"failure text on a card", &AppTheme::systemYellow, C::panelFill, 4.5},
        {"failure text in a settings card", &AppTheme::systemYellow, C::settingsFieldFill, 4.5},
        {"remove symbol in the queue list", &AppTheme::systemRed, C::panelFill, 3},
        {"quit text on the settings tab", &AppTheme::systemRed, C::panelFillSoft, 4.5},
    };
    AppTheme &theme = AppTheme::shared();
    for (const bool dark : {false, true}) {
        theme.applyThemePreference(dark ? AppThemePreference::dark : AppThemePreference::light);
        const QColor base = theme.windowBase();
        for (const Case &c : cases) {
            const QColor fill = over(AppTheme::colour(c.fill, dark), base);
            EXPECT_GE(contrast(c.colour(dark), fill), c.least) << c.what << (dark ? " (dark)" : " (light)");
        }
    }
}

// The spring's physics from its response and damping fraction, for a unit mass: the undamped
// angular frequency is 2 pi / response, the damping ratio the fraction.
TEST(SpringMotion, StiffnessAndDampingComeFromTheResponseAndTheDampingFraction)
{
    struct Case {
        double response, fraction, stiffness, damping;
    };
    const Case cases[] = {
        {0.16, 0.85, 1542.126, 66.759}, // the queue rows' slide
        {0.5, 1.0, 157.914, 25.133},
        {1.0, 0.5, 39.478, 6.283},
    };
    for (const Case &c : cases) {
        SpringMotion spring;
        spring.setResponse(c.response);
        spring.setDampingFraction(c.fraction);
        EXPECT_NEAR(spring.stiffness(), c.stiffness, 1e-3) << c.response;
        EXPECT_NEAR(spring.damping(), c.damping, 1e-3) << c.response;
    }
    EXPECT_EQ(QueueDragModel::slideResponse(), 0.16);
    EXPECT_EQ(QueueDragModel::slideDampingFraction(), 0.85);
}

TEST(SpringMotion, AMotionFollowsTheDampedSpringAndANewTargetCarriesItOnWithoutAJerk)
{
    SpringMotion spring;
    spring.setResponse(0.16);
    spring.setDampingFraction(0.85);
    spring.setTarget(0); // the first target is where it is
    EXPECT_EQ(spring.value(), 0);

    spring.setTarget(48);
    EXPECT_EQ(spring.time(), 0);
    EXPECT_EQ(spring.value(), 0);
    // x'' + c x' + k x = 0 from rest 48 away from the target.
    const double omega = 2 * std::numbers::pi / 0.16, zeta = 0.85;
    const double a = zeta * omega, omegaD = omega * std::sqrt(1 - zeta * zeta);
    double highest = 0;
    for (int ms = 16; ms <= 160; ms += 16) {
        spring.setTime(ms);
        const double t = ms / 1000.0;
        const double expected = 48 - 48 * std::exp(-a * t) * (std::cos(omegaD * t) + a / omegaD * std::sin(omegaD * t));
        EXPECT_NEAR(spring.value(), expected, 1e-6) << ms;
        highest = std::max(highest, spring.value());
    }
    // A damping fraction under 1 swings a little past the target before it rests there.
    EXPECT_GT(highest, 48);
    EXPECT_LT(highest, 48.5);
    spring.setTime(spring.settleMs());
    EXPECT_EQ(spring.value(), 48);

    // Half-way to 48 the target moves to 96: the value goes on from where it was, as fast.
    spring.setTarget(0);
    spring.snap();
    spring.setTarget(48);
    spring.setTime(40);
    const double at = spring.value(), speed = spring.velocity();
    EXPECT_GT(speed, 0);
    spring.setTarget(96);
    EXPECT_EQ(spring.time(), 0);
    EXPECT_NEAR(spring.value(), at, 1e-9);
    EXPECT_NEAR(spring.velocity(), speed, 1e-9);
    spring.setTime(spring.settleMs());
    EXPECT_EQ(spring.value(), 96);
    EXPECT_LT(spring.settleMs(), 400);
}

} // namespace
