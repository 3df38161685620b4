/*
 * Serves the application's views to the desktop's accessibility clients over D-Bus and signals
 * what changes in them. A request enters at answer(), which resolves the object path to a Node and
 * goes on to the property code or to call(); replies are built from a description of the view
 * taken at that moment. Paths end in numbers that pathOf() hands out when a view is first
 * mentioned, and the tables behind them hold views weakly. In the other direction the tree is the
 * ui's observer while listening, and its callbacks emit signals, with child changes gathered and
 * sent later as a difference. The application's parent comes from setDesktop().
 */
#include "platform/system/internal/AtspiTree.h"

#include "platform/foundation/RunLoop.h"
#include "platform/system/internal/AtspiSchema.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyFocus.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace sys::internal {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kCache = "org.a11y.atspi.Cache";
// Property access arrives as ordinary method calls on this interface; answer() unpacks them and
// hands the real interface name to property() or setProperty().
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
// A decimal number follows. pathOf() writes this form, nodeAt() parses it and flushChildren()
// builds it directly, so the three must change together.
constexpr const char* kPathPrefix = "/org/a11y/atspi/accessible/";
// Paired with our own bus name, this path is the answer for "no such object", which lets a lookup
// that finds nothing still reply with a well-formed reference.
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// The protocol's state numbers (AT-SPI's AtspiStateType).
enum State : unsigned {
    // These are bit positions, not masks: states() spreads them over two 32-bit words, so 41 lands
    // in the second word.
    Active = 1,
    Checked = 4,
    Editable = 7,
    Enabled = 8,
    Focusable = 11,
    Focused = 12,
    Modal = 16,
    Selectable = 22,
    Sensitive = 24,
    Showing = 25,
    SingleLine = 26,
    Visible = 30,
    Checkable = 41,
};

// How the protocol names roles, for GetRoleName.
const char* roleName(ui::AccessibleRole role) {
    using R = ui::AccessibleRole;
    switch (role) {
    case R::Alert:
        return "alert";
    case R::CheckBox:
        return "check box";
    case R::Dialog:
        return "dialog";
    case R::Frame:
        return "frame";
    case R::Image:
        return "image";
    case R::Label:
        return "label";
    case R::List:
        return "list";
    case R::ListItem:
        return "list item";
    case R::PageTab:
        return "page tab";
    case R::Panel:
        return "panel";
    case R::ProgressBar:
        return "progress bar";
    case R::PushButton:
        return "push button";
    case R::ScrollPane:
        return "scroll pane";
    case R::Slider:
        return "slider";
    case R::ToggleButton:
        return "toggle button";
    case R::Application:
        return "application";
    case R::Entry:
        return "entry";
    case R::Heading:
        return "heading";
    case R::Link:
        return "link";
    case R::Grouping:
        return "grouping";
    case R::Notification:
        return "notification";
    case R::Video:
        return "video";
    // There is no default label, so a compiler that warns about unhandled enumerators will point
    // here when a role is added. None shares the fallback below the switch.
    case R::None:
        break;
    }
    return "unknown";
}

// Offsets in the protocol count characters, while std::string counts bytes: "añb" is 4 bytes but 3
// characters. Lengths and offsets sent to clients have to go through here.
long characterCount(const std::string& text) {
    return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

// Characters [from, to) of `text` (to < 0: to its end), clamped to it.
std::string characters(const std::string& text, long from, long to) {
    const long count = characterCount(text);
    from = std::clamp(from, 0L, count);
    // The end is clamped against the already clamped start, so a reversed range gives an empty
    // string instead of a negative length: (2, 1) on "añb" becomes [2, 2).
    to = to < 0 ? count : std::clamp(to, from, count);
    // Offsets become byte pointers by walking the UTF-8, so a character is not split. For "añb"
    // and [1, 2) the pointers are at bytes 1 and 3, which is the two-byte "ñ".
    const char* start = g_utf8_offset_to_pointer(text.c_str(), from);
    const char* end = g_utf8_offset_to_pointer(text.c_str(), to);
    return std::string(start, end);
}

// An empty array has no element to take its type from, so the type is spelled out. The result is a
// floating reference, which the enclosing g_variant_new takes over through its "@" format.
GVariant* emptyAttributes() {
    return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0);
}

struct PixelBox {
    int x = 0, y = 0, width = 0, height = 0;
    // The right and bottom edges are outside: x = 10 with width 5 covers 10 to 14. Neighbours that
    // share an edge therefore don't both claim a point, and a box of zero width or height contains
    // nothing.
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// Where the view is, in pixels, on the screen (coordinate type 0) or the window (1).
PixelBox boxOf(const ui::View& view, unsigned coordinates) {
    const ui::Rect r = view.convertRect(view.bounds(), nullptr);
    const double scale = ui::Screen::mainScreen().scale();
    // The screen origin is added below without scaling, so it has to be in pixels already, unlike
    // the view's rectangle.
    const ui::Point origin = coordinates == 0 ? ui::Application::shared().screenOrigin() : ui::Point{};
    // Position and size are rounded separately. With origin 100, x 10.4 and scale 2 the left edge
    // is 120.8, sent as 121; a width of 50.3 becomes 100.6, sent as 101.
    return {static_cast<int>(std::lround(origin.x + r.x() * scale)),
            static_cast<int>(std::lround(origin.y + r.y() * scale)),
            static_cast<int>(std::lround(r.width() * scale)),
            static_cast<int>(std::lround(r.height() * scale))};
}

} // namespace

// What a path resolved to: the application, a live view, or neither, which is gone(). The strong
// pointer keeps the view alive for as long as the request that resolved it is being answered.
struct AtspiTree::Node {
    bool application = false;
    std::shared_ptr<ui::View> view; // null for the application, or when the view is gone
    std::uint64_t id = 0;
    bool gone() const { return !application && !view; }
};

// Takes its own reference on the connection, given back in the destructor. The connection must be
// one to a message bus: GLib gives a null unique name for a peer-to-peer one, and a std::string
// cannot be built from null. The unique name goes into the references sent to clients.
AtspiTree::AtspiTree(GDBusConnection* connection, std::string applicationName, std::string version)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_name(std::move(applicationName))
    , m_version(std::move(version))
    , m_uniqueName(g_dbus_connection_get_unique_name(connection)) {}

AtspiTree::~AtspiTree() {
    // Another observer may have been installed since, and that one must stay; clearing is needed
    // only while the ui would still call into this object.
    if (ui::accessibilityObserver() == this)
        ui::setAccessibilityObserver(nullptr);
    *m_alive = false;
    g_object_unref(m_connection);
}

// Names the object reported as the application's parent, both in the "Parent" property and in the
// cache's first item. Until it is called, those replies carry whatever the two fields started
// with.
void AtspiTree::setDesktop(std::string busName, std::string path) {
    m_desktopName = std::move(busName);
    m_desktopPath = std::move(path);
}

void AtspiTree::setListening(bool listening) {
    foundation::RunLoop::assertOnMainThread("AtspiTree::setListening");
    m_listening = listening;
    // With no observer installed the ui has nobody to call here. The callbacks test m_listening as
    // well, so the flag and the registration are changed together.
    ui::setAccessibilityObserver(listening ? this : nullptr);
}

// Three outcomes: the root path gives the application, a known number whose view is alive gives
// that view, and the rest gives a Node that is gone(). The caller has to test gone() before using
// the view.
AtspiTree::Node AtspiTree::nodeAt(const std::string& path) {
    Node node;
    // The root is compared first, so its path does not reach the number parsing below.
    if (path == kRootPath) {
        node.application = true;
        return node;
    }
    const std::string prefix = kPathPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0)
        return node;
    node.id = std::strtoull(path.c_str() + prefix.size(), nullptr, 10);
    auto found = m_views.find(node.id);
    // The weak pointer is locked here, so a view destroyed since its path was handed out comes
    // back null and the client is told that the object is gone.
    if (found != m_views.end())
        node.view = found->second.lock();
    return node;
}

// Gives the path of a view and, as a side effect, registers it: afterwards m_ids holds its number.
// Code that reads m_ids[view] relies on this having run before. Null stands for the application.
std::string AtspiTree::pathOf(const ui::View* view) {
    if (!view)
        return kRootPath;
    auto found = m_ids.find(view);
    if (found != m_ids.end()) {
        auto held = m_views.find(found->second);
        // m_ids is keyed by address, and a new view can be allocated where a destroyed one was.
        // The number counts only if its weak pointer still leads to this very view; otherwise a
        // fresh number is given, so a client holding the old path does not silently reach a
        // different object.
        if (held != m_views.end() && held->second.lock().get() == view)
            return kPathPrefix + std::to_string(found->second);
    }
    // A view seen for the first time (or a new view where a gone one was).
    if (m_views.size() >= m_sweepAt) {
        // Order matters: dead views leave m_views first, because the second loop drops an address
        // when its number is no longer found there.
        for (auto it = m_views.begin(); it != m_views.end();)
            it = it->second.expired() ? m_views.erase(it) : std::next(it);
        for (auto it = m_ids.begin(); it != m_ids.end();)
            it = m_views.count(it->second) ? std::next(it) : m_ids.erase(it);
        // The next sweep waits until the table has doubled, which keeps the cost per new view
        // small. If 1800 entries survive, the next sweep comes at 3600; if 400 survive, at 1024.
        m_sweepAt = std::max<std::size_t>(1024, m_views.size() * 2);
    }
    // Numbers count up and are not reused, so a path stays tied to the view it was made for.
    const std::uint64_t id = m_nextId++;
    m_ids[view] = id;
    m_views[id] = const_cast<ui::View*>(view)->sharedSelf();
    return kPathPrefix + std::to_string(id);
}

// An object on the bus is a pair of bus name and path. The variant returned is floating: the
// container it is put into takes it over, and a caller that keeps it must sink it, as cacheItems()
// does.
GVariant* AtspiTree::referenceOf(const ui::View* view) {
    return g_variant_new("(so)", m_uniqueName.c_str(), pathOf(view).c_str());
}

// The application's children are its visible windows; below a window the ui's accessibility rules
// decide what counts as a child. The pointers are raw, so they are for immediate use and not for
// keeping.
std::vector<ui::View*> AtspiTree::childrenOf(const Node& node) {
    if (node.application) {
        std::vector<ui::View*> windows;
        for (const auto& window : ui::Application::shared().windows())
            if (window->isVisible() && !window->isHidden())
                windows.push_back(window.get());
        return windows;
    }
    return node.view ? ui::Accessibility::childrenOf(*node.view) : std::vector<ui::View*>{};
}

// The upward counterpart of childrenOf(). Null means the application, which pathOf() turns into
// the root path; windows get it directly, and a view with no accessible ancestor is placed under
// its window.
ui::View* AtspiTree::parentOf(const ui::View& view) {
    if (dynamic_cast<const ui::Window*>(&view))
        return nullptr;
    if (ui::View* parent = ui::Accessibility::parentOf(view))
        return parent;
    return view.window();
}

GVariant* AtspiTree::states(const Node& node, const ui::AccessibleDescription& d) {
    guint32 words[2] = {0, 0};
    // State 11 sets bit 11 of the first word; state 41 sets bit 41 % 32 = 9 of the second.
    auto set = [&words](unsigned state) { words[state / 32] |= 1u << (state % 32); };
    if (node.view) {
        set(Visible);
        if (d.showing)
            set(Showing);
        if (d.enabled) {
            set(Enabled);
            set(Sensitive);
        }
        if (d.focusable)
            set(Focusable);
        if (d.focused)
            set(Focused);
        if (d.modal)
            set(Modal);
        // Editable text is reported as single-line too, which matches the text methods in call()
        // treating the whole text as one line.
        if (d.editable) {
            set(Editable);
            set(SingleLine);
        }
        // Checkable is set even when the box is off; that is how a client tells an unchecked box
        // from an object that has no check at all.
        if (d.role == ui::AccessibleRole::ToggleButton || d.role == ui::AccessibleRole::CheckBox) {
            set(Checkable);
            if (d.checked)
                set(Checked);
        }
        // Active needs both: a window can be the key window of an application that is itself in
        // the background.
        if (auto* window = dynamic_cast<ui::Window*>(node.view.get());
            window && window->isKeyWindow() && ui::Application::shared().isActive())
            set(Active);
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("au"));
    g_variant_builder_add(&builder, "u", words[0]);
    g_variant_builder_add(&builder, "u", words[1]);
    return g_variant_builder_end(&builder);
}

// Tells a client which interfaces are worth calling on this object. The optional ones follow the
// description: Action needs activatable, Value a value and Text a text, the same fields the
// replies are built from.
GVariant* AtspiTree::interfaces(const Node& node, const ui::AccessibleDescription& d) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&builder, "s", kAccessible);
    if (node.application) {
        g_variant_builder_add(&builder, "s", kApplication);
    } else if (node.view) {
        g_variant_builder_add(&builder, "s", kComponent);
        if (d.activatable)
            g_variant_builder_add(&builder, "s", kAction);
        if (d.value)
            g_variant_builder_add(&builder, "s", kValue);
        if (d.text)
            g_variant_builder_add(&builder, "s", kText);
    }
    return g_variant_builder_end(&builder);
}

// Gives a floating value, or null when the property is unknown here. Get turns null into an error,
// while GetAll leaves the property out. The node must not be gone, since "Parent" uses the view of
// whatever is not the application.
GVariant* AtspiTree::property(const Node& node, const std::string& interface, const std::string& name) {
    const ui::AccessibleDescription d =
        node.view ? ui::Accessibility::describe(*node.view) : ui::AccessibleDescription{};
    if (interface == kAccessible) {
        if (name == "Name") {
            std::string shown = node.application ? m_name : d.name;
            // A window without a title is announced by the application's name. cacheItems()
            // applies the same rule, and the two must agree or a client would see two names for
            // one window.
            if (shown.empty() && d.role == ui::AccessibleRole::Frame)
                shown = m_name;
            return g_variant_new_string(shown.c_str());
        }
        if (name == "Description")
            return g_variant_new_string(d.description.c_str());
        if (name == "Parent") {
            if (node.application)
                return g_variant_new("(so)", m_desktopName.c_str(), m_desktopPath.c_str());
            return referenceOf(parentOf(*node.view));
        }
        if (name == "ChildCount")
            return g_variant_new_int32(static_cast<gint32>(childrenOf(node).size()));
        if (name == "Locale" || name == "AccessibleId")
            return g_variant_new_string("");
    } else if (interface == kAction && name == "NActions") {
        return g_variant_new_int32(d.activatable ? 1 : 0);
    } else if (interface == kValue) {
        // An object without a value answers with the defaults of AccessibleValue instead of an
        // error.
        const ui::AccessibleValue v = d.value.value_or(ui::AccessibleValue{});
        if (name == "MinimumValue")
            return g_variant_new_double(v.minimum);
        if (name == "MaximumValue")
            return g_variant_new_double(v.maximum);
        if (name == "MinimumIncrement")
            return g_variant_new_double(v.step);
        if (name == "CurrentValue")
            return g_variant_new_double(v.current);
        if (name == "Text")
            return g_variant_new_string(v.text.c_str());
    } else if (interface == kText) {
        if (name == "CharacterCount")
            return g_variant_new_int32(static_cast<gint32>(characterCount(d.text.value_or(""))));
        if (name == "CaretOffset")
            return g_variant_new_int32(d.caret);
    } else if (interface == kApplication) {
        if (name == "ToolkitName")
            return g_variant_new_string("qvplayer");
        if (name == "Version" || name == "AtspiVersion")
            return g_variant_new_string(name == "Version" ? m_version.c_str() : "2.1");
        // The number last stored by setProperty(); this code keeps it for clients and does not use
        // it itself.
        if (name == "Id")
            return g_variant_new_int32(m_applicationId);
    }
    return nullptr;
}

// Exactly one half of the Answer is filled: an empty tuple on success, or a null reply with the
// error text. The variant's type is tested before it is read, because GLib's typed getters require
// a matching type.
AtspiTree::Answer AtspiTree::setProperty(const Node& node, const std::string& interface,
                                         const std::string& name, GVariant* value) {
    if (interface == kApplication && name == "Id" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        m_applicationId = g_variant_get_int32(value);
        return {g_variant_new("()"), {}};
    }
    if (interface == kValue && name == "CurrentValue" && node.view &&
        g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        if (ui::Accessibility::setValue(*node.view, g_variant_get_double(value)))
            return {g_variant_new("()"), {}};
        return {nullptr, "this object's value cannot be set"};
    }
    return {nullptr, "the property " + interface + "." + name + " cannot be set"};
}

AtspiTree::Answer AtspiTree::answer(const std::string& path, const std::string& interface,
                                    const std::string& member, GVariant* parameters) {
    foundation::RunLoop::assertOnMainThread("AtspiTree::answer");
    // The cache is about the whole tree, so the path is not looked up; the call is answered as if
    // made on the application.
    if (interface == kCache)
        return call(Node{true, nullptr, 0}, interface, member, parameters);
    const Node node = nodeAt(path);
    if (node.gone())
        return {nullptr, "the object is gone"};
    if (interface != kProperties)
        return call(node, interface, member, parameters);
    if (member == "Get") {
        const char *owner = nullptr, *name = nullptr;
        // "&s" borrows the strings from the parameters, so they are not freed and are valid only
        // while the parameters are.
        g_variant_get(parameters, "(&s&s)", &owner, &name);
        if (GVariant* value = property(node, owner, name))
            return {g_variant_new("(v)", value), {}};
        return {nullptr, std::string("no property ") + owner + "." + name};
    }
    if (member == "GetAll") {
        const char* owner = nullptr;
        g_variant_get(parameters, "(&s)", &owner);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // The schema supplies the names to try, so a property is included only if it is listed
        // there and property() has a value for it. An interface that is not ours gives an empty
        // dictionary.
        if (GDBusInterfaceInfo* info = AtspiSchema::interface(owner); info && info->properties)
            for (GDBusPropertyInfo** p = info->properties; *p; ++p)
                if (GVariant* value = property(node, owner, (*p)->name))
                    g_variant_builder_add(&builder, "{sv}", (*p)->name, value);
        return {g_variant_new("(a{sv})", &builder), {}};
    }
    if (member == "Set") {
        const char *owner = nullptr, *name = nullptr;
        GVariant* value = nullptr;
        // Unlike the borrowed strings, "v" hands out a new reference to the inner value, which is
        // released once setProperty() is done with it.
        g_variant_get(parameters, "(&s&sv)", &owner, &name, &value);
        Answer answer = setProperty(node, owner, name, value);
        g_variant_unref(value);
        return answer;
    }
    return {nullptr, "unknown member " + member};
}

// Runs one method and gives its reply or an error. Methods that make sense for the application
// come first; after the check for a null view, the rest may use the view freely. Parameters are
// read with fixed formats and rely on GDBus having checked the call against the schema.
AtspiTree::Answer AtspiTree::call(const Node& node, const std::string& interface, const std::string& method,
                                  GVariant* parameters) {
    ui::View* view = node.view.get();
    if (interface == kAccessible) {
        if (method == "GetChildren" || method == "GetChildAtIndex") {
            const std::vector<ui::View*> children = childrenOf(node);
            if (method == "GetChildAtIndex") {
                gint32 index = 0;
                g_variant_get(parameters, "(i)", &index);
                // The sign is tested before the cast, since a negative index would turn into a
                // huge unsigned one.
                if (index < 0 || static_cast<std::size_t>(index) >= children.size())
                    return {g_variant_new("((so))", m_uniqueName.c_str(), kNullPath), {}};
                return {g_variant_new("(@(so))", referenceOf(children[static_cast<std::size_t>(index)])), {}};
            }
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(so)"));
            // Remembers what this client was told. The entry also switches on child signals for
            // the object: childrenChanged() ignores objects without one, and flushChildren()
            // compares against this list.
            std::vector<std::uint64_t>& seen = m_seenChildren[node.id];
            seen.clear();
            for (ui::View* child : children) {
                // referenceOf() must come before the m_ids lookup on the next line, because it is
                // what gives a new child its number.
                g_variant_builder_add_value(&builder, referenceOf(child));
                seen.push_back(m_ids[child]);
            }
            return {g_variant_new("(a(so))", &builder), {}};
        }
        if (method == "GetIndexInParent") {
            if (node.application)
                return {g_variant_new("(i)", -1), {}};
            // The index is found by listing the parent's children again, with a null parent
            // meaning the application. A view that its parent does not list, such as a hidden
            // window, gets -1.
            ui::View* parent = parentOf(*view);
            Node around;
            around.application = parent == nullptr;
            around.view = parent ? parent->sharedSelf() : nullptr;
            const auto siblings = childrenOf(around);
            const auto at = std::find(siblings.begin(), siblings.end(), view);
            return {
                g_variant_new("(i)", at == siblings.end() ? -1 : static_cast<gint32>(at - siblings.begin())),
                {}};
        }
        if (method == "GetRelationSet")
            return {
                g_variant_new("(@a(ua(so)))", g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0)),
                {}};
        const ui::AccessibleDescription described =
            view ? ui::Accessibility::describe(*view) : ui::AccessibleDescription{};
        const ui::AccessibleRole role = node.application ? ui::AccessibleRole::Application : described.role;
        // The enumerator's value goes out unmapped, so AccessibleRole must keep the protocol's own
        // role numbers; renumbering it would change what clients are told.
        if (method == "GetRole")
            return {g_variant_new("(u)", static_cast<guint32>(role)), {}};
        if (method == "GetRoleName" || method == "GetLocalizedRoleName")
            return {g_variant_new("(s)", roleName(role)), {}};
        if (method == "GetState")
            return {g_variant_new("(@au)", states(node, described)), {}};
        if (method == "GetAttributes") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
            g_variant_builder_add(&builder, "{ss}", "toolkit", "qvplayer");
            if (view)
                g_variant_builder_add(&builder, "{ss}", "class", view->className().c_str());
            return {g_variant_new("(a{ss})", &builder), {}};
        }
        if (method == "GetApplication")
            return {g_variant_new("(@(so))", referenceOf(nullptr)), {}};
        if (method == "GetInterfaces")
            return {g_variant_new("(@as)", interfaces(node, described)), {}};
    }
    if (interface == kApplication) {
        if (method == "GetLocale" || method == "GetApplicationBusAddress")
            return {g_variant_new("(s)", ""), {}};
    }
    if (interface == kCache && method == "GetItems")
        return {g_variant_new("(@a((so)(so)(so)iiassusau))", cacheItems()), {}};
    // answer() has already turned away objects that are gone, so a null view here can only be the
    // application.
    if (!view)
        return {nullptr, "the application has no " + interface};

    const ui::AccessibleDescription d = ui::Accessibility::describe(*view);
    if (interface == kComponent) {
        guint32 coordinates = 0;
        gint32 x = 0, y = 0;
        if (method == "GetExtents" || method == "GetPosition") {
            g_variant_get(parameters, "(u)", &coordinates);
            const PixelBox box = boxOf(*view, coordinates);
            if (method == "GetPosition")
                return {g_variant_new("(ii)", box.x, box.y), {}};
            return {g_variant_new("((iiii))", box.x, box.y, box.width, box.height), {}};
        }
        if (method == "GetSize") {
            // The size is the same in either coordinate system; 1 just avoids asking for the
            // screen origin.
            const PixelBox box = boxOf(*view, 1);
            return {g_variant_new("(ii)", box.width, box.height), {}};
        }
        if (method == "Contains" || method == "GetAccessibleAtPoint") {
            g_variant_get(parameters, "(iiu)", &x, &y, &coordinates);
            if (method == "Contains")
                return {g_variant_new("(b)", boxOf(*view, coordinates).contains(x, y)), {}};
            // The deepest object under the point, the last drawn first.
            ui::View* at = nullptr;
            // Goes down one level per turn. Searching from the back finds the topmost of
            // overlapping siblings, and from then on only that child's own children are searched.
            // The loop ends where no child contains the point or there are none, leaving the last
            // hit in `at`.
            for (std::vector<ui::View*> level = ui::Accessibility::childrenOf(*view); !level.empty();) {
                auto hit = std::find_if(level.rbegin(), level.rend(), [&](ui::View* child) {
                    return boxOf(*child, coordinates).contains(x, y);
                });
                if (hit == level.rend())
                    break;
                at = *hit;
                level = ui::Accessibility::childrenOf(*at);
            }
            if (!at)
                return {g_variant_new("((so))", m_uniqueName.c_str(), kNullPath), {}};
            return {g_variant_new("(@(so))", referenceOf(at)), {}};
        }
        // In the protocol's layer numbers 7 is a window and 3 an ordinary widget.
        if (method == "GetLayer")
            return {g_variant_new("(u)", d.role == ui::AccessibleRole::Frame ? 7u : 3u), {}};
        if (method == "GetMDIZOrder")
            return {g_variant_new("(n)", 0), {}};
        if (method == "GetAlpha")
            return {g_variant_new("(d)", view->presentationAlpha()), {}};
        if (method == "GrabFocus") {
            if (!d.focusable)
                return {g_variant_new("(b)", FALSE), {}};
            ui::KeyFocus::shared().setFocused(node.view);
            return {g_variant_new("(b)", TRUE), {}};
        }
        if (method == "ScrollTo")
            return {g_variant_new("(b)", FALSE), {}};
    }
    if (interface == kAction) {
        gint32 index = 0;
        if (method == "GetActions") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
            if (d.activatable)
                g_variant_builder_add(&builder, "(sss)", "click", d.description.c_str(), "");
            return {g_variant_new("(a(sss))", &builder), {}};
        }
        // GetActions takes no arguments and has returned by now; the remaining methods of this
        // interface all start with the action's index, so it is read once for them.
        g_variant_get(parameters, "(i)", &index);
        // There is at most one action, "click", at index 0; other indexes get empty strings, or
        // false from DoAction.
        const bool exists = d.activatable && index == 0;
        if (method == "GetName" || method == "GetLocalizedName")
            return {g_variant_new("(s)", exists ? "click" : ""), {}};
        if (method == "GetDescription")
            return {g_variant_new("(s)", exists ? d.description.c_str() : ""), {}};
        if (method == "GetKeyBinding")
            return {g_variant_new("(s)", ""), {}};
        if (method == "DoAction") {
            // After the reply: what the press opens (an alert, a page) must not hold the caller.
            if (exists)
                foundation::RunLoop::main().post([weak = std::weak_ptr<ui::View>(node.view)] {
                    if (auto target = weak.lock())
                        ui::Accessibility::activate(*target);
                });
            return {g_variant_new("(b)", exists), {}};
        }
    }
    if (interface == kText) {
        const std::string text = d.text.value_or("");
        gint32 offset = 0, end = 0;
        guint32 unit = 0;
        if (method == "GetText") {
            g_variant_get(parameters, "(ii)", &offset, &end);
            return {g_variant_new("(s)", characters(text, offset, end).c_str()), {}};
        }
        if (method == "GetStringAtOffset" || method == "GetTextAtOffset") {
            g_variant_get(parameters, "(iu)", &offset, &unit);
            // A character for the smallest unit; otherwise the whole text, which is one line.
            if (unit == 0 && offset >= 0 && offset < characterCount(text))
                return {
                    g_variant_new("(sii)", characters(text, offset, offset + 1).c_str(), offset, offset + 1),
                    {}};
            // For "abc" at offset 1, unit 0 gives ("b", 1, 2) and a larger unit gives ("abc", 0,
            // 3).
            return {g_variant_new("(sii)", text.c_str(), 0, static_cast<gint32>(characterCount(text))), {}};
        }
        if (method == "GetCharacterAtOffset") {
            g_variant_get(parameters, "(i)", &offset);
            const std::string one = characters(text, offset, offset + 1);
            // The reply is the Unicode code point, so "ñ" gives 241; 0 stands for no character, as
            // at the end of the text.
            return {g_variant_new("(i)", one.empty() ? 0 : static_cast<gint32>(g_utf8_get_char(one.c_str()))),
                    {}};
        }
        if (method == "GetNSelections")
            return {g_variant_new("(i)", 0), {}};
        if (method == "GetDefaultAttributes" || method == "GetDefaultAttributeSet")
            return {g_variant_new("(@a{ss})", emptyAttributes()), {}};
        if (method == "GetAttributes" || method == "GetAttributeRun")
            return {
                // The whole text is one run without attributes, so a client stepping from run to
                // run is finished after the first.
                g_variant_new("(@a{ss}ii)", emptyAttributes(), 0, static_cast<gint32>(characterCount(text))),
                {}};
        if (method == "GetCharacterExtents" || method == "GetRangeExtents") {
            guint32 coordinates = 0;
            if (method == "GetCharacterExtents")
                g_variant_get(parameters, "(iu)", &offset, &coordinates);
            else
                g_variant_get(parameters, "(iiu)", &offset, &end, &coordinates);
            // Ranges are not measured: the box of the whole view is the answer, and the offsets
            // are read only to reach the coordinate type behind them.
            const PixelBox box = boxOf(*view, coordinates);
            return {g_variant_new("(iiii)", box.x, box.y, box.width, box.height), {}};
        }
    }
    return {nullptr, "no method " + interface + "." + method + " on this object"};
}

// Lists the whole tree in one reply, so a client can fill its cache without a call per object. The
// fields go in the order of the signature: self, application, parent, index, child count,
// interfaces, name, role, description, states.
GVariant* AtspiTree::cacheItems() {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("a((so)(so)(so)iiassusau)"));
    // Top-down, so each object's place among its siblings is known as it is reached.
    struct Visit {
        // The Node holds its view strongly, so a view waiting on the stack stays alive until its
        // turn. Each Visit also owns one reference to `parent`, released after its item has been
        // added.
        Node node;
        GVariant* parent;
        gint32 index;
    };
    std::vector<Visit> stack;
    Node root;
    root.application = true;
    stack.push_back(
        {root, g_variant_ref_sink(g_variant_new("(so)", m_desktopName.c_str(), m_desktopPath.c_str())), -1});
    while (!stack.empty()) {
        Visit visit = std::move(stack.back());
        stack.pop_back();
        const std::vector<ui::View*> children = childrenOf(visit.node);
        const ui::AccessibleDescription d =
            visit.node.view ? ui::Accessibility::describe(*visit.node.view) : ui::AccessibleDescription{};
        const ui::AccessibleRole role = visit.node.application ? ui::AccessibleRole::Application : d.role;
        std::string name = visit.node.application ? m_name : d.name;
        if (name.empty() && role == ui::AccessibleRole::Frame)
            name = m_name;
        GVariant* self = referenceOf(visit.node.view.get());
        // Sinking turns the floating reference into one owned here, because `self` is needed again
        // as the children's parent. The builder takes its own reference; ours is released at the
        // end of the turn.
        g_variant_builder_add(&items, "(@(so)@(so)@(so)ii@assus@au)", g_variant_ref_sink(self),
                              referenceOf(nullptr), visit.parent, visit.index,
                              static_cast<gint32>(children.size()), interfaces(visit.node, d), name.c_str(),
                              static_cast<guint32>(role), d.description.c_str(), states(visit.node, d));
        g_variant_unref(visit.parent);
        // Pushed last to first, so that the stack gives them back in their order on screen:
        // children 0, 1, 2 are pushed as 2, 1, 0 and popped as 0, 1, 2.
        for (std::size_t i = children.size(); i-- > 0;) {
            Node child;
            child.view = children[i]->sharedSelf();
            child.id = m_ids[children[i]];
            stack.push_back({child, g_variant_ref(self), static_cast<gint32>(i)});
        }
        g_variant_unref(self);
    }
    return g_variant_builder_end(&items);
}

// Sends one event in the layout shared by the signals here: a detail string, two numbers, a value
// and an empty property map. `data` should be floating, as the message takes it over. The null
// destination makes it a broadcast, and with a null error pointer a failed send goes unreported.
void AtspiTree::emit(const std::string& path, const char* interface, const char* member, const char* detail,
                     int detail1, int detail2, GVariant* data) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_emit_signal(
        m_connection, nullptr, path.c_str(), interface, member,
        g_variant_new("(siiv@a{sv})", detail, detail1, detail2, data, g_variant_builder_end(&properties)),
        nullptr);
}

void AtspiTree::focusChanged(ui::View* view) {
    if (!m_listening || !view || !view->window() || !ui::Accessibility::isObject(*view))
        return;
    const std::string path = pathOf(view);
    // The 1 says that the state was switched on. The same news goes out a second time below
    // through the separate focus interface.
    emit(path, kEventObject, "StateChanged", "focused", 1, 0, g_variant_new_int32(0));
    emit(path, "org.a11y.atspi.Event.Focus", "Focus", "", 0, 0, g_variant_new_int32(0));
}

// Gives the path to signal on, or nothing when no signal should go out. A returned path also
// starts the view's one-second wait, so it should be asked for only when a signal will follow.
std::optional<std::string> AtspiTree::pathIfDue(ui::View& view) {
    if (!m_listening || !view.window() || !ui::Accessibility::isObject(view))
        return std::nullopt;
    std::string path = pathOf(&view);
    // Names and values that count (a playing time) are told at most once a second.
    auto& last = m_lastValue[m_ids[&view]];
    const auto now = std::chrono::steady_clock::now();
    // Told at 10.0 s, a change at 10.4 s is skipped and one at 11.0 s goes out, since exactly one
    // second is no longer less than one.
    if (now - last < std::chrono::seconds(1))
        return std::nullopt;
    last = now;
    return path;
}

void AtspiTree::nameChanged(ui::View& view) {
    if (const auto path = pathIfDue(view))
        emit(*path, kEventObject, "PropertyChange", "accessible-name", 0, 0,
             g_variant_new_string(ui::Accessibility::describe(view).name.c_str()));
}

void AtspiTree::valueChanged(ui::View& view) {
    if (const auto path = pathIfDue(view)) {
        const auto value = ui::Accessibility::describe(view).value;
        emit(*path, kEventObject, "PropertyChange", "accessible-value", 0, 0,
             g_variant_new_double(value ? value->current : 0));
    }
}

void AtspiTree::childrenChanged(ui::View& parent) {
    if (!m_listening)
        return;
    // A view that clients do not see as an object passes the change on to the nearest one they do
    // see above it.
    ui::View* object = ui::Accessibility::isObject(parent) ? &parent : parentOf(parent);
    if (!object)
        return;
    auto id = m_ids.find(object);
    if (id == m_ids.end() || !m_seenChildren.count(id->second))
        return; // no client has looked into it: nothing it knows changed
    m_childrenChanged.insert(id->second);
    // The first change posts the flush and later ones only add to the set, so a burst of
    // insertions costs one comparison per object.
    if (std::exchange(m_flushPosted, true))
        return;
    // The task may outlive the tree. It holds m_alive weakly, and once the tree is destroyed
    // lock() fails and `this` is left alone.
    foundation::RunLoop::main().post([alive = std::weak_ptr<bool>(m_alive), this] {
        if (alive.lock())
            flushChildren();
    });
}

// Compares the list last told to clients with the present one, object by object, and signals the
// difference. If [5, 6, 7] became [6, 8], it sends remove 2, remove 0, add 1.
void AtspiTree::flushChildren() {
    // Cleared before the work, and the set is swapped for an empty one, so a change reported
    // during the loop posts a new flush and does not disturb the iteration.
    m_flushPosted = false;
    for (const std::uint64_t id : std::exchange(m_childrenChanged, {})) {
        const Node node = nodeAt(kPathPrefix + std::to_string(id));
        std::vector<std::uint64_t>& seen = m_seenChildren[id];
        if (node.gone()) {
            // `seen` refers into the entry erased here, so it must not be touched afterwards.
            m_seenChildren.erase(id);
            continue;
        }
        std::vector<std::uint64_t> now;
        for (ui::View* child : childrenOf(node)) {
            // Called for its side effect: it numbers a child that is new, so that the next line
            // reads a valid number.
            pathOf(child);
            now.push_back(m_ids[child]);
        }
        const std::string path = kPathPrefix + std::to_string(id);
        // Removals go from the back, so the indexes still to be sent remain right for a client
        // that applies them one at a time. Additions follow from the front for the same reason.
        for (std::size_t i = seen.size(); i-- > 0;)
            if (std::find(now.begin(), now.end(), seen[i]) == now.end())
                emit(path, kEventObject, "ChildrenChanged", "remove", static_cast<int>(i), 0,
                     g_variant_new("(so)", m_uniqueName.c_str(),
                                   (kPathPrefix + std::to_string(seen[i])).c_str()));
        for (std::size_t i = 0; i < now.size(); ++i)
            if (std::find(seen.begin(), seen.end(), now[i]) == seen.end())
                emit(path, kEventObject, "ChildrenChanged", "add", static_cast<int>(i), 0,
                     g_variant_new("(so)", m_uniqueName.c_str(),
                                   (kPathPrefix + std::to_string(now[i])).c_str()));
        // The new list becomes the basis of the next comparison; without this the same differences
        // would be sent again.
        seen = std::move(now);
    }
}

// Sent from the application's root, as an announcement belongs to no particular view. The first
// number is the protocol's politeness level: 2 may interrupt speech, 1 waits for a pause.
void AtspiTree::announce(const std::string& text, bool urgent) {
    if (!m_listening || text.empty())
        return;
    // Spoken by readers that know announcements; others read the notification that came.
    emit(kRootPath, kEventObject, "Announcement", "", urgent ? 2 : 1, 0, g_variant_new_string(text.c_str()));
}

} // namespace sys::internal
