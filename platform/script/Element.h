#pragma once
// Element: the native side of one script element: its toolkit view, its style and
// properties, its children, and the events it reports back (a press, a new frame, a
// native component's bubbling events). Built-in types: View, Text, Image, Button,
// ScrollView, ProgressBar; any other type is a native view component of its manager.
//
// Thread: main thread only. Owned by the runtime (while the script holds the element)
// and by its parent element.

#include "platform/foundation/Value.h"
#include "platform/script/Style.h"
#include "platform/script/StyleLayout.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui {
class View;
}

namespace script {

class ViewManager;

class Element : public LayoutNode, public std::enable_shared_from_this<Element> {
public:
    // What the element reports to the script: (element id, name, body).
    using Emit = std::function<void(int id, const std::string& name, const foundation::Value& body)>;

    // Null when `type` is neither built in nor a component of `manager`.
    static std::shared_ptr<Element> create(int id, const std::string& type, ViewManager* manager, Emit emit);
    // The root: wraps a view the host made.
    static std::shared_ptr<Element> root(int id, std::shared_ptr<ui::View> view, Emit emit);
    ~Element() override;

    int id() const { return m_id; }
    const std::string& type() const { return m_type; }
    const std::shared_ptr<ui::View>& view() const { return m_view; }
    Element* parent() const { return m_parent; }
    // A removed child leaves a hole that the next look at the children closes, so that
    // removing many children one by one costs a constant time each.
    const std::vector<std::shared_ptr<Element>>& children() const {
        if (m_holes)
            closeHoles();
        return m_children;
    }

    // Merges the properties; `handlers` names every event property the script has set
    // now (onPress, onLayout, a component's events). Answers warnings for what was ignored.
    std::vector<std::string> setProps(const foundation::Dictionary& props,
                                      const std::vector<std::string>& handlers);
    void insertChild(const std::shared_ptr<Element>& child, std::size_t index);
    void removeFromParent();
    // Ends the element and everything under it: each component's view is told, once, and
    // `ended` is called with every id, so the runtime lets go of them.
    void end(const std::function<void(int id)>& ended);

    std::optional<ui::Rect> layoutFrame() const { return m_frame; }
    bool wantsLayoutEvents() const { return m_handlers.count("onLayout") > 0; }
    // Whether the frame changed since the last call (for onLayout).
    bool takeFrameChanged();

    // LayoutNode.
    const Style& style() const override { return m_style; }
    std::size_t childCount() const override { return children().size(); }
    LayoutNode& childAt(std::size_t index) const override { return *children()[index]; }
    std::optional<ui::Size> contentSize(double maxWidth) const override;
    void setLayoutFrame(const ui::Rect& frame) override;
    bool scrolls() const override;
    void setContentSize(ui::Size size) override;

    // Set whenever something changed the layout; the runtime lays out and clears it.
    static bool& layoutNeeded();

private:
    Element(int id, std::string type, std::shared_ptr<ui::View> view, ViewManager* manager, Emit emit);
    ui::View& container() const;
    void applyStyle();
    void applyProp(const std::string& key, const foundation::Value& value,
                   std::vector<std::string>& warnings);
    void updateHandlers(const std::vector<std::string>& handlers);
    void loadImage(const std::string& source);

    const int m_id;
    const std::string m_type;
    std::shared_ptr<ui::View> m_view;
    ViewManager* m_manager;
    Emit m_emit;
    Style m_style;
    std::optional<std::pair<double, double>> m_reveal; // a ScrollView's rows to show after the layout
    foundation::Dictionary m_props;
    std::set<std::string> m_handlers;
    std::shared_ptr<void> m_pressTarget; // keeps a press recogniser's owner alive
    std::string m_imageSource;           // an Image's source, which a load under way must still be
    std::shared_ptr<void> m_imageTicket; // the wait for that picture; let go when no longer wanted
    Element* m_parent = nullptr;
    void closeHoles() const;
    mutable std::vector<std::shared_ptr<Element>> m_children; // null where a removed child was
    mutable std::size_t m_holes = 0;
    mutable std::size_t m_indexInParent = 0; // its place in the parent's m_children
    std::optional<ui::Rect> m_frame;
    bool m_frameChanged = false;
    bool m_ended = false;
};

} // namespace script
