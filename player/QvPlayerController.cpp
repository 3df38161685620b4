#include "player/QvPlayerController.h"

#include <utility>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "player/PlayTools.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerLog.h"
#include "player/QvControlView.h"
#include "player/ZYLButton.h"

#include <cmath>

using foundation::LogLevel;
using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;

std::shared_ptr<QvPlayerController> QvPlayerController::create() {
    return std::shared_ptr<QvPlayerController>(new QvPlayerController());
}

QvPlayerController::~QvPlayerController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void QvPlayerController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::black());
    view()->setUserInteractionEnabled(true);
    media::PlaybackEngine::setLogReport(false);
    media::PlaybackEngine::setLogLevel(8);
    initPlayer();
    initMediaControl();
    initGestureControl();
}

void QvPlayerController::pinToSafeArea(ui::View& child) {
    auto root = view();
    if (ui::Device::currentDevice().systemMajorVersion() >= 11) {
        child.makeConstraints([&](ui::ConstraintMaker& make) {
            make.left().equalTo(root->safeAreaAnchor(ui::Attribute::Left));
            make.right().equalTo(root->safeAreaAnchor(ui::Attribute::Right));
            make.top().equalTo(0);
            make.bottom().equalTo(0);
        });
    } else {
        child.makeConstraints([](ui::ConstraintMaker& make) { make.edges().equalTo(0); });
    }
}

void QvPlayerController::initPlayer() {
    media::PlaybackEngine::checkIfFFmpegVersionMatch(true);
    auto options = media::PlaybackOptions::defaultOptions();
    if (!m_player.load())
        m_player.store(media::PlaybackEngine::create(m_playUrl, options));
    auto root = view();
    if (auto engine = m_player.load()) {
        engine->setScalingMode(1);
        engine->view()->setBackgroundColor(ui::Color::black());
        engine->setShouldAutoplay(true);
        root->addSubview(engine->view());
        pinToSafeArea(*engine->view());
    }

    m_waterLabel = ui::Label::create({-100, -100, 100, 60});
    m_waterLabel->setTextColor(ui::Color::lightGray());
    m_waterLabel->setFont(ui::Font::systemFont(14));
    root->addSubview(m_waterLabel);

    m_indicator = ui::ActivityIndicatorView::create(ui::Device::currentDevice().systemMajorVersion() >= 13
                                                        ? ui::ActivityIndicatorView::kStyleLarge
                                                        : ui::ActivityIndicatorView::kStyleWhiteLarge);
    root->addSubview(m_indicator);
    m_indicator->makeConstraints([](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{25, 25});
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
    });
    m_indicator->startAnimating();
}

void QvPlayerController::initMediaControl() {
    auto engine = m_player.load();
    m_mediaControl = QvControlView::initControlWithTitle(title(), 0, engine, false, false);
    view()->addSubview(m_mediaControl);
    pinToSafeArea(*m_mediaControl);
    m_mediaControl->hideControlPannel();
    m_mediaControl->setDelegatePlayer(engine);
}

void QvPlayerController::initGestureControl() {
    auto engine = m_player.load();
    auto self = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    std::weak_ptr<QvPlayerController> weak = self;
    m_gestures = PlayerGestureControl::create(PlayerGestureControl::Host::FullScreen);
    m_gestures->setPlayer(engine);
    m_gestures->setControl(m_mediaControl);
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
    installMovieNotificationObservers();
    if (auto engine = m_player.load())
        engine->prepareToPlay();
}

void QvPlayerController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    showWaterMark();
    // Without an address there is nothing to play: say so, and let the learner leave.
    if (!m_player.load())
        showAlertWithMsg("视频错误", -1);
}

void QvPlayerController::viewDidDisappear(bool animated) {
    // A player closed before its media opened (or that failed to open) knows no position:
    // the one stored earlier stays.
    if (m_prepared)
        saveProgress();
    if (m_gestures)
        m_gestures->restoreBrightness();
    if (auto engine = m_player.load(); engine && m_prepared && m_onClose)
        std::exchange(m_onClose, nullptr)(engine->currentPlaybackTime(), engine->duration());
    ui::ViewController::viewDidDisappear(animated);
    if (auto engine = m_player.load())
        engine->shutdown();
    removeMovieNotificationObservers();
}

void QvPlayerController::installMovieNotificationObservers() {
    auto engine = m_player.load();
    if (!engine || m_observing)
        return;
    m_observing = true;
    auto self = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    std::weak_ptr<QvPlayerController> weak = self;
    auto& center = NotificationCenter::defaultCenter();
    const foundation::Value sender(engine);
    using Handler = void (QvPlayerController::*)(const Notification&);
    const std::pair<const char*, Handler> observations[] = {
        {media::kPlaybackLoadStateDidChangeNotification, &QvPlayerController::loadStateDidChange},
        {media::kPlaybackDidFinishNotification, &QvPlayerController::moviePlayBackDidFinish},
        {media::kPlaybackIsPreparedToPlayDidChangeNotification, &QvPlayerController::mediaIsPreparedToPlayDidChange},
        {media::kPlaybackStateDidChangeNotification, &QvPlayerController::moviePlayBackStateDidChange},
    };
    for (auto [name, handler] : observations)
        center.addObserver(self, name, sender, [weak, handler](const Notification& n) {
            if (auto s = weak.lock())
                ((*s).*handler)(n);
        });
}

void QvPlayerController::removeMovieNotificationObservers() {
    m_observing = false;
    auto& center = NotificationCenter::defaultCenter();
    for (const char* name : {media::kPlaybackLoadStateDidChangeNotification, media::kPlaybackDidFinishNotification,
                             media::kPlaybackIsPreparedToPlayDidChangeNotification,
                             media::kPlaybackStateDidChangeNotification})
        center.removeObserver(this, name);
}

void QvPlayerController::mediaIsPreparedToPlayDidChange(const Notification&) {
    foundation::log(LogLevel::Debug, "mediaIsPreparedToPlayDidChange");
    m_prepared = true;
    m_indicator->stopAnimating();
    if (auto engine = m_player.load())
        engine->setCurrentPlaybackTime(m_startAt ? *m_startAt : static_cast<double>(readProgress()));
}

void QvPlayerController::moviePlayBackDidFinish(const Notification& notification) {
    m_indicator->stopAnimating();
    const int reason = player_log::finishReason(notification);
    switch (reason) {
    case media::FinishReasonPlaybackEnded:
    case media::FinishReasonUserExited:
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

void QvPlayerController::loadStateDidChange(const Notification&) {
    if (auto engine = m_player.load())
        foundation::log(LogLevel::Debug, player_log::loadStateLine(engine->loadState()));
}

void QvPlayerController::moviePlayBackStateDidChange(const Notification&) {
    if (auto engine = m_player.load())
        foundation::log(LogLevel::Debug, player_log::playbackStateLine(engine->playbackState()));
}

void QvPlayerController::hideOrShowControl() {
    foundation::log(LogLevel::Debug, "hideOrShowControl");
    if (m_mediaControl->isHidden())
        m_mediaControl->showControlPannel();
    else
        m_mediaControl->hideControlPannel();
}

void QvPlayerController::palyOrPause() {
    auto engine = m_player.load();
    if (!engine)
        return;
    if (engine->isPlaying())
        engine->pause();
    else
        engine->play();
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
    if (m_waterType == 0 || !m_waterString || *m_waterString == "undefined")
        return;
    const ui::Size text = ui::TextLayout::measure(*m_waterString, ui::Font::systemFont(14), 0, 1);
    const ui::Rect bounds = view()->bounds();
    m_waterLabel->setText(*m_waterString);
    m_waterLabel->setNumberOfLines(1);
    m_waterLabel->sizeToFit();
    PlayTools::initWaterMark(m_waterType, bounds.width(), bounds.height(), text.width, text.height,
                             &PlayTools::labelCallback, m_waterLabel);
}

void QvPlayerController::showAlertWithMsg(const std::string& message, std::int32_t) {
    std::weak_ptr<QvPlayerController> weak = std::static_pointer_cast<QvPlayerController>(shared_from_this());
    foundation::DispatchQueue::main()->async([weak, message] {
        auto self = weak.lock();
        if (!self)
            return;
        auto alert = ui::AlertController::create("提示", message, ui::AlertControllerStyle::Alert);
        alert->addAction({"确定", ui::AlertActionStyle::Cancel, [weak](const ui::AlertAction&) {
                              if (auto s = weak.lock())
                                  s->dismissViewController(true);
                          }});
        self->presentViewController(alert, true);
    });
}

std::string QvPlayerController::progressKey(const std::string& playUrl) {
    return playUrl.substr(0, playUrl.find('?'));
}

std::int64_t QvPlayerController::readProgress() const {
    return foundation::UserDefaults::standardUserDefaults().integerForKey(progressKey(m_playUrl));
}

void QvPlayerController::saveProgress() {
    const std::string key = progressKey(m_playUrl);
    auto engine = m_player.load();
    if (key.empty() || !engine)
        return;
    foundation::UserDefaults::standardUserDefaults().setInteger(
        static_cast<std::int64_t>(std::trunc(engine->currentPlaybackTime())), key);
}
