#pragma once
// viewController: the controller that owns a view, found by walking the responder chain
// from the view's next responder; none for a view outside any controller's tree.
// pinToSafeArea: constrains a child to its container's height and to the width of the
// container's safe area (its whole width before system version 11).
//
// Thread: main thread only.

namespace ui {
class View;
class ViewController;
} // namespace ui

namespace util {

ui::ViewController* viewController(const ui::View& view);
void pinToSafeArea(ui::View& child, ui::View& container);

} // namespace util
