/*
 * Builds the pieces that surround a PlayerSession: the spinner, the error alert, and the wiring
 * between captions, control overlay and session. Callbacks left with the overlay hold their
 * targets weakly, so a player can be torn down while its overlay still has them. offerChoices()
 * copies the session's state to the overlay and sends each pick back through
 * PlayerSession::choose().
 */
#include "player/PlayerParts.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"
#include "player/PlayerSession.h"
#include "player/QvControlView.h"
#include "player/SubtitleView.h"

namespace player_parts {

std::shared_ptr<ui::ActivityIndicatorView> addSpinner(ui::View& host) {
    foundation::RunLoop::assertOnMainThread("player_parts::addSpinner");
    // The large style is asked for only from system version 13 on; older systems get the white
    // large one.
    auto spinner = ui::ActivityIndicatorView::create(ui::Device::currentDevice().systemMajorVersion() >= 13
                                                         ? ui::ActivityIndicatorView::kStyleLarge
                                                         : ui::ActivityIndicatorView::kStyleWhiteLarge);
    spinner->startAnimating();
    host.addSubview(spinner);
    spinner->makeConstraints([](ui::ConstraintMaker& make) {
        make.size().equalTo(ui::Size{25, 25});
        make.centerX().equalTo(0);
        make.centerY().equalTo(0);
    });
    return spinner;
}

// Returns before the alert exists: the work is queued even when the caller is on the main thread.
// The presenter is asked only then, so it finds the controller in front at that moment. When the
// owner is gone or no controller is found, `accepted` does not run.
void showAlert(std::weak_ptr<const void> owner,
               std::function<std::shared_ptr<ui::ViewController>()> presenter, const std::string& message,
               std::function<void()> accepted) {
    foundation::DispatchQueue::main()->async([owner = std::move(owner), presenter = std::move(presenter),
                                              message, accepted = std::move(accepted)] {
        // Only a test that the owner is alive; the lock is dropped at once and does not hold it
        // through the rest.
        if (!owner.lock())
            return;
        auto over = presenter();
        if (!over) {
            foundation::log(foundation::LogLevel::Warn, "player: no controller to show \"", message, "\"");
            return;
        }
        auto alert =
            ui::AlertController::create(foundation::tr("Notice"), message, ui::AlertControllerStyle::Alert);
        alert->addAction(
            {foundation::tr("OK"), ui::AlertActionStyle::Cancel, [accepted](const ui::AlertAction&) {
                 if (accepted)
                     accepted();
             }});
        over->presentViewController(alert, true);
    });
}

void followOverlay(SubtitleView& captions, const std::shared_ptr<QvControlView>& overlay) {
    captions.followOverlay(overlay);
    // sharedSelf() has to be cast back to the caption view's own type before a weak pointer to it
    // can be kept. A strong one would let the overlay's callback keep the captions alive.
    overlay->setOnShownChanged(
        [weak = std::weak_ptr<SubtitleView>(std::static_pointer_cast<SubtitleView>(captions.sharedSelf()))] {
            if (auto s = weak.lock())
                s->refreshInset();
        });
}

void offerChoices(const std::shared_ptr<PlayerSession>& session, QvControlView& overlay) {
    foundation::RunLoop::assertOnMainThread("player_parts::offerChoices");
    using Choice = PlayerSession::Choice;
    std::weak_ptr<PlayerSession> weak = session;
    // Shared by the four callbacks below; a pick made after the session has gone does nothing.
    auto pick = [weak](Choice choice) {
        if (auto s = weak.lock())
            s->choose(choice);
    };
    // One snapshot serves the whole setup, so the track list and the chosen index belong together.
    const PlayerSession::Choices choices = session->choices();
    overlay.setCaptionChoices(choices.captionTracks, choices.captionChosen,
                              [pick](int index) { pick({.kind = Choice::Kind::Captions, .track = index}); });
    overlay.setSwitch(QvControlView::Switch::SkipSilence, choices.skipSilenceOffered, choices.skipsSilence,
                      [pick](bool on) { pick({.kind = Choice::Kind::SkipSilence, .on = on}); });
    overlay.setSwitch(QvControlView::Switch::AudioOnly, choices.audioOnlyOffered, choices.audioOnly,
                      [pick](bool on) { pick({.kind = Choice::Kind::AudioOnly, .on = on}); });
    overlay.setOnSpeedChosen([pick](float rate) { pick({.kind = Choice::Kind::Speed, .rate = rate}); });
}

} // namespace player_parts
