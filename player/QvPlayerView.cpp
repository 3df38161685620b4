#include "player/QvPlayerView.h"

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
#include "platform/ui/ViewController.h"
#include "player/PlayTools.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerLog.h"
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

std::shared_ptr<QvPlayerView> QvPlayerView::initPalyWithPlayUrl(const std::string& playUrl,
                                                                const std::string& playTitle,
                                                                std::int64_t waterType,
                                                                const std::optional<std::string>& waterString,
                                                                bool isAudio, std::int64_t waterFontSize,
                                                                const std::optional<ui::Color>& waterFontColor,
                                                                bool canShot) {
    RunLoop::assertOnMainThread("QvPlayerView");
    std::shared_ptr<QvPlayerView> view(new QvPlayerView());
    view->setBackgroundColor(ui::Color::black());
    view->setClipsToBounds(true);
    view->m_playUrl = playUrl;
    view->m_playTitle = playTitle;
    view->m_waterType = waterType;
    view->m_waterString = waterString;
    view->m_waterFontSize = waterFontSize;
    view->m_waterFontColor = waterFontColor;
    view->m_canShot = canShot;
    const int orientation = ui::Application::shared().statusBarOrientation();
    view->m_isFullScreen = orientation == 3 || orientation == 4;
    view->m_isAudio = isAudio;
    std::weak_ptr<QvPlayerView> weak = view;
    NotificationCenter::defaultCenter().addObserver(view, ui::kDeviceOrientationDidChangeNotification, {},
                                                    [weak](const Notification& n) {
                                                        if (auto s = weak.lock())
                                                            s->deviceOrientationDidChange(n);
                                                    });
    view->initPlayer();
    view->initMediaControl();
    view->initGestureControl();
    return view;
}

QvPlayerView::~QvPlayerView() {
    auto engine = m_player.load();
    char line[48];
    std::snprintf(line, sizeof line, "dealloc%f", engine ? engine->playbackRate() : 0.0f);
    foundation::log(LogLevel::Debug, line);
    if (m_prepared && !m_stopped && engine)
        saveOrClearProgress(engine->currentPlaybackTime(), engine->duration());
    if (m_gestures)
        m_gestures->restoreBrightness();
    NotificationCenter::defaultCenter().removeObserver(this);
}

const std::shared_ptr<ZYLButton>& QvPlayerView::gestureControlView() const {
    return m_gestures->gestureControlView();
}

void QvPlayerView::pinToSafeArea(ui::View& child) {
    auto self = sharedSelf();
    if (ui::Device::currentDevice().systemMajorVersion() >= 11) {
        child.makeConstraints([&](ui::ConstraintMaker& make) {
            make.left().equalTo(self->safeAreaAnchor(ui::Attribute::Left));
            make.right().equalTo(self->safeAreaAnchor(ui::Attribute::Right));
            make.top().equalTo(0);
            make.bottom().equalTo(0);
        });
    } else {
        child.makeConstraints([](ui::ConstraintMaker& make) { make.edges().equalTo(0); });
    }
}

void QvPlayerView::initPlayer() {
    media::PlaybackEngine::setLogReport(false);
    media::PlaybackEngine::setLogLevel(8);
    media::PlaybackEngine::checkIfFFmpegVersionMatch(true);
    auto options = media::PlaybackOptions::defaultOptions();
    options.setPlayerOptionIntValue(1, "enable-accurate-seek");
    m_player.store(media::PlaybackEngine::create(m_playUrl, options));
    if (auto engine = m_player.load()) {
        auto picture = engine->view();
        picture->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        picture->setFrame(bounds());
        engine->setScalingMode(1);
        engine->setShouldAutoplay(true);
        insertSubview(picture, 0);
        pinToSafeArea(*picture);
    }

    m_waterLabel = ui::Label::create({-100, -100, 150, 60});
    m_waterLabel->setTextColor(m_waterFontColor.value_or(ui::Color::lightGray()));
    m_waterLabel->setFont(ui::Font::systemFont(m_waterFontSize != 0 ? static_cast<double>(m_waterFontSize) : 14));
    addSubview(m_waterLabel);

    m_audioPicture = ui::ImageView::create(imageViewLocalGif());
    addSubview(m_audioPicture);
    m_audioPicture->setHidden(!m_isAudio);
    m_audioPicture->makeConstraints([](ui::ConstraintMaker& make) {
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
        make.size().equalTo(ui::Size{120, 120});
    });
}

std::shared_ptr<ui::Image> QvPlayerView::imageViewLocalGif() {
    const std::string path = ui::Image::resourceDirectory() + "/audio.gif";
    auto image = media::animatedImageWithGIFFile(path);
    if (!image)
        foundation::log(LogLevel::Warn, "no audio picture at ", path);
    return image;
}

void QvPlayerView::initMediaControl() {
    auto engine = m_player.load();
    m_mediaControl = QvControlView::initControlWithTitle(m_playTitle, 0, engine, true, m_canShot);
    addSubview(m_mediaControl);
    pinToSafeArea(*m_mediaControl);
    m_mediaControl->showControlPannel();
    m_mediaControl->setDelegatePlayer(engine);
    m_mediaControl->setControlViewDelegate(std::static_pointer_cast<QvPlayerView>(sharedSelf()));
}

void QvPlayerView::initGestureControl() {
    auto engine = m_player.load();
    auto self = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    std::weak_ptr<QvPlayerView> weak = self;
    m_gestures = PlayerGestureControl::create(PlayerGestureControl::Host::Embedded);
    m_gestures->setPlayer(engine);
    m_gestures->setControl(m_mediaControl);
    m_gestures->setBrightnessPanelAllowed([weak] {
        auto s = weak.lock();
        return s && s->m_isFullScreen;
    });
    m_gestures->install(self, engine ? engine->view() : nullptr, m_canShot, weak);
    m_gestures->gestureControlView()->addTarget(
        weak,
        [weak](ui::Control&) {
            if (auto s = weak.lock())
                s->hideOrShowControl();
        },
        ui::TouchUpInside);

    m_indicator = ui::ActivityIndicatorView::create(ui::Device::currentDevice().systemMajorVersion() >= 13
                                                        ? ui::ActivityIndicatorView::kStyleLarge
                                                        : ui::ActivityIndicatorView::kStyleWhiteLarge);
    addSubview(m_indicator);
    m_indicator->makeConstraints([](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{25, 25});
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
    });
    m_indicator->startAnimating();

    addGestureRecognizer(ui::TapGestureRecognizer::create(
        [weak](ui::TapGestureRecognizer&) {
            if (auto s = weak.lock())
                s->palyOrPause();
        },
        2));
}

void QvPlayerView::start() {
    RunLoop::assertOnMainThread("QvPlayerView::start");
    installMovieNotificationObservers();
    if (auto engine = m_player.load())
        engine->prepareToPlay();
    else
        showAlertWithMsg("视频错误", -1); // nothing can play without an address
    showWaterMark();
}

void QvPlayerView::stop() {
    RunLoop::assertOnMainThread("QvPlayerView::stop");
    auto engine = m_player.load();
    // Settle the resume entry while the engine still knows where it is: once shut down it
    // reads 0, which would wipe the entry.
    if (engine && m_prepared && !m_stopped)
        saveOrClearProgress(engine->currentPlaybackTime(), engine->duration());
    m_stopped = true;
    if (m_gestures)
        m_gestures->restoreBrightness();
    if (engine)
        engine->shutdown();
    removeMovieNotificationObservers();
}

void QvPlayerView::saveOrClearProgress(double position, double duration) {
    if (position < duration - kKeepEndSeconds)
        saveProgress();
    else
        clearProgress();
}

void QvPlayerView::installMovieNotificationObservers() {
    auto engine = m_player.load();
    if (!engine)
        return;
    auto self = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    std::weak_ptr<QvPlayerView> weak = self;
    const foundation::Value sender(engine);
    using Handler = void (QvPlayerView::*)(const Notification&);
    const std::pair<const char*, Handler> observations[] = {
        {media::kPlaybackLoadStateDidChangeNotification, &QvPlayerView::loadStateDidChange},
        {media::kPlaybackDidFinishNotification, &QvPlayerView::moviePlayBackDidFinish},
        {media::kPlaybackIsPreparedToPlayDidChangeNotification, &QvPlayerView::mediaIsPreparedToPlayDidChange},
        {media::kPlaybackStateDidChangeNotification, &QvPlayerView::moviePlayBackStateDidChange},
    };
    for (auto [name, handler] : observations)
        NotificationCenter::defaultCenter().addObserver(self, name, sender, [weak, handler](const Notification& n) {
            if (auto s = weak.lock())
                ((*s).*handler)(n);
        });
}

void QvPlayerView::removeMovieNotificationObservers() {
    for (const char* name : {media::kPlaybackLoadStateDidChangeNotification, media::kPlaybackDidFinishNotification,
                             media::kPlaybackIsPreparedToPlayDidChangeNotification,
                             media::kPlaybackStateDidChangeNotification})
        NotificationCenter::defaultCenter().removeObserver(this, name);
}

void QvPlayerView::mediaIsPreparedToPlayDidChange(const Notification&) {
    foundation::log(LogLevel::Debug, "mediaIsPreparedToPlayDidChange");
    m_prepared = true;
    m_indicator->stopAnimating();
    if (auto engine = m_player.load())
        engine->setCurrentPlaybackTime(m_startAt ? *m_startAt : static_cast<double>(readProgress()));
}

void QvPlayerView::moviePlayBackDidFinish(const Notification& notification) {
    m_indicator->stopAnimating();
    const int reason = player_log::finishReason(notification);
    switch (reason) {
    case media::FinishReasonPlaybackEnded:
        clearProgress();
        if (auto delegate = delegatePlayerView())
            delegate->onPlayBackEvent(player_event::kEnded, "");
        foundation::log(LogLevel::Debug, player_log::finishReasonName(reason));
        break;
    case media::FinishReasonPlaybackError:
        foundation::log(LogLevel::Warn, "playbackPlayBackDidFinish: playback error for ", m_playUrl);
        showAlertWithMsg("视频错误", -1);
        break;
    default:
        foundation::log(LogLevel::Debug, player_log::finishReasonName(reason));
        break;
    }
}

void QvPlayerView::loadStateDidChange(const Notification&) {
    if (auto engine = m_player.load())
        foundation::log(LogLevel::Debug, player_log::loadStateLine(engine->loadState()));
}

void QvPlayerView::moviePlayBackStateDidChange(const Notification&) {
    if (auto engine = m_player.load())
        foundation::log(LogLevel::Debug, player_log::playbackStateLine(engine->playbackState()));
}

void QvPlayerView::palyOrPause() {
    auto engine = m_player.load();
    if (!engine)
        return;
    if (engine->isPlaying())
        engine->pause();
    else
        engine->play();
}

void QvPlayerView::hideOrShowControl() {
    foundation::log(LogLevel::Debug, "hideOrShowControl");
    if (m_mediaControl->isHidden())
        m_mediaControl->showControlPannel();
    else
        m_mediaControl->hideControlPannel();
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

void QvPlayerView::sendEvent(std::int32_t type) {
    if (auto delegate = delegatePlayerView())
        delegate->onPlayBackEvent(type, "");
}

void QvPlayerView::scheduleWaterMark() {
    std::weak_ptr<QvPlayerView> weak = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    RunLoop::main().performAfter(sharedSelf(), "showWaterMark", foundation::seconds(kWaterMarkRefreshDelay),
                                 [weak] {
                                     if (auto s = weak.lock())
                                         s->showWaterMark();
                                 });
}

void QvPlayerView::onChangeScreen(bool) {
    m_isFullScreen = !m_isFullScreen;
    sendEvent(m_isFullScreen ? player_event::kFullScreenOn : player_event::kFullScreenOff);
    scheduleWaterMark();
}

void QvPlayerView::deviceOrientationDidChange(const Notification&) {
    const int orientation = ui::Application::shared().statusBarOrientation();
    auto& back = m_mediaControl->back();
    back->setHidden(!m_isFullScreen);
    switch (orientation) {
    case 1:
        sendEvent(player_event::kFullScreenOff);
        back->setHidden(true);
        m_isFullScreen = false;
        break;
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
    m_mediaControl->headerView()->setHidden(back->isHidden());
    scheduleWaterMark();
}

void QvPlayerView::showWaterMark() {
    RunLoop::main().cancelPreviousPerformRequests(this, "showWaterMark");
    if (m_waterType == 0 || !m_waterString || *m_waterString == "undefined")
        return;
    const double width = 150;
    const double height = HWToolBox::getHeightByWidth(
        100, *m_waterString, ui::Font::systemFont(m_waterFontSize != 0 ? static_cast<double>(m_waterFontSize) : 14));
    const ui::Rect area = bounds();
    m_waterLabel->setText(*m_waterString);
    m_waterLabel->setNumberOfLines(0);
    m_waterLabel->sizeToFit();
    PlayTools::initWaterMark(static_cast<int>(m_waterType), area.width(), area.height(), width, height,
                             &PlayTools::labelCallback, m_waterLabel);
}

void QvPlayerView::showAlertWithMsg(const std::string& message, std::int32_t) {
    std::weak_ptr<QvPlayerView> weak = std::static_pointer_cast<QvPlayerView>(sharedSelf());
    foundation::DispatchQueue::main()->async([weak, message] {
        auto self = weak.lock();
        if (!self)
            return;
        ui::ViewController* owner = util::viewController(*self);
        if (!owner) {
            foundation::log(LogLevel::Warn, "player view: no controller to show \"", message, "\"");
            return;
        }
        auto alert = ui::AlertController::create("提示", message, ui::AlertControllerStyle::Alert);
        alert->addAction({"确定", ui::AlertActionStyle::Cancel, [weak](const ui::AlertAction&) {
                              auto s = weak.lock();
                              auto engine = s ? s->player() : nullptr;
                              if (!engine)
                                  return;
                              // Where the learner was is settled while the engine still
                              // knows it: once stopped it reads 0 of 0, which would wipe it.
                              if (s->m_prepared && !s->m_stopped)
                                  s->saveOrClearProgress(engine->currentPlaybackTime(), engine->duration());
                              s->m_stopped = true;
                              engine->stop();
                          }});
        owner->presentViewController(alert, true);
    });
}

std::string QvPlayerView::progressKey(const std::string& playUrl) {
    const std::string path = playUrl.substr(0, playUrl.find('?'));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t QvPlayerView::readProgress() const {
    return foundation::UserDefaults::standardUserDefaults().integerForKey(progressKey(m_playUrl));
}

void QvPlayerView::saveProgress() {
    auto engine = m_player.load();
    if (!engine)
        return;
    foundation::UserDefaults::standardUserDefaults().setInteger(
        static_cast<std::int64_t>(std::trunc(engine->currentPlaybackTime())), progressKey(m_playUrl));
}

void QvPlayerView::clearProgress() {
    if (m_player.load())
        foundation::UserDefaults::standardUserDefaults().setInteger(0, progressKey(m_playUrl));
}
