#pragma once
// PlayerParts: what both players lay out around their session the same way: the loading
// spinner, the error alert, and the learner's choices on the control overlay (the
// caption tracks, the switches under the speeds), whose picks go back to the session.
//
// Thread: main thread only.

#include <functional>
#include <memory>
#include <string>

namespace ui {
class ActivityIndicatorView;
class View;
class ViewController;
} // namespace ui
class PlayerSession;
class QvControlView;
class SubtitleView;

namespace player_parts {

// A spinning spinner, centred in `host` (added to it).
std::shared_ptr<ui::ActivityIndicatorView> addSpinner(ui::View& host);

// The error alert ("提示", `message`, "确定") over the controller `presenter` finds when
// the main queue gets to it, while `owner` is still there; `accepted` runs on its button.
void showAlert(std::weak_ptr<const void> owner,
               std::function<std::shared_ptr<ui::ViewController>()> presenter, const std::string& message,
               std::function<void()> accepted);

// The captions keep clear of `overlay`'s bar: they look again as it shows and hides.
void followOverlay(SubtitleView& captions, const std::shared_ptr<QvControlView>& overlay);

// Puts what `session` offers (Choices) on `overlay`; the learner's picks there go back to
// the session (held weakly).
void offerChoices(const std::shared_ptr<PlayerSession>& session, QvControlView& overlay);

} // namespace player_parts
