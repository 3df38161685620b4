/*
 * Holds the application's windows and shared input state, and routes events to them. Touches,
 * wheel and hover go through the windows from the top down, while keys pass from the focused text
 * field to the key focus and then to the registered handlers. Screen size, device orientation and
 * interface orientation are kept in step from both sides: a turn may resize the screen, and a
 * resize may turn the device. Life-cycle events are handed to the delegate, and the desktop is
 * reached through handlers that may be unset.
 */
#include "platform/ui/Application.h"

#include "platform/ui/KeyFocus.h"
#include "platform/ui/TextField.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

#include <algorithm>

namespace ui {

Application& Application::shared() {
    static Application application;
    return application;
}

// Returns a copy ordered from bottom to top. The sort is stable, so among windows of the same
// level the one added later is in front.
std::vector<std::shared_ptr<Window>> Application::windows() const {
    auto sorted = m_windows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return sorted;
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
    // Adding a window again keeps its place in the list but still fits it to the screen.
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.push_back(window);
    window->setFrame(Screen::mainScreen().bounds());
    markScreenDirty();
}

void Application::removeWindow(const Window* window) {
    // These are plain pointers, so they are cleared before the erase below, which may destroy the
    // window.
    if (m_keyWindow == window)
        m_keyWindow = nullptr;
    if (m_touchWindow == window)
        m_touchWindow = nullptr;
    std::erase_if(m_windows, [&](const auto& w) { return w.get() == window; });
    markScreenDirty();
}

void Application::makeKeyWindow(Window* window) {
    m_keyWindow = window;
}

// Follows the device where the top controller allows it, and otherwise keeps the current
// orientation if the mask still permits it. Bit n of the mask stands for orientation n.
void Application::updateInterfaceOrientation() {
    ViewController* top = m_keyWindow ? m_keyWindow->topMostController() : nullptr;
    unsigned mask = top ? top->supportedInterfaceOrientations() : MaskAllButUpsideDown;
    bool autorotate = top ? top->shouldAutorotate() : true;
    int device = Device::currentDevice().orientation();
    int next = m_orientation;
    if (autorotate && device >= 1 && device <= 4 && (mask & (1u << device)))
        next = device;
    // The current orientation may itself be forbidden, also when autorotation is off. With
    // orientation 1 and a mask of 24, which holds bits 3 and 4, the loop picks 3. If the mask
    // holds none of the four, the orientation stays.
    if (!(mask & (1u << next))) {
        for (int candidate : {1, 3, 4, 2}) {
            if (mask & (1u << candidate)) {
                next = candidate;
                break;
            }
        }
    }
    setInterfaceOrientation(next);
}

void Application::setInterfaceOrientation(int orientation) {
    m_orientation = orientation;
    Screen& screen = Screen::mainScreen();
    Rect b = screen.bounds();
    bool landscape = orientation == 3 || orientation == 4;
    // The sides are swapped only if the screen's shape disagrees with the orientation: 320 by 480
    // becomes 480 by 320 for orientation 3. A square screen has nothing to swap.
    if ((b.width() > b.height()) != landscape && b.width() != b.height()) {
        screen.setSize({b.height(), b.width()});
        m_landscapeByTurning = true;
    }
    Rect now = screen.bounds();
    for (auto& w : m_windows)
        w->setFrame(now);
}

void Application::screenResized(Size size) {
    // The window answering a turn the application made is not the user reshaping it.
    if (size != Screen::mainScreen().bounds().size)
        m_landscapeByTurning = false;
    Screen::mainScreen().setSize(size);
    bool landscape = size.width > size.height;
    bool wasLandscape = m_orientation == 3 || m_orientation == 4;
    // A screen the user made wide is a device held sideways, and the other way round.
    Device& device = Device::currentDevice();
    bool deviceLandscape = device.orientation() == 3 || device.orientation() == 4;
    // A device already held sideways keeps its side, 3 or 4, and a square screen says nothing
    // about how it is held.
    if (landscape != deviceLandscape && size.width != size.height)
        device.setOrientationQuietly(landscape ? 3 : 1);
    // Runs after the device was corrected, so a wide screen takes over the side the device now
    // reports. An 800 by 600 screen with the device at 1 sets the device to 3, and then the
    // interface to 3.
    if (landscape != wasLandscape)
        m_orientation = landscape ? device.orientation() : 1;
    for (auto& w : m_windows)
        w->setFrame(Screen::mainScreen().bounds());
}

bool Application::launch(const foundation::Dictionary& options) {
    foundation::RunLoop::assertOnMainThread("Application::launch");
    // Without a delegate there is nobody to refuse, so the launch counts as done.
    if (!m_delegate)
        return true;
    return m_delegate->didFinishLaunching(*this, options);
}

void Application::enterBackground() {
    if (m_delegate)
        m_delegate->didEnterBackground(*this);
}

void Application::terminate() {
    if (m_terminating)
        return;
    // Set before the delegate is called, so a second terminate() from within willTerminate returns
    // at once.
    m_terminating = true;
    if (m_delegate)
        m_delegate->willTerminate(*this);
}

void Application::performBackgroundFetch(std::function<void(int)> completion) {
    // An empty completion is replaced, so that the code below and the delegate can call it without
    // a check.
    if (!completion)
        completion = [](int) {};
    if (m_delegate)
        m_delegate->performFetch(*this, std::move(completion));
    else
        completion(1);
}

void Application::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                      std::function<void()> completion) {
    if (m_delegate)
        m_delegate->handleEventsForBackgroundURLSession(*this, identifier, std::move(completion));
}

// The window that accepts the start of a touch gets the rest of it, wherever the finger moves,
// until it ends or is cancelled.
void Application::sendTouch(TouchPhase phase, Point point) {
    if (phase == TouchPhase::Began)
        KeyFocus::shared().clear(); // the ring is for the keyboard
    if (phase != TouchPhase::Began) {
        if (m_touchWindow)
            m_touchWindow->handleTouch(phase, m_touchWindow->convertPoint(point, m_touchWindow));
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled)
            m_touchWindow = nullptr;
        return;
    }
    // A touch outside the focused field ends its editing before any window handles the touch. A
    // field without a window loses the focus too.
    if (auto field = m_textFocus.lock()) {
        Window* w = field->window();
        const Point local =
            w ? w->convertPoint({point.x - w->frame().x(), point.y - w->frame().y()}, field.get()) : Point{};
        if (!w || !field->pointInside(local))
            setTextFocus(nullptr);
    }
    forEachWindowFromTop(point, [&](Window& w, Point local) {
        if (!w.handleTouch(TouchPhase::Began, local))
            return false;
        m_touchWindow = &w;
        return true;
    });
}

// Visits the shown windows under their own coordinates, top-most first, until a visit returns
// true. The point is not tested against the frame; that is left to the visitor. The sorted copy
// holds the windows, so a visitor may remove one while the loop runs.
bool Application::forEachWindowFromTop(Point point, const std::function<bool(Window&, Point)>& visit) {
    auto ordered = windows();
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        Window& w = **it;
        if (!w.isVisible() || w.isHidden())
            continue;
        // Input lands on what is laid out now, also where nothing was drawn yet.
        w.layoutIfNeeded();
        if (visit(w, {point.x - w.frame().x(), point.y - w.frame().y()}))
            return true;
    }
    return false;
}

// An owner has one handler: adding again replaces the old one and makes it the newest, which is
// asked first. The owner is held weakly, so registering does not keep it alive; the plain pointer
// serves for comparing.
void Application::addKeyHandler(const std::shared_ptr<const void>& owner, KeyHandler handler) {
    foundation::RunLoop::assertOnMainThread("Application::addKeyHandler");
    removeKeyHandler(owner.get());
    m_keyHandlers.push_back({owner.get(), owner, std::move(handler)});
}

void Application::removeKeyHandler(const void* owner) {
    std::erase_if(m_keyHandlers, [owner](const KeyHandlerEntry& e) { return e.owner == owner; });
}

// The result tells the caller whether a field on screen took the text.
bool Application::sendText(const std::string& text) {
    foundation::RunLoop::assertOnMainThread("Application::sendText");
    TextField* field = textFocus();
    if (!field)
        return false;
    field->insertText(text);
    return true;
}

bool Application::sendComposition(const std::string& text, int cursor) {
    foundation::RunLoop::assertOnMainThread("Application::sendComposition");
    TextField* field = textFocus();
    if (!field)
        return false;
    field->setComposition(text, cursor);
    return true;
}

void Application::setCaretObserver(std::function<void(std::optional<Rect>)> observer) {
    m_caretObserver = std::move(observer);
    // Forgetting the last caret lets the next reported position reach the new observer even if it
    // has not moved.
    m_caret.reset();
}

void Application::noteTextCaret(std::optional<Rect> caret) {
    if (caret == m_caret)
        return;
    m_caret = caret;
    if (m_caretObserver)
        m_caretObserver(caret);
}

// The focus has already moved when the old field drops its composition. Passing null also
// withdraws the caret, while a new field is left to report its own.
void Application::setTextFocus(const std::shared_ptr<TextField>& field) {
    auto before = m_textFocus.lock();
    m_textFocus = field;
    if (before && before != field) {
        before->setComposition("", 0); // what was being composed there is dropped
        before->setNeedsDisplay();
    }
    if (!field)
        noteTextCaret(std::nullopt);
}

TextField* Application::textFocus() const {
    auto field = m_textFocus.lock();
    // A field no longer on screen types nothing.
    if (!field || !field->window())
        return nullptr;
    return field.get();
}

// Asks the focused field, then the key focus, then the handlers from newest to oldest, and stops
// at the first that takes the key.
bool Application::sendKey(const KeyPress& key) {
    foundation::RunLoop::assertOnMainThread("Application::sendKey");
    if (TextField* field = textFocus(); field && field->handleKey(key))
        return true;
    if (KeyFocus::shared().handleKey(key))
        return true;
    std::erase_if(m_keyHandlers, [](const KeyHandlerEntry& e) { return e.alive.expired(); });
    // A handler may add or remove handlers: the newest ones are asked from a copy.
    const auto handlers = m_keyHandlers;
    // The owner is checked again here, since a handler called earlier in the loop may have
    // released it.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if (!it->alive.expired() && it->handler(key))
            return true;
    return false;
}

bool Application::sendWheel(Point point, double dy) {
    bool taken = false;
    // The top-most window under the point that has a view there has the wheel.
    forEachWindowFromTop(point, [&](Window& w, Point local) {
        View* view = w.hitTest(local);
        // The wheel climbs from the view that was hit through its superviews until one takes it.
        // The visit ends at this window even if none does, so a window behind it does not scroll.
        for (View* v = view; v && !taken; v = v->superview())
            taken = v->scrollWheel(dy);
        return view != nullptr;
    });
    return taken;
}

// The nearest view up from the point that accepts the hover becomes the follower. No point, or no
// taker, leaves the follower empty, which ends the hover of the one before.
void Application::sendHover(std::optional<Point> point) {
    foundation::RunLoop::assertOnMainThread("Application::sendHover");
    std::shared_ptr<View> follower;
    if (point)
        forEachWindowFromTop(*point, [&](Window& w, Point local) {
            View* view = w.hitTest(local);
            for (View* v = view; v && !follower; v = v->superview())
                if (v->hoverMoved(w.convertPoint(local, v)))
                    follower = v->sharedSelf();
            return view != nullptr;
        });
    auto before = m_hovered.lock();
    if (before && before != follower)
        before->hoverEnded();
    // Kept weakly, so a view that goes away while hovered is not held and gets no call.
    m_hovered = follower;
}

// Identifiers count upwards, so ending an old task cannot remove a newer one, and ending one twice
// does nothing.
int Application::beginBackgroundTask(std::function<void()> expiration) {
    int id = m_nextTask++;
    m_backgroundTasks.emplace(id, std::move(expiration));
    return id;
}

void Application::endBackgroundTask(int identifier) {
    m_backgroundTasks.erase(identifier);
}

// Puts windows, focus, orientation and tasks back to a fresh start. Key handlers, desktop handlers
// and the window title are not reset here, and task numbers go on counting.
void Application::resetForTesting() {
    m_delegate.reset();
    m_windows.clear();
    m_keyWindow = nullptr;
    m_touchWindow = nullptr;
    m_textFocus.reset();
    KeyFocus::shared().clear();
    m_caretObserver = nullptr;
    m_caret.reset();
    m_hovered.reset();
    m_orientation = 1;
    m_landscapeByTurning = true;
    m_terminating = false;
    m_fetchInterval = -1;
    m_backgroundTasks.clear();
}

void Application::setDesktopHandlers(std::function<void()> raise, std::function<void(bool)> keepScreenAwake) {
    m_raise = std::move(raise);
    m_keepScreenAwake = std::move(keepScreenAwake);
}

void Application::setWindowTitle(const std::string& title) {
    // The handler hears real changes only; setting the same title again is dropped.
    if (title == m_windowTitle)
        return;
    m_windowTitle = title;
    if (m_titleHandler)
        m_titleHandler(title);
}

void Application::raise() {
    if (m_raise)
        m_raise();
}

void Application::keepScreenAwake(bool awake) {
    if (m_keepScreenAwake)
        m_keepScreenAwake(awake);
}

} // namespace ui
