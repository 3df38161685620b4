#pragma once
// viewController: the controller that owns a view, found by walking the responder chain
// from the view's next responder; none for a view outside any controller's tree.
//
// Thread: main thread only.

namespace ui {
class View;
class ViewController;
} // namespace ui

namespace util {

ui::ViewController* viewController(const ui::View& view);

} // namespace util
