/*
 * Shows one video with a title, a close button and a play/pause button, and ties the playback
 * engine to the life of the screen. The engine is created when the view loads, prepared when the
 * screen is about to appear and shut down once it has disappeared. Creation may yield no engine;
 * each later use tests for that, so the title and buttons still work without a picture.
 */
#include "modules/DemoPlayerController.h"
#include "platform/foundation/Language.h"

#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// The constructor is private, so this is the way in. It gives the shared ownership that
// shared_from_this() in viewDidLoad needs, and sets the title before viewDidLoad copies it into
// the label.
std::shared_ptr<DemoPlayerController> DemoPlayerController::create(std::string address) {
    auto controller = std::shared_ptr<DemoPlayerController>(new DemoPlayerController(std::move(address)));
    controller->setTitle(foundation::tr("Sample lesson"));
    return controller;
}

void DemoPlayerController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(ui::Color::black());
    m_player = media::PlaybackEngine::create(m_address, media::PlaybackOptions::defaultOptions());
    if (m_player) {
        m_player->setScalingMode(1);
        m_player->setShouldAutoplay(true);
        auto picture = m_player->view();
        picture->setBackgroundColor(ui::Color::black());
        // Added before the title and the buttons, since it fills the whole view and they have to
        // lie over it.
        root->addSubview(picture);
        picture->makeConstraints([](ui::ConstraintMaker& make) { make.edges().equalTo(0); });
    }

    auto title = ui::Label::create();
    title->setText(this->title());
    title->setTextColor(ui::Color::white());
    title->setFont(ui::Font::boldSystemFont(16));
    title->setTextAlignment(ui::TextAlignment::Center);
    root->addSubview(title);
    title->makeConstraints([](ui::ConstraintMaker& make) {
        make.top().offset(12);
        make.centerX().equalTo(0);
        make.height().equalTo(32);
        make.width().equalTo(260);
    });

    // The buttons hang in this controller's own view, so a strong pointer in their handlers would
    // form a cycle and keep the controller alive.
    std::weak_ptr<DemoPlayerController> weak =
        std::static_pointer_cast<DemoPlayerController>(shared_from_this());
    auto close = ui::Button::create();
    close->setTitle(foundation::tr("Close"));
    close->setTitleColor(ui::Color::white());
    close->setTitleFont(ui::Font::systemFont(15));
    close->setBackgroundColor(ui::Color::white().withAlpha(0.2));
    close->setCornerRadius(6);
    close->addTarget(
        weak,
        [weak](ui::Control&) {
            if (auto self = weak.lock())
                self->dismissViewController(true);
        },
        ui::TouchUpInside);
    root->addSubview(close);
    close->makeConstraints([](ui::ConstraintMaker& make) {
        // Same top and height as the title, so both span 12 to 44 and read as one row.
        make.top().offset(12);
        make.left().offset(12);
        make.size().equalTo(ui::Size{96, 32});
    });

    auto playPause = ui::Button::create();
    playPause->setTitle(foundation::tr("Play/pause"));
    playPause->setTitleColor(ui::Color::white());
    playPause->setTitleFont(ui::Font::systemFont(15));
    playPause->setBackgroundColor(ui::Color::white().withAlpha(0.2));
    playPause->setCornerRadius(6);
    playPause->addTarget(
        weak,
        [weak](ui::Control&) {
            auto self = weak.lock();
            if (!self || !self->m_player)
                return;
            // The engine is asked at each tap, so there is no separate flag to keep in step when
            // playback starts by itself.
            self->m_player->isPlaying() ? self->m_player->pause() : self->m_player->play();
        },
        ui::TouchUpInside);
    root->addSubview(playPause);
    playPause->makeConstraints([](ui::ConstraintMaker& make) {
        make.bottom().offset(-16);
        make.centerX().equalTo(0);
        make.size().equalTo(ui::Size{180, 36});
    });
}

void DemoPlayerController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (m_player)
        m_player->prepareToPlay();
}

void DemoPlayerController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    if (m_player)
        m_player->shutdown();
}
