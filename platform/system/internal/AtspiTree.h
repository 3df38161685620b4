#pragma once
// AtspiTree: the application's views as objects of the desktop's accessibility bus. It
// names each object it hands out by a path of its own ("/org/a11y/atspi/accessible/N",
// the application being ".../root"), answers the calls on those paths from the views as
// they are at the moment of the call (nothing is kept or built ahead), and, while an
// assistive technology listens, tells of changes as the protocol's events: the focus
// moving, names and values changing (a value at most once a second per object, so that a
// playing lesson's time does not flood a screen reader), children coming and going under
// objects a client has looked into, and messages to be spoken (toasts).
//
// Thread: main thread only, except that replies and signals go out through a GDBus
// connection (which may be used from any thread). Owned by the AccessibilityBridge.

#include "platform/ui/Accessible.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace ui {
class View;
}

namespace sys::internal {

class AtspiTree : public ui::AccessibilityObserver {
public:
    static constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

    // `connection` is held (a reference of its own) to send events through.
    AtspiTree(GDBusConnection* connection, std::string applicationName, std::string version);
    ~AtspiTree() override;
    AtspiTree(const AtspiTree&) = delete;
    AtspiTree& operator=(const AtspiTree&) = delete;

    // The registry's desktop, the application's parent.
    void setDesktop(std::string busName, std::string path);

    struct Answer {
        GVariant* reply = nullptr; // a tuple (floating), or null with `error` set
        std::string error;
    };
    // One call on the object at `path`. `member` is a method of `interface`, or for
    // "org.freedesktop.DBus.Properties" Get / GetAll / Set with their own parameters.
    Answer answer(const std::string& path, const std::string& interface, const std::string& member,
                  GVariant* parameters);

    // Whether events are sent (an assistive technology listens).
    void setListening(bool listening);

    // ui::AccessibilityObserver.
    void focusChanged(ui::View* view) override;
    void nameChanged(ui::View& view) override;
    void valueChanged(ui::View& view) override;
    void childrenChanged(ui::View& parent) override;
    void announce(const std::string& text, bool urgent) override;

private:
    struct Node; // an object: the application (no view), or a view
    Node nodeAt(const std::string& path);
    std::string pathOf(const ui::View* view);
    GVariant* referenceOf(const ui::View* view); // (so); null view: the application
    std::vector<ui::View*> childrenOf(const Node& node);
    ui::View* parentOf(const ui::View& view);
    GVariant* property(const Node& node, const std::string& interface, const std::string& name);
    Answer call(const Node& node, const std::string& interface, const std::string& method,
                GVariant* parameters);
    Answer setProperty(const Node& node, const std::string& interface, const std::string& name,
                       GVariant* value);
    // From the node's description, made once by the caller.
    GVariant* states(const Node& node, const ui::AccessibleDescription& d);
    GVariant* interfaces(const Node& node, const ui::AccessibleDescription& d);
    GVariant* cacheItems();
    // The object's path when a change of its name or value is to be told now (a reader
    // listens, it is an object in a window, and none was told in the last second).
    std::optional<std::string> pathIfDue(ui::View& view);
    void emit(const std::string& path, const char* interface, const char* member, const char* detail,
              int detail1, int detail2, GVariant* data);
    void flushChildren();

    GDBusConnection* m_connection;
    std::string m_name, m_version, m_uniqueName;
    int m_applicationId = 0; // the registry's number for us
    std::string m_desktopName, m_desktopPath = "/org/a11y/atspi/null";
    bool m_listening = false;

    std::uint64_t m_nextId = 1;
    std::unordered_map<const ui::View*, std::uint64_t> m_ids;
    std::unordered_map<std::uint64_t, std::weak_ptr<ui::View>> m_views;
    std::size_t m_sweepAt = 1024;
    // The children each object had when a client last asked for them (only those are told
    // of changes), and the objects whose children changed in this turn.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_seenChildren;
    std::set<std::uint64_t> m_childrenChanged;
    bool m_flushPosted = false;
    std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> m_lastValue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace sys::internal
