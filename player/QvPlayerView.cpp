/*
 * Runs the player that sits inside a page. Creation builds the session, overlay, gestures and keys
 * in that order; start then takes the keys and begins the session, and stop gives them back and
 * ends it. What the session reports goes to the overlay and captions, and much of it on to a
 * weakly held delegate. Two flags tie the parts together. m_isFullScreen is changed by
 * onChangeScreen and by device rotation, and decides whether the leave key acts. m_isAudio,
 * combined with the session's audio-only state, decides between the audio picture and snapshots.
 */
#include "player/QvPlayerView.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/GifDecoder.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toast.h"
#include "platform/ui/ViewController.h"
#include "player/PlayTools.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerKeys.h"
#include "player/PlayerLog.h"
#include "player/PlayerParts.h"
#include "player/QvControlView.h"
#include "player/ZYLButton.h"
#include "util/HWToolBox.h"
#include "util/ViewUtilities.h"

#include <cmath>
#include <cstdio>

using foundation::LogLevel;
using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;

// Packs a flat argument list into PlayerOptions; options with no argument here keep their
// defaults.
std::shared_ptr<QvPlayerView>
QvPlayerView::initPalyWithPlayUrl(const std::string& playUrl, const std::string& playTitle,
                                  std::int64_t waterType, const std::optional<std::string>& waterString,
                                  bool isAudio, std::int64_t waterFontSize,
                                  const std::optional<ui::Color>& waterFontColor, bool canShot) {
    PlayerOptions options;
    options.address = playUrl;
    options.title = playTitle;
    options.waterMark.type = waterType;
    options.waterMark.text = waterString;
    // 0 stands for "not given" and keeps the default size, while 14 becomes 14.0. An empty colour
    // keeps its default in the same way.
    if (waterFontSize != 0)
        options.waterMark.fontSize = static_cast<double>(waterFontSize);
    if (waterFontColor)
        options.waterMark.color = *waterFontColor;
    options.isAudio = isAudio;
    options.canShot = canShot;
    return create(std::move(options));
}

// The init steps run here and not in the constructor because they call sharedSelf, which needs a
// shared_ptr that already owns the view.
std::shared_ptr<QvPlayerView> QvPlayerView::create(PlayerOptions options) {
    RunLoop::assertOnMainThread("QvPlayerView");
    std::shared_ptr<QvPlayerView> view(new QvPlayerView());
    view->setBackgroundColor(ui::Color::black());
    view->setClipsToBounds(true);
    // Overrides whatever kind the caller set, and must come before the options are moved into the
    // view.
    options.kind = PlayerKind::Embedded;
    view->m_options = std::move(options);
    // A player made while the device is already turned starts as full screen, since no orientation
    // change will arrive to say so.
    view->m_isFullScreen = ui::Application::shared().isLandscapeByTurning();
    // Copied because sessionPrepared may turn it true later, while m_options keeps what the caller
    // asked for.
    view->m_isAudio = view->m_options.isAudio;
    std::weak_ptr<QvPlayerView> weak = view;
    NotificationCenter::defaultCenter().addObserver(view, ui::kDeviceOrientationDidChangeNotification, {},
                                                    [weak](const Notification& n) {
                                                        if (auto s = weak.lock())
                                                            s->deviceOrientationDidChange(n);
                                                    });
    // The order matters: the overlay needs the session and its engine, the gestures need the
    // overlay, and initKeys dereferences the gestures.
    view->initPlayer();
    view->initMediaControl();
    view->initGestureControl();
    view->initKeys();
    return view;
}

// Settles the position and gives back brightness and screen even if stop was never called. The
// members are checked because they may not all have been made. Only the raw pointer is usable
// here: weak pointers to the view have already expired, so its callbacks no longer reach it.
QvPlayerView::~QvPlayerView() {
    auto engine = m_session ? m_session->engine() : nullptr;
    char line[48];
    // The rate is logged as 0 when there is no engine. snprintf cuts the text to the buffer, so a
    // long number cannot overrun it.
    std::snprintf(line, sizeof line, "dealloc%f", engine ? engine->playbackRate() : 0.0f);
    foundation::log(LogLevel::Debug, line);
    if (m_session)
        m_session->settlePosition();
    if (m_gestures)
        m_gestures->restoreBrightness();
    ui::Screen::mainScreen().requestFullScreen(this, false);
    NotificationCenter::defaultCenter().removeObserver(this);
}

const std::shared_ptr<ZYLButton>& QvPlayerView::gestureControlView() const {
    return m_gestures->gestureControlView();
}

void QvPlayerView::initPlayer() {
    // The view passes itself as the client, so callbacks may come before m_session is assigned.
    // That is why several of them check it, or check the overlay, first.
    m_session = PlayerSession::create(m_options, std::static_pointer_cast<QvPlayerView>(sharedSelf()));
    if (auto engine = m_session->engine()) {
        auto picture = engine->view();
        picture->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        picture->setFrame(bounds());
        // Index 0 keeps the picture beneath everything else; the watermark, captions and audio
        // picture are then stacked over it in the order they are added.
        insertSubview(picture, 0);
        util::pinToSafeArea(*picture, *this);
    }
    m_waterMark = PlayerWaterMark::create(PlayerKind::Embedded, m_options.waterMark);
    addSubview(m_waterMark->label());
    m_subtitleView->setFrame(bounds());
    m_subtitleView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    addSubview(m_subtitleView);

    // Made at once and merely hidden for video, so sessionAudioOnly only has to flip its
    // visibility. The full-screen player makes its own on first use.
    m_audioPicture = ui::ImageView::create(imageViewLocalGif());
    addSubview(m_audioPicture);
    m_audioPicture->setHidden(!m_isAudio);
    m_audioPicture->makeConstraints([](ui::ConstraintMaker& make) {
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
        make.size().equalTo(ui::Size{120, 120});
    });
}

// Static because the full-screen player uses the same image. A missing or unreadable file is
// logged and gives null, which callers pass on to the image view.
std::shared_ptr<ui::Image> QvPlayerView::imageViewLocalGif() {
    const std::string path = ui::Image::resourceDirectory() + "/audio.gif";
    auto image = media::animatedImageWithGIFFile(path);
    if (!image)
        foundation::log(LogLevel::Warn, "no audio picture at ", path);
    return image;
}

// Shown from the start, unlike the full-screen overlay. Snapshots need both the option and a
// picture, so canShot with isAudio set still gives false. The last call applies the session's
// audio-only state to the overlay just made.
void QvPlayerView::initMediaControl() {
    auto engine = player();
    m_mediaControl = QvControlView::initControlWithTitle(m_options.title, 0, engine, true,
                                                         m_options.canShot && !m_isAudio);
    addSubview(m_mediaControl);
    util::pinToSafeArea(*m_mediaControl, *this);
    m_mediaControl->showControlPannel();
    m_mediaControl->setDelegatePlayer(engine);
    m_mediaControl->setControlViewDelegate(std::static_pointer_cast<QvPlayerView>(sharedSelf()));
    player_parts::followOverlay(*m_subtitleView, m_mediaControl);
    // The session took its options up before the overlay was made.
    player_parts::offerChoices(m_session, *m_mediaControl);
    sessionAudioOnly(m_session->isAudioOnly());
}

void QvPlayerView::initGestureControl() {
    auto engine = player();
    auto self = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    std::weak_ptr<QvPlayerView> weak = self;
    m_gestures = PlayerGestureControl::create(PlayerGestureControl::Host::Embedded);
    m_gestures->setPlayer(engine);
    m_gestures->setControl(m_mediaControl);
    // Asked through a callback rather than given as a value, because m_isFullScreen changes during
    // the view's life. In the page the answer is false, as it is once the view is gone.
    m_gestures->setBrightnessPanelAllowed([weak] {
        auto s = weak.lock();
        return s && s->m_isFullScreen;
    });
    m_gestures->install(self, engine ? engine->view() : nullptr, m_options.canShot, weak);
    m_gestures->gestureControlView()->addTarget(
        weak,
        [weak](ui::Control&) {
            if (auto s = weak.lock())
                s->hideOrShowControl();
        },
        ui::TouchUpInside);

    // Added after the overlay and the gesture surface, so the spinner is not covered by them.
    m_indicator = player_parts::addSpinner(*this);

    addGestureRecognizer(ui::TapGestureRecognizer::create(
        [weak](ui::TapGestureRecognizer&) {
            if (auto s = weak.lock())
                s->palyOrPause();
        },
        2));
}

void QvPlayerView::initKeys() {
    // The view owns m_keys and, through m_gestures, the wheel handler, so a strong capture in
    // either would keep the view alive forever.
    std::weak_ptr<QvPlayerView> weak = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    PlayerKeys::Hooks hooks;
    // Goes through the overlay's own button action instead of setting m_isFullScreen here, so that
    // a key press and a click follow one path.
    hooks.toggleFullScreen = [weak] {
        if (auto s = weak.lock())
            s->m_mediaControl->changdeFullScreenIconBtn();
    };
    // False means there was no full screen to leave, so the key has done nothing here. hooks.close
    // stays unset, because a player inside a page has nothing of its own to close.
    hooks.leave = [weak] {
        auto s = weak.lock();
        if (!s || !s->m_isFullScreen)
            return false;
        s->m_mediaControl->goBackPage();
        return true;
    };
    hooks.show = [weak](const std::string& message, double seconds) {
        if (auto s = weak.lock())
            ui::Toast::show(s, message, seconds);
    };
    hooks.brightness = [weak](double delta) -> std::optional<double> {
        auto s = weak.lock();
        if (!s || !s->m_gestures)
            return std::nullopt;
        return s->m_gestures->stepBrightness(delta);
    };
    m_keys = std::make_unique<PlayerKeys>(m_session, m_mediaControl, std::move(hooks));
    m_gestures->gestureControlView()->setWheelHandler([weak](double dy) {
        auto s = weak.lock();
        return s && s->m_keys->wheel(dy);
    });
}

// Keys are taken only from here until stop, so a player that was created but not started leaves
// them to the page. Without an address the session is still begun, and the alert follows.
void QvPlayerView::start() {
    RunLoop::assertOnMainThread("QvPlayerView::start");
    std::weak_ptr<QvPlayerView> weak = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    ui::Application::shared().addKeyHandler(sharedSelf(), [weak](const ui::KeyPress& key) {
        auto s = weak.lock();
        return s && s->m_keys->handle(key);
    });
    m_session->begin();
    if (!player())
        showAlertWithMsg(foundation::tr("Video error"), -1); // nothing can play without an address
    showWaterMark();
}

// Gives back what start and full screen took. Both are released by this pointer, matching the
// owner they were taken under. The session object itself stays, so its position can still be asked
// for afterwards.
void QvPlayerView::stop() {
    RunLoop::assertOnMainThread("QvPlayerView::stop");
    ui::Application::shared().removeKeyHandler(this);
    ui::Screen::mainScreen().requestFullScreen(this, false);
    if (m_gestures)
        m_gestures->restoreBrightness();
    m_session->end();
    m_waterMark->release();
}

// The button action toggles, so without this check a call made in full screen would leave it.
void QvPlayerView::enterFullScreen() {
    if (!m_isFullScreen)
        m_mediaControl->changdeFullScreenIconBtn();
}

// The point is not read: a movement anywhere over the player keeps the controls up.
bool QvPlayerView::hoverMoved(ui::Point) {
    m_mediaControl->keepControlsShown();
    return true;
}

// Whether the media has pictures is known only once it is open. m_isAudio goes from false to true
// here and is not turned back; sessionAudioOnly then works out the audio picture and the snapshot
// button again from the new value.
void QvPlayerView::sessionPrepared() {
    auto session = m_session;
    if (auto engine = session->engine()) {
        m_mediaControl->setChapterMarks(session->chapters(), engine->duration());
        // Sound alone shows the audio picture whatever the script said, and offers no snapshot.
        if (!engine->hasPictures())
            m_isAudio = true;
        sessionAudioOnly(session->isAudioOnly());
    }
}

void QvPlayerView::sessionLoading(bool loading) {
    if (m_indicator && !loading)
        m_indicator->stopAnimating();
}

// A delegate set late would miss captions that were reported earlier, so it is told the present
// state at once. With no tracks and no captions given in the options it hears nothing; captions
// given but with no tracks yet still count as news.
void QvPlayerView::setDelegatePlayerView(std::weak_ptr<PlayerViewDelegate> delegate) {
    m_delegatePlayerView = std::move(delegate);
    auto told = m_delegatePlayerView.lock();
    if (told && (!m_session->captions().tracks().empty() || m_options.captions.given))
        told->onCaptionsChanged(m_session->captions());
}

void QvPlayerView::sessionChapterChanged(int index) {
    if (auto delegate = delegatePlayerView())
        delegate->onChapterChanged(index, m_session->chapters());
}

void QvPlayerView::sessionRestoredSpeed(float rate) {
    m_mediaControl->setPlaySpeed(rate);
}

void QvPlayerView::sessionCaptions(const std::string& markup) {
    m_subtitleView->show(markup);
}

void QvPlayerView::sessionCaptionsFailed(const std::string& why) {
    foundation::log(LogLevel::Info, "captions: ", why);
    ui::Toast::show(sharedSelf(), foundation::tr(SubtitleView::kFailedMessage), 2);
}

// For a video, on true shows the audio picture and withdraws snapshots, and on false undoes both.
// With m_isAudio true the audio picture stays and snapshots are off whichever value comes.
void QvPlayerView::sessionAudioOnly(bool on) {
    if (auto engine = m_session ? m_session->engine() : nullptr)
        engine->view()->setHidden(on && !engine->picturesOn()); // not the last picture, frozen
    if (m_audioPicture)
        m_audioPicture->setHidden(!(m_isAudio || on));
    if (m_mediaControl)
        m_mediaControl->setCanShot(m_options.canShot && !m_isAudio && !on);
}

// The overlay and the delegate are served separately, because either may be absent: the overlay
// during creation, the delegate for the whole life of the view.
void QvPlayerView::sessionCaptionsChanged() {
    if (m_mediaControl && m_session)
        player_parts::offerChoices(m_session, *m_mediaControl);
    auto delegate = delegatePlayerView();
    if (delegate && m_session)
        delegate->onCaptionsChanged(m_session->captions());
}

void QvPlayerView::sessionCueChanged(int index) {
    if (auto delegate = delegatePlayerView())
        delegate->onCueChanged(index);
}

void QvPlayerView::sessionEnded() {
    sendEvent(player_event::kEnded);
}

void QvPlayerView::sessionFailed() {
    showAlertWithMsg(foundation::tr("Video error"), -1);
}

void QvPlayerView::palyOrPause() {
    m_session->togglePlayback();
}

void QvPlayerView::hideOrShowControl() {
    m_mediaControl->toggleControlPannel();
}

void QvPlayerView::touchesBeganWithPoint(ui::Point point) {
    m_gestures->touchesBeganWithPoint(point);
}
void QvPlayerView::touchesMoveWithPoint(ui::Point point) {
    m_gestures->touchesMoveWithPoint(point);
}
void QvPlayerView::touchesEndWithPoint(ui::Point point) {
    m_gestures->touchesEndWithPoint(point);
}

// The delegate is held weakly, so an event with nobody to hear it is dropped, not stored.
void QvPlayerView::sendEvent(std::int32_t type) {
    if (auto delegate = delegatePlayerView())
        delegate->onPlayBackEvent(type, "");
}

// Puts the redraw off so that the new layout can take effect first. The request is filed under a
// name, which lets showWaterMark cancel it when it is called directly in the meantime.
void QvPlayerView::scheduleWaterMark() {
    std::weak_ptr<QvPlayerView> weak = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    RunLoop::main().performAfter(sharedSelf(), "showWaterMark", foundation::seconds(kWaterMarkRefreshDelay),
                                 [weak] {
                                     if (auto s = weak.lock())
                                         s->showWaterMark();
                                 });
}

// The argument is ignored and the flag is flipped instead: from false, one call gives true and
// sends kFullScreenOn, and a second returns to false with kFullScreenOff. The flip must come
// first, since the request and the event both read the new value.
void QvPlayerView::onChangeScreen(bool) {
    m_isFullScreen = !m_isFullScreen;
    // On a desktop the player's full screen is the monitor's, not a rectangle of the window.
    ui::Screen::mainScreen().requestFullScreen(this, m_isFullScreen);
    sendEvent(m_isFullScreen ? player_event::kFullScreenOn : player_event::kFullScreenOff);
    scheduleWaterMark();
}

void QvPlayerView::deviceOrientationDidChange(const Notification&) {
    const int orientation = ui::Application::shared().statusBarOrientation();
    auto& back = m_mediaControl->back();
    // Sets the back button for orientations the switch leaves alone. With 2, for example, a
    // full-screen player keeps its flag and its back button, and no event is sent.
    back->setHidden(!m_isFullScreen);
    switch (orientation) {
    // Leaves full screen whatever the flag was, so the delegate may be sent kFullScreenOff when it
    // was already off.
    case 1:
        ui::Screen::mainScreen().requestFullScreen(this, false);
        sendEvent(player_event::kFullScreenOff);
        back->setHidden(true);
        m_isFullScreen = false;
        break;
    // 3 and 4 differ only in the event they send. Both mark the player as full screen without
    // requesting the monitor's, which onChangeScreen does.
    case 3:
        sendEvent(player_event::kLandscapeRight);
        back->setHidden(false);
        m_isFullScreen = true;
        break;
    case 4:
        sendEvent(player_event::kLandscapeLeft);
        back->setHidden(false);
        m_isFullScreen = true;
        break;
    default:
        break;
    }
    // The header follows the back button, so it must be set after the switch has decided. The
    // watermark is then placed again, because its top margin depends on the header.
    m_mediaControl->headerView()->setHidden(back->isHidden());
    scheduleWaterMark();
}

void QvPlayerView::showWaterMark() {
    // A direct call does the work of a pending one, so the delayed request is dropped rather than
    // drawing twice.
    RunLoop::main().cancelPreviousPerformRequests(this, "showWaterMark");
    // The page's player is small: the label keeps off its header (back, title) and bar.
    ui::EdgeInsets clear;
    if (m_mediaControl) {
        // Brings the overlay's layout up to date before its frames are measured; otherwise the
        // heights could be those from before a turn. A header 44 high gives a top margin of 44, or
        // 0 when hidden, while the bar's height is always counted.
        m_mediaControl->layoutIfNeeded();
        clear.top =
            m_mediaControl->headerView()->isHidden() ? 0 : m_mediaControl->headerView()->frame().height();
        clear.bottom = m_mediaControl->bottomView()->frame().height();
    }
    m_waterMark->show(sharedSelf(), clear);
}

void QvPlayerView::showAlertWithMsg(const std::string& message, std::int32_t) {
    std::weak_ptr<QvPlayerView> weak = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    // A view cannot present an alert itself, so the controller that holds it is looked up when the
    // alert asks. The result is null if the view is gone or belongs to no controller.
    auto presenter = [weak]() -> std::shared_ptr<ui::ViewController> {
        auto self = weak.lock();
        ui::ViewController* owner = self ? util::viewController(*self) : nullptr;
        return owner ? std::static_pointer_cast<ui::ViewController>(owner->shared_from_this()) : nullptr;
    };
    player_parts::showAlert(weak, presenter, message, [weak] {
        auto s = weak.lock();
        auto engine = s ? s->player() : nullptr;
        if (!engine)
            return;
        // The position must be settled before the engine stops, while it can still tell where it
        // was. The view stays in its page and the session is not ended; that is left to stop.
        s->m_session->settlePosition();
        engine->stop();
    });
}

// Uses the same kind that create forces on the options, so that a key asked for here is looked up
// in the way an embedded player's is.
std::string QvPlayerView::progressKey(const std::string& playUrl) {
    return PlayerSession::resumeKey(playUrl, PlayerSession::Kind::Embedded);
}

// This and the two methods below need no null check, since create makes the session before anyone
// gets the view and stop does not drop it.
std::int64_t QvPlayerView::readProgress() const {
    return m_session->readPosition();
}

void QvPlayerView::saveProgress() {
    m_session->savePosition();
}

void QvPlayerView::clearProgress() {
    m_session->clearPosition();
}
