/*
 * Builds the full-screen player when its view loads, then lets the session drive playback and
 * turns what the session reports into changes on screen. The building order is fixed: session and
 * engine first, then the overlay that is given the engine, then the gestures that are given both,
 * and last the keys. Appearing takes the keys and the screen. Disappearing gives them back,
 * settles the position, tells the opener and then ends the session. Callbacks handed to other
 * objects hold the controller weakly and do nothing once it is gone.
 */
#include "player/QvPlayerController.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toast.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerKeys.h"
#include "player/PlayerParts.h"
#include "player/QvControlView.h"
#include "player/QvPlayerView.h"
#include "player/ZYLButton.h"
#include "util/ViewUtilities.h"

#include <utility>

using foundation::LogLevel;

// The constructor is private, so std::make_shared cannot reach it. The controller must still be
// owned by a shared_ptr before its view loads, because the init steps call shared_from_this.
std::shared_ptr<QvPlayerController> QvPlayerController::create() {
    foundation::RunLoop::assertOnMainThread("QvPlayerController::create");
    return std::shared_ptr<QvPlayerController>(new QvPlayerController());
}

// Covers a controller released without viewDidDisappear having run. The request goes by this
// pointer, the same one viewDidAppear used.
QvPlayerController::~QvPlayerController() {
    ui::Screen::mainScreen().requestFullScreen(this, false);
}

void QvPlayerController::viewDidLoad() {
    foundation::RunLoop::assertOnMainThread("QvPlayerController::viewDidLoad");
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::black());
    view()->setUserInteractionEnabled(true);
    // Each step uses what the ones before it made: initMediaControl reads m_session unchecked,
    // initGestureControl passes on m_mediaControl, and initKeys dereferences m_gestures. Swapping
    // them would hand over null pointers or crash.
    initPlayer();
    initMediaControl();
    initGestureControl();
    initKeys();
}

void QvPlayerController::initKeys() {
    // The controller owns m_keys, which owns these hooks. A strong pointer captured here would be
    // a cycle that keeps both alive for good.
    std::weak_ptr<QvPlayerController> weak = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    auto close = [weak] {
        if (auto s = weak.lock())
            s->m_mediaControl->goBackPage();
    };
    PlayerKeys::Hooks hooks;
    hooks.toggleFullScreen = close; // this player is the full screen
    hooks.leave = [close] {
        close();
        return true;
    };
    hooks.close = close;
    hooks.show = [weak](const std::string& message, double seconds) {
        if (auto s = weak.lock())
            ui::Toast::show(s->view(), message, seconds);
    };
    // An empty result means there was nothing to step, which the caller can tell apart from a real
    // brightness of 0.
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

// Call this before the view loads: initPlayer hands the options to the session once, and nothing
// here passes a later change on.
void QvPlayerController::setOptions(PlayerOptions options) {
    foundation::RunLoop::assertOnMainThread("QvPlayerController::setOptions");
    m_options = std::move(options);
    m_options.kind = PlayerKind::FullScreen;
}

void QvPlayerController::initPlayer() {
    // Set again because an opener may use only setPlayUrl and the other setters, and never go
    // through setOptions. The title is likewise overwritten, so one given in the options is lost.
    m_options.kind = PlayerKind::FullScreen;
    m_options.title = title();
    m_session =
        PlayerSession::create(m_options, std::static_pointer_cast<QvPlayerController>(shared_from_this()));
    auto root = view();
    // There is no engine without an address. The rest of the view is still built, so that the
    // alert has something to appear over and the overlay can be used to leave.
    if (auto engine = m_session->engine()) {
        engine->view()->setBackgroundColor(ui::Color::black());
        root->addSubview(engine->view());
        util::pinToSafeArea(*engine->view(), *root);
    }
    // Subviews added later lie higher, so the order here is the stacking order: picture,
    // watermark, captions, spinner, and then the overlay from initMediaControl.
    m_waterMark = PlayerWaterMark::create(PlayerKind::FullScreen, m_options.waterMark);
    root->addSubview(m_waterMark->label());
    m_subtitleView->setFrame(root->bounds());
    m_subtitleView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    root->addSubview(m_subtitleView);
    m_indicator = player_parts::addSpinner(*root);
}

std::shared_ptr<media::PlaybackEngine> QvPlayerController::player() const {
    return m_session ? m_session->engine() : nullptr;
}

std::shared_ptr<ui::Label> QvPlayerController::waterLabel() const {
    return m_waterMark ? m_waterMark->label() : nullptr;
}

void QvPlayerController::initMediaControl() {
    auto engine = player();
    m_mediaControl = QvControlView::initControlWithTitle(title(), 0, engine, false, false);
    view()->addSubview(m_mediaControl);
    util::pinToSafeArea(*m_mediaControl, *view());
    // Starts hidden, unlike the embedded player's overlay. sessionPrepared shows it again when the
    // media turns out to have no picture.
    m_mediaControl->hideControlPannel();
    m_mediaControl->setDelegatePlayer(engine);
    player_parts::followOverlay(*m_subtitleView, m_mediaControl);
    // The session took its options up before the overlay was made.
    player_parts::offerChoices(m_session, *m_mediaControl);
    sessionAudioOnly(m_session->isAudioOnly());
}

// Made on the first request to show it; hiding it before then creates nothing. Index 1 relies on
// initPlayer having put the engine's view at index 0, so that the image lands just above it.
void QvPlayerController::showAudioPicture(bool shown) {
    if (!m_audioPicture && shown) {
        m_audioPicture = ui::ImageView::create(QvPlayerView::imageViewLocalGif());
        view()->insertSubview(m_audioPicture, 1); // over the picture, under the controls
        m_audioPicture->makeConstraints([](ui::ConstraintMaker& make) {
            make.centerX().equalTo(0);
            make.centerY().equalTo(0);
            make.size().equalTo(ui::Size{120, 120});
        });
    }
    if (m_audioPicture)
        m_audioPicture->setHidden(!shown);
}

// The engine's view is hidden only when listening alone and its pictures are really off: with on
// true and picturesOn() true it stays visible. Media without pictures keeps the audio picture even
// when on is false, because m_soundAlone is still true.
void QvPlayerController::sessionAudioOnly(bool on) {
    if (auto engine = player())
        engine->view()->setHidden(on && !engine->picturesOn()); // not the last picture, frozen
    if (m_mediaControl)                                         // else the overlay's making asks again
        showAudioPicture(on || m_soundAlone);
}

void QvPlayerController::sessionChapterChanged(int index) {
    // Holds the session until the handler returns, since the handler is the opener's code and is
    // given the session's chapters.
    auto session = m_session;
    if (m_onChapter && session)
        m_onChapter(index, session->chapters());
}

// The chapter marks wait until now because they are placed against the duration. The overlay is
// used unchecked, so this must not be called before initMediaControl.
void QvPlayerController::sessionPrepared() {
    auto session = m_session;
    auto engine = session->engine();
    if (!engine)
        return;
    m_mediaControl->setChapterMarks(session->chapters(), engine->duration());
    // Sound alone: its picture, and the title and controls until they first hide by
    // themselves, rather than a black screen.
    if (!engine->hasPictures()) {
        // Kept for later: without it, the next sessionAudioOnly(false) would hide the audio
        // picture and leave the screen black.
        m_soundAlone = true;
        showAudioPicture(true);
        m_mediaControl->showControlPannel();
    }
}

// Only the end of loading matters here; a later true does not start the spinner again.
void QvPlayerController::sessionLoading(bool loading) {
    if (m_indicator && !loading)
        m_indicator->stopAnimating();
}

void QvPlayerController::sessionRestoredSpeed(float rate) {
    m_mediaControl->setPlaySpeed(rate);
}

void QvPlayerController::sessionCaptions(const std::string& markup) {
    m_subtitleView->show(markup);
}

// The reason goes to the log alone. The learner sees a fixed, translated message for 2 seconds.
void QvPlayerController::sessionCaptionsFailed(const std::string& why) {
    foundation::log(foundation::LogLevel::Info, "captions: ", why);
    ui::Toast::show(view(), foundation::tr(SubtitleView::kFailedMessage), 2);
}

// May be called while the session is still being created, before m_session or the overlay is set.
// Skipping it then loses nothing, since initMediaControl offers the choices itself.
void QvPlayerController::sessionCaptionsChanged() {
    if (m_mediaControl && m_session)
        player_parts::offerChoices(m_session, *m_mediaControl);
}

void QvPlayerController::initGestureControl() {
    auto engine = player();
    auto self = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    std::weak_ptr<QvPlayerController> weak = self;
    m_gestures = PlayerGestureControl::create(PlayerGestureControl::Host::FullScreen);
    m_gestures->setPlayer(engine);
    m_gestures->setControl(m_mediaControl);
    // The engine's view may be null here, when there is no address. The surface is installed all
    // the same, so that a tap can still bring up the overlay.
    m_gestures->install(view(), engine ? engine->view() : nullptr, false, weak);
    m_gestures->gestureControlView()->addTarget(
        weak,
        [weak](ui::Control&) {
            if (auto s = weak.lock())
                s->hideOrShowControl();
        },
        ui::TouchUpInside);
    view()->addGestureRecognizer(ui::TapGestureRecognizer::create(
        [weak](ui::TapGestureRecognizer&) {
            if (auto s = weak.lock())
                s->palyOrPause();
        },
        2));
}

void QvPlayerController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    m_session->begin();
}

void QvPlayerController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    std::weak_ptr<QvPlayerController> weak = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    // Registered on appearing rather than on loading, so that a player loaded but not shown takes
    // no keys. viewDidDisappear removes it by the same owner.
    ui::Application::shared().addKeyHandler(shared_from_this(), [weak](const ui::KeyPress& key) {
        auto s = weak.lock();
        return s && s->m_keys->handle(key);
    });
    ui::Screen::mainScreen().requestFullScreen(this, true);
    showWaterMark();
    // Without an address there is nothing to play: say so, and let the learner leave.
    if (!player())
        showAlertWithMsg(foundation::tr("Video error"), -1);
}

void QvPlayerController::viewDidDisappear(bool animated) {
    ui::Application::shared().removeKeyHandler(this);
    ui::Screen::mainScreen().requestFullScreen(this, false);
    // A player closed before its media opened (or that failed to open) knows no position:
    // the one stored earlier stays.
    auto session = m_session;
    session->settlePosition();
    if (m_gestures)
        m_gestures->restoreBrightness();
    // Runs at most once: the exchange empties m_onClose before the call, so a second disappearance
    // reports nothing. It must come before end(), while the engine still knows its times. Closing
    // at 75.5 s of a 600 s lesson passes 75.5 and 600.
    if (auto engine = player(); engine && session->hasOpened() && m_onClose)
        std::exchange(m_onClose, nullptr)(engine->currentPlaybackTime(), engine->duration());
    ui::ViewController::viewDidDisappear(animated);
    session->end();
    if (m_waterMark)
        m_waterMark->release();
}

void QvPlayerController::sessionFailed() {
    showAlertWithMsg(foundation::tr("Video error"), -1);
}

void QvPlayerController::hideOrShowControl() {
    m_mediaControl->toggleControlPannel();
}

void QvPlayerController::palyOrPause() {
    m_session->togglePlayback();
}

void QvPlayerController::touchesBeganWithPoint(ui::Point point) {
    m_gestures->touchesBeganWithPoint(point);
}
void QvPlayerController::touchesMoveWithPoint(ui::Point point) {
    m_gestures->touchesMoveWithPoint(point);
}
void QvPlayerController::touchesEndWithPoint(ui::Point point) {
    m_gestures->touchesEndWithPoint(point);
}

void QvPlayerController::showWaterMark() {
    m_waterMark->show(view());
}

// The second argument is ignored, so the -1 from callers has no effect. The action passed to the
// alert dismisses the whole player, since nothing can be done here after a failure.
void QvPlayerController::showAlertWithMsg(const std::string& message, std::int32_t) {
    std::weak_ptr<QvPlayerController> weak = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    player_parts::showAlert(
        weak, [weak]() -> std::shared_ptr<ui::ViewController> { return weak.lock(); }, message,
        [weak] {
            if (auto s = weak.lock())
                s->dismissViewController(true);
        });
}

// Addresses that differ only after the "?" share one position: "a.mp4?t=1" and "a.mp4?t=2" give
// the same key.
std::string QvPlayerController::progressKey(const std::string& playUrl) {
    return PlayerSession::resumeKey(playUrl, PlayerSession::Kind::FullScreen);
}

// Needs the session, so it may be called only after the view has loaded; the same goes for
// saveProgress.
std::int64_t QvPlayerController::readProgress() const {
    return m_session->readPosition();
}

void QvPlayerController::saveProgress() {
    m_session->savePosition();
}
