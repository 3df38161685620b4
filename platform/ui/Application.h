#pragma once
// Application: the one running application: its delegate, its windows, the interface
// orientation, background tasks and the lifecycle events the host reports (launch, going
// to the background, termination, background fetch, background transfer events).
//
// Interface orientation (the status bar's: 1 portrait, 2 upside down, 3 landscape right,
// 4 landscape left) follows the device where the top-most presented controller allows
// it, and otherwise turns to an orientation that controller supports; the screen's
// bounds and the windows follow it.
//
// Thread: main thread only. One per process.

#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/KeyPress.h"
#include "platform/ui/Window.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

class ApplicationDelegate;
class TextField;

class Application {
public:
    static Application& shared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { m_delegate = std::move(delegate); }

    // Windows, lowest level first (the order they are drawn in).
    std::vector<std::shared_ptr<Window>> windows() const;
    Window* keyWindow() const { return m_keyWindow; }
    void addWindow(const std::shared_ptr<Window>& window);
    void removeWindow(const Window* window);
    void makeKeyWindow(Window* window);

    int statusBarOrientation() const { return m_orientation; }
    // Whether the interface is landscape because it was turned (the screen swapped from
    // portrait), rather than because the window was made wide: a desktop window that is
    // wide is not a phone held sideways.
    bool isLandscapeByTurning() const {
        return m_landscapeByTurning && (m_orientation == 3 || m_orientation == 4);
    }
    void updateInterfaceOrientation();
    // The host's screen changed size (a resized window): wider than tall is landscape.
    void screenResized(Size size);

    // Lifecycle, from the host.
    bool launch(const foundation::Dictionary& options = {});
    void enterBackground();
    void terminate();
    void performBackgroundFetch(std::function<void(int)> completion = {});
    void handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completion);
    bool isTerminating() const { return m_terminating; }
    // Whether the learner is using the application now: its window has the keyboard's
    // focus (without a window, always).
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    // The desktop's own ways, as the host has them (a window host sets them; without a
    // window they do nothing): the window brought to the front, and the screen saver held
    // off or allowed.
    void setDesktopHandlers(std::function<void()> raise, std::function<void(bool)> keepScreenAwake);
    // Where the window's content starts on the screen, in pixels (the window host tells it;
    // without a window, the origin): screen readers place what they show by it.
    Point screenOrigin() const { return m_screenOrigin; }
    void setScreenOrigin(Point origin) { m_screenOrigin = origin; }
    void raise();
    void keepScreenAwake(bool awake);
    // The window's title as the desktop shows it (a window host sets how; without a window
    // it is only kept).
    void setTitleHandler(std::function<void(const std::string&)> handler) {
        m_titleHandler = std::move(handler);
    }
    void setWindowTitle(const std::string& title);
    const std::string& windowTitle() const { return m_windowTitle; }

    // Touches in screen coordinates go to the top-most window that takes them.
    void sendTouch(TouchPhase phase, Point point);
    // Keys go to the newest key handler that takes one (players take keys while they are
    // in front); false when none did. A handler lives as long as its owner, or until
    // removed.
    using KeyHandler = std::function<bool(const KeyPress& key)>;
    void addKeyHandler(const std::shared_ptr<const void>& owner, KeyHandler handler);
    void removeKeyHandler(const void* owner);
    // Keys go first to the text field that has the focus, then to the handlers.
    bool sendKey(const KeyPress& key);
    // Typed text (UTF-8, from the keyboard's layout and input method, or pasted) goes to
    // the text field that has the focus; answers whether one took it.
    bool sendText(const std::string& text);
    // What an input method is composing (empty: it ended; `cursor` in characters into it)
    // goes to the text field that has the focus; answers whether one took it.
    bool sendComposition(const std::string& text, int cursor);
    // Where the focused field's caret is on the window, told as it is drawn (none: no field
    // has the focus): the window host places the input method's candidates beside it.
    void setCaretObserver(std::function<void(std::optional<Rect>)> observer);
    void noteTextCaret(std::optional<Rect> caret);
    // The text field that takes typed text: the one clicked last. A touch that begins
    // anywhere else takes the focus away.
    void setTextFocus(const std::shared_ptr<TextField>& field);
    TextField* textFocus() const;
    // A turn of the mouse wheel over a point of the screen (dy > 0: away from the user)
    // goes to the view under it, then its superviews, until one takes it.
    bool sendWheel(Point point, double dy);
    // The mouse moved over a point of the screen with no button held (none: it left the
    // window, or a button was pressed): the view under it, then its superviews, until one
    // follows it; the one that followed it before, if another, hears the hover end.
    void sendHover(std::optional<Point> point);

    int beginBackgroundTask(std::function<void()> expiration);
    void endBackgroundTask(int identifier);
    std::size_t runningBackgroundTasks() const { return m_backgroundTasks.size(); }
    static constexpr double kBackgroundFetchIntervalMinimum = 0;
    void setMinimumBackgroundFetchInterval(double seconds) { m_fetchInterval = seconds; }
    double minimumBackgroundFetchInterval() const { return m_fetchInterval; }

    // Back to a fresh application: no delegate, no windows, portrait; for tests.
    void resetForTesting();

private:
    Application() = default;
    void setInterfaceOrientation(int orientation);
    // Visits the visible windows from the top, with `point` in each one's coordinates,
    // until `visit` answers true; answers whether one did.
    bool forEachWindowFromTop(Point point, const std::function<bool(Window&, Point)>& visit);

    std::shared_ptr<ApplicationDelegate> m_delegate;
    std::vector<std::shared_ptr<Window>> m_windows;
    Window* m_keyWindow = nullptr;
    Window* m_touchWindow = nullptr;
    std::weak_ptr<TextField> m_textFocus;
    std::function<void(std::optional<Rect>)> m_caretObserver;
    std::optional<Rect> m_caret; // as last told
    std::weak_ptr<View> m_hovered;
    int m_orientation = 1;
    bool m_landscapeByTurning = true;
    bool m_terminating = false;
    bool m_active = true;
    std::function<void()> m_raise;
    std::function<void(const std::string&)> m_titleHandler;
    std::string m_windowTitle;
    Point m_screenOrigin;
    std::function<void(bool)> m_keepScreenAwake;
    double m_fetchInterval = -1;
    int m_nextTask = 1;
    std::map<int, std::function<void()>> m_backgroundTasks;
    struct KeyHandlerEntry {
        const void* owner;
        std::weak_ptr<const void> alive;
        KeyHandler handler;
    };
    std::vector<KeyHandlerEntry> m_keyHandlers; // oldest first
};

} // namespace ui
