/*
 * Turns drags on a transparent surface over the picture into seeking, brightness or volume. A
 * touch start records the point and the level to count from; moves settle on one direction and
 * then work from those two values; the end carries out the seek, toggles the overlay and schedules
 * the hiding of the level panels. Brightness and volume change during the drag, but a seek is only
 * previewed until the finger lifts. The views are built once by install, which has to run before
 * the first touch.
 */
#include "player/PlayerGestureControl.h"
#include "platform/foundation/Language.h"

#include "player/PlayerKeys.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toast.h"
#include "platform/ui/VolumeView.h"
#include "player/QvControlView.h"
#include "player/ZYLButton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

using foundation::LogLevel;
using ui::Attribute;

namespace {

constexpr const char* kPictureLabel = foundation::N_("Video"); // what screen readers call the picture

void debug(const std::string& line) {
    foundation::log(LogLevel::Debug, line);
}

// Patterns may use fewer than four numbers: printf ignores surplus arguments, so the two-number
// patterns leave c and d unread. Longer text is cut to the buffer, not overrun.
std::string format(const char* pattern, long a, long b, long c = 0, long d = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

} // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr from the start, because the handlers and delayed calls take weak_from_this and
// shared_from_this.
std::shared_ptr<PlayerGestureControl> PlayerGestureControl::create(Host host) {
    return std::shared_ptr<PlayerGestureControl>(new PlayerGestureControl(host));
}

// Call it after setControl: the overlay is looked up here once to register for its bar scale, and
// one set later would not move the surface. Without a renderView the two level panels are still
// created and simply have no parent, so the code that updates them needs no check.
void PlayerGestureControl::install(const std::shared_ptr<ui::View>& container,
                                   const std::shared_ptr<ui::View>& renderView, bool canShot,
                                   std::weak_ptr<ZYLButtonDelegate> delegate) {
    foundation::RunLoop::assertOnMainThread("PlayerGestureControl::install");
    // The surface leaves the header and the bottom bar of the overlay to the overlay.
    m_gestureControlView = ZYLButton::create();
    m_gestureControlView->setTouchDelegate(std::move(delegate));
    m_gestureControlView->setAccessibilityRole(ui::AccessibleRole::Video);
    m_gestureControlView->setAccessibilityLabel(foundation::tr(kPictureLabel));
    container->addSubview(m_gestureControlView);
    // Only the embedded view with canShot gives up a strip on the right; placeSurface applies it
    // unscaled. It must be set before the first placement below.
    m_rightMargin = embedded() && canShot ? 35 : 0;
    placeSurface(1);
    // The mouse over the picture shows the controls (and keeps them while it moves).
    std::weak_ptr<PlayerGestureControl> weak = weak_from_this();
    // This object owns the surface and the surface keeps the handler, so a strong capture would be
    // a cycle that never frees either.
    m_gestureControlView->setHoverHandler([weak] {
        auto self = weak.lock();
        if (auto control = self ? self->m_control.lock() : nullptr)
            control->keepControlsShown();
    });
    // Grown controls on a large screen keep their room.
    if (auto control = m_control.lock())
        control->setOnBarScaleChanged([weak](double scale) {
            if (auto self = weak.lock())
                self->placeSurface(scale);
        });

    m_centerView = ui::View::create();
    m_centerView->setBackgroundColor(ui::Color::black().withAlpha(0.5));
    m_centerView->setCornerRadius(4);
    m_centerView->setHidden(true);
    container->addSubview(m_centerView);
    m_centerView->makeConstraints([](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{100, 100});
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
    });
    m_centerImageView = ui::ImageView::create();
    m_centerImageView->setContentMode(ui::ContentMode::Center);
    m_centerView->addSubview(m_centerImageView);
    m_centerImageView->makeConstraints([](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{80, 80});
        make.centerX().equalTo(0);
        make.top().equalTo(0);
    });
    m_forwardTimeLabel = ui::Label::create();
    m_forwardTimeLabel->setTextColor(ui::Color::white());
    m_forwardTimeLabel->setTextAlignment(ui::TextAlignment::Center);
    m_forwardTimeLabel->setFont(ui::Font::systemFont(12));
    m_forwardTimeLabel->setText("00:00/00:00");
    m_centerView->addSubview(m_forwardTimeLabel);
    auto panel = m_centerView;
    m_forwardTimeLabel->makeConstraints([&](ui::ConstraintMaker& make) {
        // The image fills the panel from 0 to 80, so the text overlaps its lower edge: it runs
        // from 70 to 90 in a panel 100 high.
        make.top().equalTo(m_centerImageView->anchor(Attribute::Bottom)).offset(-10);
        make.width().equalTo(panel);
        make.height().equalTo(20);
        make.centerX().equalTo(0);
    });

    // Two level panels over the picture: brightness on the left, volume on the right, each
    // shown while its drag lasts.
    auto levelPanel = [&](bool left, std::shared_ptr<ui::View> top, std::shared_ptr<ui::View>& bg,
                          std::shared_ptr<ui::Slider>& slider) {
        bg = ui::View::create();
        bg->setBackgroundColor(ui::Color::whiteLevel(0, 0.5));
        // Half the width of 45, which makes the ends of the bar fully round.
        bg->setCornerRadius(22.5);
        bg->setHidden(true);
        if (renderView) {
            renderView->addSubview(bg);
            bg->makeConstraints([left](ui::ConstraintMaker& make) {
                make.width().equalTo(45);
                make.top().offset(60);
                make.bottom().offset(-60);
                if (left)
                    make.left().offset(40);
                else
                    make.right().offset(-40);
            });
        }
        bg->addSubview(top);
        top->makeConstraints([](ui::ConstraintMaker& make) {
            make.size().equalTo(ui::Size{25, 25});
            make.centerX().equalTo(0);
            make.top().offset(15);
        });
        slider = ui::Slider::create();
        // Display only: the drag on the surface sets the value, and the slider must not take
        // touches of its own.
        slider->setUserInteractionEnabled(false);
        slider->setMinimumValue(0);
        slider->setMaximumValue(1);
        slider->setRotation(-M_PI / 2); // upright, the maximum at the top
        bg->addSubview(slider);
        auto box = bg;
        slider->makeConstraints([&](ui::ConstraintMaker& make) {
            // The slider is laid out lying down and then turned, so its width becomes its height
            // on screen. In a panel 300 high it is 225 long and centred at 160, reaching from 47.5
            // to 272.5, just below the icon, which ends at 40.
            make.width().equalTo(box->anchor(Attribute::Height)).offset(-75);
            make.height().equalTo(box->anchor(Attribute::Width));
            make.centerX().equalTo(0);
            make.centerY().offset(10);
        });
    };
    auto sun = ui::ImageView::create(ui::Image::imageNamed("sun"));
    sun->setContentMode(ui::ContentMode::AspectFit);
    levelPanel(true, sun, m_brigtnessBg, m_brightnessSlider);
    m_brightnessSlider->setValue(static_cast<float>(ui::Screen::mainScreen().brightness()));
    auto speaker = ui::Label::create();
    speaker->setText(foundation::tr("Volume"));
    speaker->setFont(ui::Font::systemFont(10));
    speaker->setTextColor(ui::Color::white());
    speaker->setTextAlignment(ui::TextAlignment::Center);
    levelPanel(false, speaker, m_volumeBg, m_volumeSlider);

    m_volumeView = ui::VolumeView::create();
    m_volumeView->sizeToFit();
    // The system slider is found by its class name among the volume view's children. If there is
    // none, m_volumeViewSlider stays null, and the code that uses it checks for that.
    for (const auto& child : m_volumeView->subviews()) {
        if (child->className() == "MPVolumeSlider") {
            m_volumeViewSlider = std::static_pointer_cast<ui::Slider>(child);
            break;
        }
    }
}

// Runs again whenever the overlay's bars change scale, hence remake and not make. Embedded at
// scale 1.5 keeps 75 points free above and 126 below; full screen at scale 1 keeps 45 at both
// ends.
void PlayerGestureControl::placeSurface(double scale) {
    const double top = (embedded() ? 50 : 45) * scale;
    const double bottom = (embedded() ? 84 : 45) * scale;
    m_gestureControlView->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.top().offset(top);
        make.bottom().offset(-bottom);
        make.left().equalTo(0);
        make.right().offset(-m_rightMargin);
    });
}

// Judged by where the touch began, so a finger that crosses the middle keeps steering the same
// level. The exact middle counts as left.
bool PlayerGestureControl::beganOnLeftHalf() const {
    const double width = m_gestureControlView ? m_gestureControlView->bounds().width() : 0;
    return m_startPoint.x <= width / 2;
}

void PlayerGestureControl::touchesBeganWithPoint(ui::Point point) {
    debug("开始触摸");
    // Must be stored before beganOnLeftHalf is asked, since that reads it.
    m_startPoint = point;
    auto& screen = ui::Screen::mainScreen();
    if (beganOnLeftHalf()) {
        debug("调节亮度");
        // The level the whole drag counts from. Moves add their offset to it and not to the
        // current level, so repeated move events do not add up.
        m_startVB = screen.brightness();
        char line[32];
        std::snprintf(line, sizeof line, "当前亮度%.f", m_startVB); // i18n: the log
        debug(line);
        m_brightnessSlider->setValue(static_cast<float>(screen.brightness()));
    } else {
        debug("调节音量");
        m_startVB = m_volumeViewSlider ? m_volumeViewSlider->value() : 0;
    }
    // The direction of the last drag stays set after its end; this reset is what lets a new touch
    // choose again.
    m_direction = Undecided;
}

void PlayerGestureControl::touchesMoveWithPoint(ui::Point point) {
    // Offsets from where the touch began, not from the last move.
    const double dx = point.x - m_startPoint.x;
    const double dy = point.y - m_startPoint.y;
    // Nothing happens until one axis reaches kDecideDistance, and the choice then holds for the
    // rest of the touch. Horizontal is tested first and wins when both have reached it: an offset
    // of (30, -80) seeks.
    if (m_direction == Undecided) {
        if (dx >= kDecideDistance || dx <= -kDecideDistance)
            m_direction = Horizontal;
        else if (dy >= kDecideDistance || dy <= -kDecideDistance)
            m_direction = Vertical;
        else
            return;
    }
    auto player = m_player.lock();
    if (m_direction == Vertical) {
        // Up is negative y, so the sign is turned. A drag from 0.5 with dy = -60 asks for 0.7. The
        // distance spent on deciding counts too, so the first change is already at least 0.1.
        const double delta = dy / -30 / 10; // 30 points up add 0.1
        const double wanted = m_startVB + delta;
        if (beganOnLeftHalf()) {
            debug(dy < 0 ? "增加亮度" : "减少亮度");
            auto& screen = ui::Screen::mainScreen();
            // Kept from the first change only. If the screen was at 0.4 before several drags, 0.4
            // is what restoreBrightness gives back.
            if (!m_brightnessBefore)
                m_brightnessBefore = screen.brightness();
            screen.setBrightness(wanted);
            // Embedded without a callback, or with one that answers false, still changes the
            // brightness but shows no panel.
            if (!embedded() || (m_brightnessAllowed && m_brightnessAllowed()))
                m_brigtnessBg->setHidden(false);
            // Reads the screen back, so the panel shows the level it reports and not the one asked
            // for.
            m_brightnessSlider->setValue(static_cast<float>(screen.brightness()));
            return;
        }
        if (dy < 0) {
            debug("增大音量");
            if (m_volumeViewSlider) {
                m_volumeViewSlider->setValue(static_cast<float>(wanted), true);
                // Checks whether the system slider followed. If it still reads at least 0.1 below
                // the target, for example 0.5 when 0.7 was asked, it is put to 0.1 without
                // animation and asked again.
                if (wanted - m_volumeViewSlider->value() >= 0.1) {
                    m_volumeViewSlider->setValue(0.1f, false);
                    m_volumeViewSlider->setValue(static_cast<float>(wanted), true);
                }
            }
        } else {
            debug("减少音量");
            if (m_volumeViewSlider)
                m_volumeViewSlider->setValue(static_cast<float>(wanted), true);
        }
        showVolume(m_volumeViewSlider ? m_volumeViewSlider->value() : wanted);
        return;
    }

    if (embedded()) {
        if (auto control = m_control.lock())
            control->setHidden(false);
    }
    char line[48];
    std::snprintf(line, sizeof line, "================%.f", dx);
    debug(line);
    m_centerView->setHidden(false);
    m_centerImageView->setImage(ui::Image::imageNamed(dx > 0 ? "forward" : "back"));
    // The position is read afresh on each move, so the target also advances with playback during a
    // drag. Without an engine both times are 0.
    const double position = player ? player->currentPlaybackTime() : 0;
    const double duration = player ? player->duration() : 0;
    // Despite its name this is the seek target in seconds, which touchesEndWithPoint uses. A drag
    // of 100 points is 50 s embedded and 12.5 s in full screen. It is not limited here; seekText
    // and the end of the touch handle values outside the film.
    m_currentRate = position + dx * (embedded() ? 0.5 : 0.125);
    m_forwardTimeLabel->setText(seekText(m_currentRate, duration));
}

// Fractions are cut off and minutes are not folded into hours: 3700 s reads 61:40. For a duration
// of 125 s, a target of 65.9 gives "01:05/02:05" on both hosts. Past the end the duration stands
// on both sides, "02:05/02:05" embedded and "2:5/2:5" in full screen; below zero the left side is
// "00:00".
std::string PlayerGestureControl::seekText(double target, double duration) const {
    const long d = static_cast<long>(duration);
    const long t = static_cast<long>(target);
    if (target > duration)
        return format(embedded() ? "%02ld:%02ld/%02ld:%02ld" : "%ld:%ld/%ld:%ld", d / 60, d % 60, d / 60,
                      d % 60);
    if (target < 0)
        return format(embedded() ? "00:00/%02ld:%02ld" : "00:00/%ld:%ld", d / 60, d % 60);
    return format("%02ld:%02ld/%02ld:%02ld", t / 60, t % 60, d / 60, d % 60);
}

void PlayerGestureControl::toggleControl() {
    auto control = m_control.lock();
    if (!control)
        return;
    if (control->isHidden())
        control->showControlPannel();
    else
        control->hideControlPannel();
}

// A touch that never settled on a direction neither seeks nor toggles the overlay here.
void PlayerGestureControl::touchesEndWithPoint(ui::Point) {
    debug("结束触摸");
    if (m_direction == Horizontal) {
        if (auto player = m_player.lock()) {
            // A target before the start seeks to 0. One past the end leaves full-screen playback
            // where it is, while the embedded view goes to two seconds before the end.
            const double duration = player->duration();
            if (m_currentRate < duration)
                player->setCurrentPlaybackTime(m_currentRate < 0 ? 0 : m_currentRate);
            else if (embedded() && m_currentRate > duration)
                player->setCurrentPlaybackTime(duration - 2);
        }
        auto control = m_control.lock();
        debug("=============" + std::to_string(control && control->isHidden()) + "=========");
        // In the embedded view the drag itself has shown the overlay, so this normally hides it
        // again. In full screen it flips whatever state the overlay was in.
        toggleControl();
    } else if (m_direction == Vertical) {
        toggleControl();
    }
    m_centerView->setHidden(true);
    // Not cancelled first: each touch's end hides the panel a second later.
    std::weak_ptr<PlayerGestureControl> weak = weak_from_this();
    foundation::RunLoop::main().performAfter(shared_from_this(), "hideBrightnewssView",
                                             foundation::seconds(kHideBrightnessDelay), [weak] {
                                                 if (auto self = weak.lock())
                                                     self->hideBrightnewssView();
                                             });
}

// Counts from the screen's present level and not from a drag's start: 0.5 with a delta of 0.1 asks
// for 0.6. The answer is read back from the screen after the change.
double PlayerGestureControl::stepBrightness(double delta) {
    auto& screen = ui::Screen::mainScreen();
    if (!m_brightnessBefore)
        m_brightnessBefore = screen.brightness();
    screen.setBrightness(screen.brightness() + delta);
    m_brightnessSlider->setValue(static_cast<float>(screen.brightness()));
    if (!embedded() || (m_brightnessAllowed && m_brightnessAllowed())) {
        m_brigtnessBg->setHidden(false);
        std::weak_ptr<PlayerGestureControl> weak = weak_from_this();
        auto& loop = foundation::RunLoop::main();
        // The same target and name are used by touchesEndWithPoint, so its pending hide is
        // cancelled as well. With repeated key steps the panel stays until a full second after the
        // last one.
        loop.cancelPreviousPerformRequests(this, "hideBrightnewssView");
        loop.performAfter(shared_from_this(), "hideBrightnewssView",
                          foundation::seconds(kHideBrightnessDelay), [weak] {
                              if (auto self = weak.lock())
                                  self->hideBrightnewssView();
                          });
    }
    return screen.brightness();
}

// Hides both level panels, the volume one too, so neither caller has to know which of them was
// shown.
void PlayerGestureControl::hideBrightnewssView() {
    ui::View::animate(1.0, [this] {
        m_brigtnessBg->setHidden(true);
        m_volumeBg->setHidden(true);
    });
}

void PlayerGestureControl::showVolume(double level) {
    // Without a system slider the level is the drag's raw target, which can leave the range: 1.2
    // is shown as 1.
    m_volumeSlider->setValue(static_cast<float>(std::clamp(level, 0.0, 1.0)));
    if (!embedded() || (m_brightnessAllowed && m_brightnessAllowed())) {
        m_volumeBg->setHidden(false);
        return;
    }
    // The panel is the full screen's; in the page the level is told as the keys tell it.
    if (auto* player = m_gestureControlView ? m_gestureControlView->superview() : nullptr)
        ui::Toast::show(player->sharedSelf(), PlayerKeys::volumeMessage(static_cast<float>(level)),
                        PlayerKeys::kMessageSeconds);
}

void PlayerGestureControl::restoreBrightness() {
    // The exchange empties the stored value, so a second call does nothing and a later change
    // records a new starting level. If the brightness was never changed, the screen is left alone.
    if (m_brightnessBefore)
        ui::Screen::mainScreen().setBrightness(*std::exchange(m_brightnessBefore, std::nullopt));
}
