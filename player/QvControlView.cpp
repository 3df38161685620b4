/*
 * Builds and runs the control overlay of a player: a header with back and title, and a bar with
 * the playback controls. Construction goes children first, then constraints, since the layout ties
 * children to one another. Taps act on the engine at once; refreshMediaControl() reads the engine
 * back into the bar and re-arms itself while the overlay is showing. Showing the overlay starts
 * that loop and a hide timer, both named requests on the main run loop, so that a new request can
 * replace the pending one. The speed and caption lists are opened through m_menus.
 */
#include "player/QvControlView.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toast.h"
#include "platform/ui/ViewController.h"
#include "player/ChapterTip.h"
#include "player/ChoiceList.h"
#include "player/OverlayMenus.h"
#include "player/QvSlider.h"
#include "player/SnapshotTaker.h"
#include "util/LabelUtilities.h"
#include "util/ViewUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using foundation::LogLevel;
using foundation::RunLoop;
using ui::Attribute;

namespace {

// Upright, the controls share one row. In landscape there are two: at scale 1 the times and slider
// start at 15 and are 20 high, the buttons follow 10 below and are 30 high, so they end at 75 of
// the 84.
constexpr double kPortraitBarHeight = 54;
constexpr double kLandscapeBarHeight = 84;
constexpr double kHeaderHeight = 50;
const ui::Color kSliderTrack{76.0 / 255, 157.0 / 255, 1.0, 1.0};

// Minutes are not carried into hours: 3725 seconds reads "62:05".
std::string minutesAndSeconds(long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

} // namespace

// The second argument is ignored. The set-up is done here and not in the constructor because the
// children's handlers need sharedSelf(), which works only once a shared_ptr owns the view.
std::shared_ptr<QvControlView>
QvControlView::initControlWithTitle(const std::string& title, std::int64_t,
                                    const std::shared_ptr<media::PlaybackEngine>& player, bool isPlayerView,
                                    bool canShot) {
    RunLoop::assertOnMainThread("QvControlView");
    std::shared_ptr<QvControlView> view(new QvControlView());
    view->setUserInteractionEnabled(true);
    std::weak_ptr<QvControlView> weak = view;
    foundation::NotificationCenter::defaultCenter().addObserver(
        view, ui::kDeviceOrientationDidChangeNotification, {}, [weak](const foundation::Notification&) {
            if (auto self = weak.lock())
                self->deviceOrientationDidChanged();
        });
    // Entry i is the title of kSpeedRates[i], so the two must keep the same order and length. The
    // order is the one a tap steps through, starting at normal speed; stepPlaySpeed() sorts by
    // rate for itself.
    view->m_speedArr = {"1.0x", "1.25x", "1.5x", "2.0x", "3.0x", "0.5x", "0.75x"};
    view->m_speedIndex = 0;
    view->m_title = title;
    view->m_delegatePlayer = player;
    view->m_isPlayerView = isPlayerView;
    view->m_canShot = canShot;
    view->m_menus = OverlayMenus::create();
    view->buildChildren();
    // The one call with construction true: it decides whether the back button and the header start
    // out visible.
    view->applyLayoutForInterfaceOrientation(true);
    return view;
}

QvControlView::~QvControlView() {
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void QvControlView::buildChildren() {
    auto self = sharedSelf();
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(self);
    // Turns a method into a control handler. The buttons belong to this view, so a handler holding
    // it strongly would make a cycle and the view would never be freed.
    auto act = [weak](void (QvControlView::*method)()) {
        return [weak, method](ui::Control&) {
            if (auto s = weak.lock())
                ((*s).*method)();
        };
    };

    // Header: back and title over a shade that darkens towards the top.
    m_headerView = ui::View::create();
    addSubview(m_headerView);
    m_headerShade = std::make_shared<ui::GradientLayer>();
    // A provisional width; layoutSubviews() fits the shade to the header once that has a size.
    m_headerShade->setFrame({0, 0, 1000, kHeaderHeight});
    m_headerShade->setColors({ui::Color::clear(), ui::Color::black().withAlpha(0.75)});
    m_headerShade->setStartPoint({0, 1});
    m_headerShade->setEndPoint({0, 0});
    m_headerView->addSublayer(m_headerShade);

    m_back = ui::Button::create();
    m_back->setImage(ui::Image::imageNamed("back-new"));
    m_back->setImageIsTemplate(true);
    m_back->setTintColor(ui::Color::white());
    m_back->addTarget(self, act(&QvControlView::goBackPage), ui::TouchUpInside);
    m_back->setAccessibilityLabel(foundation::tr(kBackLabel));
    m_headerView->addSubview(m_back);

    m_titleLabel = ui::Label::create();
    m_titleLabel->setFont(ui::Font::systemFont(18));
    m_titleLabel->setTextColor(ui::Color::white());
    m_titleLabel->setTextAlignment(ui::TextAlignment::Center);
    m_titleLabel->setText(m_title);
    m_headerView->addSubview(m_titleLabel);
    layoutHeader(1);

    // Bottom bar: a shade that darkens towards the bottom, under the controls.
    m_bottomView = ui::View::create();
    addSubview(m_bottomView);
    m_gradientLayer = std::make_shared<ui::GradientLayer>();
    m_gradientLayer->setColors({ui::Color::clear(), ui::Color::black().withAlpha(0.75)});
    m_gradientLayer->setStartPoint({0, 0});
    m_gradientLayer->setEndPoint({0, 1});
    m_bottomView->addSublayer(m_gradientLayer);

    // The getter creates the slider here. The layout methods use m_progressSlider directly, so
    // this must come before the first layout.
    m_bottomView->addSubview(progressSlider());
    m_currentTimeLab = util::createLabelWithFrame({}, ui::Color::white(), ui::Font::systemFont(12),
                                                  static_cast<long>(ui::TextAlignment::Center), "00:00");
    m_bottomView->addSubview(m_currentTimeLab);
    m_durationTimeLab = util::createLabelWithFrame({}, ui::Color::white(), ui::Font::systemFont(12),
                                                   static_cast<long>(ui::TextAlignment::Center), "--:--");
    m_bottomView->addSubview(m_durationTimeLab);

    m_play = ui::Button::create();
    m_play->setImage(ui::Image::imageNamed("bofang_default"));
    m_play->setImage(ui::Image::imageNamed("bofang_press"), ui::StateHighlighted);
    // Play starts hidden and pause visible, as if the media were playing; the first
    // refreshMediaControl() sets both from the engine.
    m_play->setHidden(true);
    m_play->addTarget(self, act(&QvControlView::playOrPause), ui::TouchUpInside);
    m_play->setAccessibilityLabel(foundation::tr(kPlayLabel));
    m_bottomView->addSubview(m_play);
    m_pause = ui::Button::create();
    m_pause->setImage(ui::Image::imageNamed("zanting_default"));
    m_pause->setImage(ui::Image::imageNamed("zanting_press"), ui::StateHighlighted);
    m_pause->addTarget(self, act(&QvControlView::playOrPause), ui::TouchUpInside);
    m_pause->setAccessibilityLabel(foundation::tr(kPauseLabel));
    m_bottomView->addSubview(m_pause);

    m_changeSpeed = ui::Button::create();
    m_changeSpeed->setTitle("1.0x"); // i18n: a number
    m_changeSpeed->setTitleFont(ui::Font::systemFont(12));
    m_changeSpeed->setTitleColor(ui::Color::white());
    // Touching down starts the hold timer, and the release decides between a tap and a hold. A
    // plain TouchUpInside handler could not tell them apart, and a long press would also step the
    // speed.
    m_changeSpeed->addTarget(self, act(&QvControlView::speedPressed), ui::TouchDown);
    auto released = [weak](bool inside) {
        return [weak, inside](ui::Control&) {
            if (auto s = weak.lock())
                s->speedReleased(inside);
        };
    };
    m_changeSpeed->addTarget(self, released(true), ui::TouchUpInside);
    // A finger that slides off, or a cancelled touch, stops the timer without changing the speed.
    m_changeSpeed->addTarget(self, released(false), ui::TouchUpOutside | ui::TouchCancel);
    m_changeSpeed->setAccessibilityHint(foundation::tr(kSpeedHint));
    m_bottomView->addSubview(m_changeSpeed);

    // Only a lesson with caption tracks shows it (setCaptionChoices); until then it takes
    // no room and the bar is laid out as without it.
    m_captionsButton = ui::Button::create();
    m_captionsButton->setTitle(foundation::tr(kCaptionsTitle));
    m_captionsButton->setTitleFont(ui::Font::systemFont(12));
    m_captionsButton->setTitleColor(ui::Color::white());
    // The accent colour marks that a caption track is chosen; setCaptionChoices() and
    // openCaptionList() keep the selected state in step.
    m_captionsButton->setTitleColor(kSliderTrack, ui::StateSelected);
    m_captionsButton->setHidden(true);
    m_captionsButton->addTarget(self, act(&QvControlView::openCaptionList), ui::TouchUpInside);
    m_bottomView->addSubview(m_captionsButton);

    m_switchFullScreenIconBtn = ui::Button::create();
    m_switchFullScreenIconBtn->setImage(ui::Image::imageNamed("full_a"));
    m_switchFullScreenIconBtn->setImage(ui::Image::imageNamed("window_a"), ui::StateSelected);
    m_switchFullScreenIconBtn->setTitleColor(ui::Color::white(), ui::StateNormal);
    m_switchFullScreenIconBtn->setTitleColor(ui::Color::white(), ui::StateSelected);
    m_switchFullScreenIconBtn->addTarget(self, act(&QvControlView::changdeFullScreenIconBtn),
                                         ui::TouchUpInside);
    m_switchFullScreenIconBtn->setAccessibilityLabel(foundation::tr(kFullScreenLabel));
    m_switchFullScreenIconBtn->setAccessibilityRole(ui::AccessibleRole::ToggleButton);
    m_bottomView->addSubview(m_switchFullScreenIconBtn);
    m_bottomView->addSubview(captureButtonInBottom());

    addSubview(captureButton());
    captureButton()->makeConstraints([](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{22, 22});
        make.right().offset(-5);
        make.centerY().offset(-15);
    });
}

const std::shared_ptr<QvSlider>& QvControlView::progressSlider() {
    if (!m_progressSlider) {
        m_progressSlider = QvSlider::create();
        m_progressSlider->setThumbImage(ui::Image::imageNamed("anniu-default-mid"));
        m_progressSlider->setThumbImage(ui::Image::imageNamed("anniu-press"), ui::StateHighlighted);
        m_progressSlider->setMinimumTrackTintColor(kSliderTrack);
        m_progressSlider->setMaximumTrackTintColor(ui::Color::systemGray());
        m_progressSlider->setAccessibilityLabel(foundation::tr(kPositionLabel));
        std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
        m_progressSlider->addTarget(
            weak,
            [weak](ui::Control&) {
                if (auto s = weak.lock())
                    s->beginDragMediaSlider();
            },
            ui::TouchDown);
        // Every way a touch can end is covered. If one were left out, the dragging flag would stay
        // on, and refreshMediaControl() would go on showing the slider's own value in place of the
        // media's position.
        m_progressSlider->addTarget(
            weak,
            [weak](ui::Control&) {
                if (auto s = weak.lock())
                    s->endDragMediaSlider();
            },
            ui::TouchUpInside | ui::TouchUpOutside | ui::TouchCancel);
        // Moves the chapter tip along with the thumb. Outside a drag, value changes leave the tip
        // alone.
        m_progressSlider->addTarget(
            weak,
            [weak](ui::Control&) {
                auto s = weak.lock();
                if (s && s->m_isMediaSliderBeingDragged && s->m_chapterTip)
                    s->m_chapterTip->show(*s->m_progressSlider, s->m_progressSlider->value());
            },
            ui::ValueChanged);
        // The handler gets no value when the pointer leaves the slider. During a drag, hovering is
        // ignored, since the tip then belongs to the thumb and the two would fight over its place.
        m_progressSlider->setHoverHandler([weak](std::optional<float> value) {
            auto s = weak.lock();
            if (!s || s->m_isMediaSliderBeingDragged || !s->m_chapterTip)
                return;
            if (value)
                s->m_chapterTip->show(*s->m_progressSlider, *value);
            else
                s->m_chapterTip->hide();
        });
    }
    return m_progressSlider;
}

// Shared by the two snapshot buttons, which therefore look and act alike; they differ in where
// they are placed.
std::shared_ptr<ui::Button> QvControlView::makeCaptureButton() {
    auto button = ui::Button::create();
    button->setImage(ui::Image::imageNamed("shot"));
    button->setAccessibilityLabel(foundation::tr(kSnapshotLabel));
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    button->addTarget(
        weak,
        [weak](ui::Control&) {
            if (auto s = weak.lock())
                s->captureButtonPressed();
        },
        ui::TouchUpInside);
    return button;
}

const std::shared_ptr<ui::Button>& QvControlView::captureButton() {
    if (!m_captureButton)
        m_captureButton = makeCaptureButton();
    return m_captureButton;
}

const std::shared_ptr<ui::Button>& QvControlView::captureButtonInBottom() {
    if (!m_captureButtonInBottom)
        m_captureButtonInBottom = makeCaptureButton();
    return m_captureButtonInBottom;
}

// The constraints are remade because the speed and captions buttons hang off the bottom snapshot
// button in landscape and move when it gains or loses its width.
void QvControlView::setCanShot(bool canShot) {
    if (canShot == m_canShot)
        return;
    m_canShot = canShot;
    applyLayoutForInterfaceOrientation(false);
}

// Controls grow with the view but never shrink below their design size. A view 1.2 times
// kLargeWidth wide gives 1.2, if kMaxBarScale allows that much; one half as wide as kLargeWidth
// gives 1, not 0.5.
double QvControlView::barScale(double width) {
    return std::clamp(width / kLargeWidth, 1.0, kMaxBarScale);
}

// Remakes the constraints instead of adding to them, so it can be called for each new scale. At k
// = 1.5 the header is 75 high and the back button 67.5 square.
void QvControlView::layoutHeader(double k) {
    m_headerView->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.top().equalTo(0);
        make.left().equalTo(0);
        make.right().equalTo(0);
        make.height().equalTo(kHeaderHeight * k);
    });
    m_back->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{45 * k, 45 * k});
        make.left().offset(10 * k);
        make.centerY().equalTo(0);
    });
    m_titleLabel->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
        make.width().equalTo(300 * k);
        make.height().equalTo(45 * k);
    });
}

void QvControlView::applyFonts(double k) {
    m_titleLabel->setFont(ui::Font::systemFont(18 * k));
    for (auto& label : {m_currentTimeLab, m_durationTimeLab})
        label->setFont(ui::Font::systemFont(12 * k));
    for (auto& button : {m_changeSpeed, m_captionsButton})
        button->setTitleFont(ui::Font::systemFont(12 * k));
    // The icons are drawn at their own size up to scale 1; past it they grow with their buttons.
    for (auto& button : {m_play, m_pause, m_switchFullScreenIconBtn, m_captureButtonInBottom, m_back})
        if (button)
            button->setImageGrows(k > 1);
}

void QvControlView::layoutSubviews() {
    // The shades span the header and the bar, whatever size the overlay took (a window
    // that went to the monitor's full screen).
    m_headerShade->setFrame({0, 0, m_headerView->bounds().width(), m_headerView->bounds().height()});
    m_gradientLayer->setFrame({0, 0, m_bottomView->bounds().width(), m_bottomView->bounds().height()});
    const int orientation = ui::Application::shared().statusBarOrientation();
    // Orientation 1 is the upright layout, which stays at scale 1 however wide the view is.
    const double scale = orientation == 1 ? 1.0 : barScale(bounds().width());
    // Changing the constraints can bring on another layout pass. The comparison ends that chain:
    // the next pass finds the same scale and leaves the fonts and constraints alone.
    if (scale != m_barScale) {
        // Stored before the layout call below, because updateLandScapeFrame() takes its scale from
        // this field.
        m_barScale = scale;
        applyFonts(scale);
        applyLayoutForInterfaceOrientation(false);
        if (m_onBarScaleChanged)
            m_onBarScaleChanged(scale);
    }
}

// Picks the layout by the interface orientation: 1 is upright, 3 and 4 are landscape. With any
// other value only the header is laid out and the bar keeps the constraints it had. With
// construction false the visibility of the back button is left alone, so that a relayout does not
// undo what a later action chose.
void QvControlView::applyLayoutForInterfaceOrientation(bool construction) {
    const int orientation = ui::Application::shared().statusBarOrientation();
    layoutHeader(orientation == 1 ? 1.0 : m_barScale);
    if (orientation == 1) {
        if (construction)
            m_back->setHidden(true);
        updatePortraitFrame();
    } else if (orientation == 3 || orientation == 4) {
        if (construction)
            m_back->setHidden(false);
        updateLandScapeFrame();
    }
    // The header is of use only with its back button, so it starts hidden where that does.
    if (construction)
        m_headerView->setHidden(m_back->isHidden());
}

// The turn of the device is just the signal: the layout follows the application's status bar
// orientation, which can differ from the device's own.
void QvControlView::deviceOrientationDidChanged() {
    applyLayoutForInterfaceOrientation(false);
}

// Chains the row from both ends and gives the slider what is left. In a view 375 wide without
// captions, the play button and the current time end at 99, so the slider starts at 104. From the
// right, full screen starts at 340, the speed at 290 and the duration at 231, so the slider ends
// at 221 and is 117 wide.
void QvControlView::updatePortraitFrame() {
    captureButton()->setHidden(true);
    auto self = sharedSelf();
    m_bottomView->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.left().equalTo(0);
        make.width().equalTo(self);
        make.bottom().equalTo(0);
        make.height().equalTo(kPortraitBarHeight);
    });
    // Both buttons take the same place, since one of them is hidden at a time.
    for (auto& button : {m_play, m_pause})
        button->remakeConstraints([](ui::ConstraintMaker& make) {
            make.left().offset(10);
            make.centerY().equalTo(0);
            make.size().equalTo(ui::Size{30, 30});
        });
    m_currentTimeLab->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.left().equalTo(m_play->anchor(Attribute::Right)).offset(5);
        make.centerY().equalTo(0);
        make.size().equalTo(ui::Size{54, 20});
    });
    m_switchFullScreenIconBtn->remakeConstraints([](ui::ConstraintMaker& make) {
        make.right().offset(-10);
        make.centerY().equalTo(0);
        make.size().equalTo(ui::Size{25, 22});
    });
    // No room for the bottom snapshot button upright, whatever canShot says.
    captureButtonInBottom()->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::Left));
        make.centerY().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::CenterY));
        make.size().equalTo(ui::Size{0, 0});
    });
    m_changeSpeed->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::Left)).offset(-15);
        make.centerY().equalTo(0);
        make.size().equalTo(ui::Size{35, 25});
    });
    // Without tracks the button gets no size and no gap, so its left edge falls on the speed
    // button's and the duration label closes up to it. The chain needs no second version this way.
    const bool captions = hasCaptionChoices();
    m_captionsButton->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_changeSpeed->anchor(Attribute::Left)).offset(captions ? -5 : 0);
        make.centerY().equalTo(0);
        make.size().equalTo(captions ? kCaptionsButtonSize : ui::Size{0, 0});
    });
    m_durationTimeLab->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_captionsButton->anchor(Attribute::Left)).offset(-5);
        make.centerY().equalTo(0);
        make.size().equalTo(ui::Size{54, 20});
    });
    m_progressSlider->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.left().equalTo(m_currentTimeLab->anchor(Attribute::Right)).offset(5);
        make.right().equalTo(m_durationTimeLab->anchor(Attribute::Left)).offset(-10);
        make.centerY().equalTo(0);
        make.height().equalTo(30);
    });
}

// Places two rows, the times and slider above the buttons, with offsets and sizes multiplied by
// the bar's scale. The lower row hangs off the upper one: play sits below the current time, and
// full screen lines up with the duration's right edge. The other buttons then follow one another
// leftwards from full screen.
void QvControlView::updateLandScapeFrame() {
    const double k = m_barScale;
    captureButton()->setHidden(true);
    auto self = sharedSelf();
    m_bottomView->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.left().equalTo(0);
        make.width().equalTo(self);
        make.bottom().equalTo(0);
        make.height().equalTo(kLandscapeBarHeight * k);
    });
    m_currentTimeLab->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.left().offset(5 * k);
        make.top().offset(15 * k);
        make.size().equalTo(ui::Size{54 * k, 20 * k});
    });
    m_durationTimeLab->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().offset(-5 * k);
        make.top().equalTo(m_currentTimeLab->anchor(Attribute::Top));
        make.width().equalTo(54 * k);
        make.height().equalTo(m_currentTimeLab->anchor(Attribute::Height));
    });
    // The height is not scaled; the slider is centred on the duration label, so it stays in line
    // with the times at any scale.
    m_progressSlider->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.left().equalTo(m_currentTimeLab->anchor(Attribute::Right)).offset(5 * k);
        make.right().equalTo(m_durationTimeLab->anchor(Attribute::Left)).offset(-10 * k);
        make.centerY().equalTo(m_durationTimeLab->anchor(Attribute::CenterY));
        make.height().equalTo(30);
    });
    for (auto& button : {m_play, m_pause})
        button->remakeConstraints([&](ui::ConstraintMaker& make) {
            make.left().equalTo(m_currentTimeLab->anchor(Attribute::Left)).offset(5 * k);
            make.top().equalTo(m_currentTimeLab->anchor(Attribute::Bottom)).offset(10 * k);
            make.size().equalTo(ui::Size{30 * k, 30 * k});
        });
    m_switchFullScreenIconBtn->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_durationTimeLab->anchor(Attribute::Right)).offset(-10 * k);
        make.centerY().equalTo(m_play->anchor(Attribute::CenterY)).offset(-5 * k);
        make.size().equalTo(ui::Size{25 * k, 22 * k});
    });
    // When snapshots are not allowed, size and gap are both zero, and the speed button ends 20k
    // left of the full screen button. When they are, it ends 65k left of it: a gap of 20k, the
    // button's 25k and another gap of 20k.
    const bool shot = m_canShot;
    captureButtonInBottom()->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::Left)).offset(shot ? -20 * k : 0);
        make.centerY().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::CenterY));
        make.size().equalTo(shot ? ui::Size{25 * k, 22 * k} : ui::Size{0, 0});
    });
    m_changeSpeed->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(captureButtonInBottom()->anchor(Attribute::Left)).offset(-20 * k);
        make.centerY().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::CenterY));
        make.size().equalTo(ui::Size{35 * k, 25 * k});
    });
    const bool captions = hasCaptionChoices();
    m_captionsButton->remakeConstraints([&](ui::ConstraintMaker& make) {
        make.right().equalTo(m_changeSpeed->anchor(Attribute::Left)).offset(captions ? -15 * k : 0);
        make.centerY().equalTo(m_switchFullScreenIconBtn->anchor(Attribute::CenterY));
        make.size().equalTo(captions ? ui::Size{kCaptionsButtonSize.width * k, kCaptionsButtonSize.height * k}
                                     : ui::Size{0, 0});
    });
}

// Copies the engine's length, position and state into the bar. It may be called at any time, as
// after a tap: it replaces its own pending request, so extra calls do not start a second loop.
// Without an engine, length and position count as 0 and the play button shows.
void QvControlView::refreshMediaControl() {
    RunLoop::assertOnMainThread("QvControlView::refreshMediaControl");
    auto player = delegatePlayer();
    const double d = player ? player->duration() : 0;
    // Rounds to the nearest second. A length under half a second, including the 0 of media not yet
    // open, becomes 0 and is shown as unknown.
    const long D = static_cast<long>(d + 0.5);
    auto& slider = progressSlider();
    if (D >= 1) {
        // The maximum is set before the value further down, so that the position is placed on the
        // scale of the current length.
        slider->setMaximumValue(static_cast<float>(d));
        m_durationTimeLab->setText(minutesAndSeconds(D));
    } else {
        m_durationTimeLab->setText("--:--");
        slider->setMaximumValue(1.0f);
    }
    // During a drag the slider is the source, so that the refresh does not pull the thumb from
    // under the finger, and the time label shows where the drag would land.
    const double p =
        m_isMediaSliderBeingDragged ? slider->value() : (player ? player->currentPlaybackTime() : 0);
    const long P = static_cast<long>(p + 0.5);
    // With an unknown length the thumb rests at the start, while the time label still shows the
    // position.
    slider->setValue(D >= 1 ? static_cast<float>(p) : 0.0f);
    m_currentTimeLab->setText(minutesAndSeconds(P));
    slider->setAccessibilityValue(m_currentTimeLab->text() + " / " + m_durationTimeLab->text());
    const bool playing = player && player->isPlaying();
    m_play->setHidden(playing);
    m_pause->setHidden(!playing);

    auto& loop = RunLoop::main();
    loop.cancelPreviousPerformRequests(this, "refreshMediaControl");
    // Once the overlay is hidden the loop ends by not re-arming. showControlPannel() starts it
    // again.
    if (!isHidden()) {
        std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
        loop.performAfter(sharedSelf(), "refreshMediaControl", foundation::seconds(kRefreshInterval), [weak] {
            if (auto s = weak.lock())
                s->refreshMediaControl();
        });
    }
}

// The view has to be unhidden before refreshMediaControl() is called, since that re-arms itself
// only for a visible overlay. The pending hide is cancelled first, so showing the controls again
// gives them the full kAutoHideDelay and not the rest of an earlier one.
void QvControlView::showControlPannel() {
    RunLoop::assertOnMainThread("QvControlView::showControlPannel");
    ui::View::animate(kFadeDuration, [this] { setHidden(false); });
    if (m_onShownChanged)
        m_onShownChanged();
    refreshMediaControl();
    auto& loop = RunLoop::main();
    loop.cancelPreviousPerformRequests(this, "hideControlPannel");
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    loop.performAfter(sharedSelf(), "hideControlPannel", foundation::seconds(kAutoHideDelay), [weak] {
        if (auto s = weak.lock())
            s->hideControlPannel();
    });
}

// Puts off the hiding of controls that are already visible by restarting the countdown. It skips
// the fade, the shown callback and the refresh, because hoverMoved() calls it on pointer movement.
void QvControlView::keepControlsShown() {
    if (isHidden()) {
        showControlPannel();
        return;
    }
    auto& loop = RunLoop::main();
    loop.cancelPreviousPerformRequests(this, "hideControlPannel");
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    loop.performAfter(sharedSelf(), "hideControlPannel", foundation::seconds(kAutoHideDelay), [weak] {
        if (auto s = weak.lock())
            s->hideControlPannel();
    });
}

bool QvControlView::hoverMoved(ui::Point) {
    keepControlsShown();
    return true;
}

// Someone moving through the controls by keyboard has to see where the focus went, so it counts as
// use of the overlay just as pointer movement does.
bool QvControlView::keyFocusEntered() {
    keepControlsShown();
    return true;
}

void QvControlView::toggleControlPannel() {
    foundation::log(foundation::LogLevel::Debug, "hideOrShowControl");
    if (isHidden())
        showControlPannel();
    else
        hideControlPannel();
}

// A refresh still pending runs once more, finds the view hidden and does not re-arm.
void QvControlView::hideControlPannel() {
    RunLoop::assertOnMainThread("QvControlView::hideControlPannel");
    ui::View::animate(kFadeDuration, [this] { setHidden(true); });
    if (m_onShownChanged)
        m_onShownChanged();
}

// Decides by the button that is showing, not by asking the engine: a hidden play button means
// playing, so the tap pauses. The buttons are swapped before the engine is told.
void QvControlView::playOrPause() {
    auto player = delegatePlayer();
    if (m_play->isHidden()) {
        m_play->setHidden(false);
        m_pause->updateConstraints([](ui::ConstraintMaker& make) { make.size().equalTo(ui::Size{0, 0}); });
        m_pause->setHidden(true);
        if (player)
            player->pause();
    } else {
        m_play->setHidden(true);
        m_pause->setHidden(false);
        m_pause->updateConstraints([](ui::ConstraintMaker& make) { make.size().equalTo(ui::Size{35, 35}); });
        if (player)
            player->play();
    }
    // Sets the buttons by the engine's own state, which has the last word over the swap above;
    // without an engine that brings the play button back.
    refreshMediaControl();
}

// A tap takes the next entry and wraps at the end: from index 6, "0.75x", (6 + 1) % 7 gives 0,
// "1.0x". The listener is told because the learner made this choice.
void QvControlView::changePlaySpeed() {
    m_speedIndex = (m_speedIndex + 1) % static_cast<std::int64_t>(m_speedArr.size());
    m_changeSpeed->setTitle(m_speedArr[static_cast<std::size_t>(m_speedIndex)]);
    if (auto player = delegatePlayer())
        player->setPlaybackRate(kSpeedRates[static_cast<std::size_t>(m_speedIndex)]);
    if (m_onSpeedChosen)
        m_onSpeedChosen(kSpeedRates[static_cast<std::size_t>(m_speedIndex)]);
}

// A timer left from an earlier press is stopped first, so it cannot open the list during this one.
void QvControlView::speedPressed() {
    m_speedHeld = false;
    if (m_speedHold)
        m_speedHold->invalidate();
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    m_speedHold = foundation::Timer::scheduledTimer(foundation::seconds(kSpeedHoldSeconds), false,
                                                    [weak](foundation::Timer&) {
                                                        if (auto s = weak.lock()) {
                                                            // Set before the list opens, so that the release
                                                            // which follows is not taken for a tap.
                                                            s->m_speedHeld = true;
                                                            s->openSpeedList();
                                                        }
                                                    });
}

// A quick tap gets here before the timer fires: the timer is stopped and the speed steps once.
// After a hold the list is already open, and the release changes nothing.
void QvControlView::speedReleased(bool inside) {
    if (auto hold = std::exchange(m_speedHold, nullptr))
        hold->invalidate();
    if (inside && !m_speedHeld)
        changePlaySpeed();
    m_speedHeld = false;
}

// Over the player as a whole: its gesture surface lies over the overlay, between the
// header and the bar, where a list that rises from the bar would otherwise end up.
std::shared_ptr<ui::View> QvControlView::listHost() {
    // A view that has not been added to a player yet hosts the list itself.
    auto* player = superview();
    return player ? player->sharedSelf() : sharedSelf();
}

// The list is in tap order, not sorted by rate, so the index it hands back can be used on
// kSpeedRates directly.
void QvControlView::openSpeedList() {
    std::vector<std::pair<std::string, float>> speeds;
    for (std::size_t i = 0; i < kSpeedRates.size(); ++i)
        speeds.emplace_back(m_speedArr[i], kSpeedRates[i]);
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    m_menus->openSpeeds(listHost(), *m_changeSpeed, speeds, static_cast<std::size_t>(m_speedIndex),
                        [weak](std::size_t index) {
                            auto s = weak.lock();
                            if (!s)
                                return;
                            const float rate = kSpeedRates[index];
                            // setPlaySpeed() does not tell the listener, so a choice from the list
                            // has to be reported separately.
                            s->setPlaySpeed(rate);
                            if (s->m_onSpeedChosen)
                                s->m_onSpeedChosen(rate);
                        });
}

void QvControlView::setSwitch(Switch which, bool offered, bool on, std::function<void(bool)> changed) {
    m_menus->setSwitch(which, offered, on, std::move(changed));
}

std::shared_ptr<ChoiceList> QvControlView::speedList() const {
    return m_menus->openFrom(*m_changeSpeed);
}

void QvControlView::setCaptionChoices(std::vector<std::string> labels, int chosen,
                                      std::function<void(int)> onChosen) {
    RunLoop::assertOnMainThread("QvControlView::setCaptionChoices");
    // Noted before the new tracks go in. Only gaining the first track or losing the last one
    // changes the room the button takes, so a change of tracks or choice alone needs no new
    // layout.
    const bool had = hasCaptionChoices();
    m_menus->setCaptions(std::move(labels), chosen, std::move(onChosen));
    m_captionsButton->setHidden(!hasCaptionChoices());
    m_captionsButton->setSelected(chosen >= 0);
    if (had != hasCaptionChoices())
        applyLayoutForInterfaceOrientation(false);
}

bool QvControlView::hasCaptionChoices() const {
    return m_menus->hasCaptions();
}

int QvControlView::captionChosen() const {
    return m_menus->captionChosen();
}

void QvControlView::openCaptionList() {
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    // This handler just recolours the button; the one given to setCaptionChoices() is held by
    // m_menus.
    m_menus->openCaptions(listHost(), *m_captionsButton, [weak](int index) {
        if (auto s = weak.lock())
            s->m_captionsButton->setSelected(index >= 0);
    });
}

std::shared_ptr<ChoiceList> QvControlView::captionList() const {
    return m_menus->openFrom(*m_captionsButton);
}

// Marks are fractions of the length: a chapter starting at 90 s of 600 s sits at 0.15. Without a
// positive length there is nothing to divide by, so the marks are cleared, though the tip still
// gets its chapters.
void QvControlView::setChapterMarks(const std::vector<media::Chapter>& chapters, double duration) {
    std::vector<double> fractions;
    if (duration > 0)
        for (const auto& chapter : chapters)
            fractions.push_back(chapter.start / duration);
    progressSlider()->setMarks(std::move(fractions));
    // Made with the first call. Until then the drag and hover handlers find no tip and show
    // nothing.
    if (!m_chapterTip)
        m_chapterTip = std::make_unique<ChapterTip>(sharedSelf());
    m_chapterTip->setChapters(chapters);
}

// Shows and applies a speed without telling the listener, unlike a tap or a step. The rate must
// equal an entry of kSpeedRates exactly; any other is ignored, leaving both the title and the
// engine as they were.
void QvControlView::setPlaySpeed(float rate) {
    const auto at = std::find(kSpeedRates.begin(), kSpeedRates.end(), rate);
    if (at == kSpeedRates.end())
        return;
    m_speedIndex = at - kSpeedRates.begin();
    m_changeSpeed->setTitle(m_speedArr[static_cast<std::size_t>(m_speedIndex)]);
    if (auto player = delegatePlayer())
        player->setPlaybackRate(rate);
}

// Steps to the next slower or faster speed, where a tap follows the order of the titles. Sorted by
// the rates those titles name, the indexes run 5, 6, 0, 1, 2, 3, 4, so a step down from "1.0x"
// goes from place 2 to place 1, which is index 6, "0.75x".
std::string QvControlView::stepPlaySpeed(int direction) {
    std::array<std::size_t, kSpeedRates.size()> byRate{};
    for (std::size_t i = 0; i < byRate.size(); ++i)
        byRate[i] = i;
    std::sort(byRate.begin(), byRate.end(),
              [](std::size_t a, std::size_t b) { return kSpeedRates[a] < kSpeedRates[b]; });
    const auto at =
        std::find(byRate.begin(), byRate.end(), static_cast<std::size_t>(m_speedIndex)) - byRate.begin();
    // Stops at the slowest and fastest speeds instead of wrapping; there the same speed is applied
    // and reported again. A direction of 0 counts as up.
    const auto next = std::clamp<std::ptrdiff_t>(at + (direction < 0 ? -1 : 1), 0, byRate.size() - 1);
    m_speedIndex = static_cast<std::int64_t>(byRate[static_cast<std::size_t>(next)]);
    const std::string& title = m_speedArr[static_cast<std::size_t>(m_speedIndex)];
    m_changeSpeed->setTitle(title);
    if (auto player = delegatePlayer())
        player->setPlaybackRate(kSpeedRates[static_cast<std::size_t>(m_speedIndex)]);
    if (m_onSpeedChosen)
        m_onSpeedChosen(kSpeedRates[static_cast<std::size_t>(m_speedIndex)]);
    return title;
}

void QvControlView::beginDragMediaSlider() {
    // From here until the release, refreshMediaControl() follows the slider and the hover handler
    // keeps off the tip.
    m_isMediaSliderBeingDragged = true;
    if (m_chapterTip)
        m_chapterTip->show(*progressSlider(), progressSlider()->value());
}

// The engine seeks once, on release, and not for each move of the thumb. The slider's maximum is
// the length in seconds, so its value is the position to seek to without conversion.
void QvControlView::endDragMediaSlider() {
    m_isMediaSliderBeingDragged = false;
    if (m_chapterTip)
        m_chapterTip->hide();
    if (auto player = delegatePlayer())
        player->setCurrentPlaybackTime(progressSlider()->value());
}

// The icon is switched first, whether or not there is a delegate. The back button is hidden only
// when a delegate was there to change the screen.
void QvControlView::changdeFullScreenIconBtn() {
    m_switchFullScreenIconBtn->setSelected(!m_switchFullScreenIconBtn->isSelected());
    if (auto delegate = controlViewDelegate()) {
        delegate->onChangeScreen(false);
        m_back->setHidden(true);
    }
}

// For a player view, going back means leaving full screen: the delegate is told and the icon
// returns to its normal state. Otherwise the overlay belongs to a screen of its own, and the view
// controller that owns it is dismissed.
void QvControlView::goBackPage() {
    if (m_isPlayerView) {
        if (auto delegate = controlViewDelegate())
            delegate->onChangeScreen(false);
        m_switchFullScreenIconBtn->setSelected(false);
        return;
    }
    if (ui::ViewController* owner = util::viewController(*this))
        owner->dismissViewController(true);
}

void QvControlView::captureButtonPressed() {
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    // What detail holds depends on the outcome: the reason when saving failed, the file's path
    // when it worked. The view is held weakly, so an answer that comes after the player closed is
    // dropped.
    snapshot_taker::take(delegatePlayer(),
                         [weak](snapshot_taker::Outcome outcome, const std::shared_ptr<ui::Image>& picture,
                                const std::string& detail) {
                             auto s = weak.lock();
                             if (!s)
                                 return;
                             switch (outcome) {
                             case snapshot_taker::Outcome::NoPicture:
                                 s->showToast(foundation::tr("Snapshot could not be saved"));
                                 break;
                             case snapshot_taker::Outcome::OverAllowance:
                                 s->showToast(foundation::tr("No snapshot: three a minute at most"));
                                 break;
                             case snapshot_taker::Outcome::SaveFailed:
                                 s->image(picture, detail);
                                 break;
                             case snapshot_taker::Outcome::Saved:
                                 s->image(picture, std::nullopt);
                                 // Follows the plain success message, which image() shows first.
                                 s->showSavedPath(detail);
                                 break;
                             }
                         });
}

void QvControlView::showSavedPath(const std::string& path) {
    // After the saved toast, where the picture went: a desktop has no photo album to look in.
    std::weak_ptr<QvControlView> weak = std::static_pointer_cast<QvControlView>(sharedSelf());
    // Waits as long as a toast lasts, so the path does not cut the first message short.
    foundation::RunLoop::main().performAfter(
        sharedSelf(), "showSavedPath", foundation::seconds(ui::Toast::kDuration), [weak, path] {
            auto s = weak.lock();
            if (!s)
                return;
            // A newer message showing keeps its place.
            ui::ViewController* owner = util::viewController(*s);
            // Looks in the same view that showToast() puts its messages in. If the toast there is
            // not the success message, something else was said meanwhile and the path is not
            // shown. No toast at all, or the success message still up, lets it through.
            auto shown = ui::Toast::current(owner ? *owner->view() : *s);
            if (shown && ui::Toast::messageOf(*shown) != foundation::tr("Snapshot saved"))
                return;
            s->showToast(foundation::fill(foundation::tr("Snapshot saved to {path}"), {{"path", path}}));
        });
}

// The presence of an error is what decides; its text is neither shown nor logged, and the picture
// is not used.
void QvControlView::image(const std::shared_ptr<ui::Image>&, const std::optional<std::string>& error) {
    if (error) {
        foundation::log(LogLevel::Info, "保存失败");
        showToast(foundation::tr("Snapshot could not be saved"));
    } else {
        foundation::log(LogLevel::Info, "保存成功");
        showToast(foundation::tr("Snapshot saved"));
    }
}

// Shown in the owning controller's view when there is one: inside this overlay a message would
// vanish as soon as the controls hide.
void QvControlView::showToast(const std::string& message) {
    ui::ViewController* owner = util::viewController(*this);
    ui::Toast::show(owner ? owner->view() : sharedSelf(), message);
}
