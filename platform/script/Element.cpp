/*
 * Ties one script element to one native view and keeps the two in step. create() or root() makes
 * the pair, insertChild() and removeFromParent() shape the element tree and the view tree
 * together, and setProps() passes values to the view and then hooks up handlers, which report back
 * through the element's emit function with its id. Changes that may alter sizes raise one flag
 * shared by all elements. A layout pass then has contentSize() to measure with and
 * setLayoutFrame() to place the view. end() closes a subtree, children before parents.
 */
#include "platform/script/Element.h"
#include "platform/script/internal/ImageStore.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/net/HTTPClient.h"
#include "platform/script/ViewManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace script {

namespace {

using foundation::Value;

// Names that makeView() builds. create() asks the manager for a view under any other name, and
// keeps the manager in the element just for those.
const std::set<std::string> kBuiltIn = {"View",       "Text",        "Image",    "Button",
                                        "ScrollView", "ProgressBar", "TextInput"};

// Keep in step with kBuiltIn: a name added to the set but not here falls through to a plain View.
std::shared_ptr<ui::View> makeView(const std::string& type) {
    if (type == "Text") {
        auto label = ui::Label::create();
        // Holds until a style arrives: applyStyle() then sets the style's own line count.
        label->setNumberOfLines(0);
        return label;
    }
    if (type == "Image") {
        auto image = ui::ImageView::create();
        image->setContentMode(ui::ContentMode::AspectFit);
        return image;
    }
    if (type == "Button")
        return ui::Button::create();
    if (type == "ScrollView")
        return ui::ScrollView::create();
    if (type == "ProgressBar")
        return ui::ProgressView::create();
    if (type == "TextInput")
        return ui::TextField::create();
    return ui::View::create();
}

// An integer from a number (truncated) or from text that is a number.
std::optional<Value> integerOf(const Value& v) {
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (v.isNumber())
        return Value(static_cast<std::int64_t>(std::trunc(v.doubleValue())));
    if (v.isText() && !v.text().empty()) {
        char* end = nullptr;
        double d = std::strtod(v.text().c_str(), &end);
        // The whole text must be read as a number: "12.7" gives 12, while "12px" stops at the p
        // and gives nothing. strtod also reads "inf" and "nan", which the finite check turns down.
        if (end && *end == 0 && std::isfinite(d))
            return Value(static_cast<std::int64_t>(std::trunc(d)));
    }
    return std::nullopt;
}

} // namespace

// A picture by file path or http(s) address (loaded and decoded in the background, kept
// by the ImageStore) or resource name. A load that ends after the source changed is
// dropped.
void Element::loadImage(const std::string& source) {
    // The cast is unchecked, so this may run for an Image element alone; applyProp() tests the
    // type before it calls.
    auto view = std::static_pointer_cast<ui::ImageView>(m_view);
    m_imageSource = source;
    // A slash decides the route: "icons/a.png" goes to the store, "a" is looked up as a resource.
    if (source.find('/') != std::string::npos) {
        m_imageTicket = nullptr; // the picture asked for before is not wanted any more
        m_imageTicket = internal::ImageStore::shared().load(
            source, [weak = weak_from_this(), source](std::shared_ptr<ui::Image> image) {
                // The weak pointer lets the element go while a load is under way. With A asked for
                // and then B, a late A finds B in m_imageSource and is ignored. A failed load
                // leaves the picture on show as it was.
                auto self = weak.lock();
                if (!self || !image || self->m_imageSource != source)
                    return;
                static_cast<ui::ImageView&>(*self->m_view).setImage(std::move(image));
                layoutNeeded() = true;
            });
        return;
    }
    m_imageTicket = nullptr;
    auto image = ui::Image::imageNamed(source);
    if (!image)
        foundation::log(foundation::LogLevel::Warn, "image ", source, ": not found");
    // A name that is not found still reaches the view, as a null image, so the earlier picture
    // does not stay under the new source.
    view->setImage(image);
}

// One flag for the whole process, returned by reference so that callers can both raise and clear
// it. It starts true, so the first layout counts as due. There is no lock around it.
bool& Element::layoutNeeded() {
    static bool needed = true;
    return needed;
}

Element::Element(int id, std::string type, std::shared_ptr<ui::View> view, ViewManager* manager, Emit emit)
    : m_id(id)
    , m_type(std::move(type))
    , m_view(std::move(view))
    , m_manager(manager)
    , m_emit(std::move(emit)) {}

// A child can outlive its parent when someone else holds it, so its raw parent pointer is cleared
// here. Slots of removed children are null and skipped.
Element::~Element() {
    for (auto& child : m_children)
        if (child)
            child->m_parent = nullptr;
}

// Drops the empty slots and renumbers the rest: with a, null, b the result is a, b, and b's index
// goes from 2 to 1. removeFromParent() relies on these indexes.
void Element::closeHoles() const {
    std::erase(m_children, nullptr);
    for (std::size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->m_indexInParent = i;
    m_holes = 0;
}

// Gives null when the type is not built in and there is no manager, or the manager returns no
// view. For a built-in type the manager is dropped, so a non-null m_manager marks a custom view.
std::shared_ptr<Element> Element::create(int id, const std::string& type, ViewManager* manager, Emit emit) {
    std::shared_ptr<ui::View> view;
    if (kBuiltIn.count(type))
        view = makeView(type);
    else if (manager)
        view = manager->view();
    if (!view)
        return nullptr;
    return std::shared_ptr<Element>(
        new Element(id, type, std::move(view), kBuiltIn.count(type) ? nullptr : manager, std::move(emit)));
}

// Wraps a view made by the host. With no parent, the element never sets that view's frame.
std::shared_ptr<Element> Element::root(int id, std::shared_ptr<ui::View> view, Emit emit) {
    return std::shared_ptr<Element>(new Element(id, "View", std::move(view), nullptr, std::move(emit)));
}

// Where child views go: a scroll view keeps them in its content view, so adding them to m_view
// itself would leave them out of the scrolled content.
ui::View& Element::container() const {
    if (auto* scroll = dynamic_cast<ui::ScrollView*>(m_view.get()))
        return *scroll->contentView();
    return *m_view;
}

// Goes by the type name, where container() goes by the class of the view.
bool Element::scrolls() const {
    return m_type == "ScrollView";
}

void Element::setContentSize(ui::Size size) {
    if (auto* scroll = dynamic_cast<ui::ScrollView*>(m_view.get())) {
        scroll->setContentSize(size);
        // The request is taken out as it is used, so later layouts do not pull the user back to
        // the same rows.
        if (auto rows = std::exchange(m_reveal, std::nullopt))
            scroll->reveal(rows->first, rows->second);
    }
}

// The index counts live children, not slots. With a, null, b there are two: index 2 appends, and
// index 1 puts the child before b.
void Element::insertChild(const std::shared_ptr<Element>& child, std::size_t index) {
    // Must come before the index is used: for a child already in this parent, the index is its
    // place among the others. Moving a to index 2 in a, b, c leaves two live children, so it is
    // appended.
    child->removeFromParent();
    ui::View& box = container();
    if (index >= m_children.size() - m_holes) { // at the end: holes may stay
        box.addSubview(child->m_view);
        child->m_indexInParent = m_children.size();
        m_children.push_back(child);
    } else {
        // From here the index is used as a slot number, which is right only when no slot is empty.
        closeHoles();
        const auto& views = box.subviews();
        // The view's place is found from the next sibling's view, not from the index, because the
        // two lists need not match one to one. If that view is not there, the place is the end.
        auto at = std::find(views.begin(), views.end(), m_children[index]->m_view);
        box.insertSubview(child->m_view, static_cast<std::size_t>(at - views.begin()));
        m_children.insert(m_children.begin() + static_cast<long>(index), child);
        // The new child and those after it have moved; the ones before keep their index.
        for (std::size_t i = index; i < m_children.size(); ++i)
            m_children[i]->m_indexInParent = i;
    }
    child->m_parent = this;
    layoutNeeded() = true;
}

// Empties the slot instead of erasing it, so removing many children does not shift the rest each
// time. The next closeHoles() tidies up. Without a parent it does nothing.
void Element::removeFromParent() {
    if (!m_parent)
        return;
    // The slot may hold the last reference, and clearing it would destroy this element while the
    // lines below still use it.
    auto keep = shared_from_this();
    auto& slot = m_parent->m_children[m_indexInParent];
    if (slot.get() == this) {
        slot.reset();
        ++m_parent->m_holes;
    }
    m_parent = nullptr;
    m_view->removeFromSuperview();
    layoutNeeded() = true;
}

// Reports the ids of the subtree, deepest first: a parent with children b and c reports b, c, then
// itself. The flag is set before the walk, so a second call reports nothing. The views stay where
// they are.
void Element::end(const std::function<void(int id)>& ended) {
    if (m_ended)
        return;
    m_ended = true;
    m_imageTicket = nullptr;
    for (const auto& child : children())
        child->end(ended);
    if (m_manager)
        m_manager->viewEnded(*m_view);
    ended(m_id);
}

// Properties not named in `props` keep their values, but `handlers` is the full list: a name left
// out is switched off. A value that is turned down gives a warning and does not stop the others;
// it is still stored in m_props.
std::vector<std::string> Element::setProps(const foundation::Dictionary& props,
                                           const std::vector<std::string>& handlers) {
    std::vector<std::string> warnings;
    for (const auto& [key, value] : props) {
        m_props[key] = value;
        applyProp(key, value, warnings);
    }
    updateHandlers(handlers);
    return warnings;
}

// The order of the tests decides who gets a key: style first, then the manager's own properties,
// then accessibility, then the built-in types. A custom view that declares accessibilityLabel
// therefore receives it itself.
void Element::applyProp(const std::string& key, const Value& value, std::vector<std::string>& warnings) {
    if (key == "style") {
        if (!value.isDictionary()) {
            warnings.push_back("style must be an object");
            return;
        }
        // Entries that were not understood are reported, and the rest of the style is applied all
        // the same.
        for (const auto& unused : m_style.read(value.dictionary()))
            warnings.push_back("style \"" + unused + "\" was not understood");
        applyStyle();
        return;
    }
    if (m_manager) {
        for (const auto& p : m_manager->properties()) {
            if (p.name != key)
                continue;
            if (p.type == ViewManager::PropType::Integer) {
                if (auto n = integerOf(value))
                    p.setValue(*m_view, *n);
                else
                    warnings.push_back(m_type + "." + key + " takes an integer");
            } else if (p.type == ViewManager::PropType::Dictionary) {
                if (value.isDictionary())
                    p.setValue(*m_view, value);
                else
                    warnings.push_back(m_type + "." + key + " takes an object");
            } else {
                // An event has no value to set; its function arrives by name through
                // updateHandlers().
                warnings.push_back(m_type + "." + key + " takes a function");
            }
            return;
        }
    }
    if (key == "accessibilityLabel" || key == "accessibilityHint" || key == "accessibilityRole") {
        const std::string text = value.isNull() ? "" : value.description();
        if (key == "accessibilityLabel")
            m_view->setAccessibilityLabel(text);
        else if (key == "accessibilityHint")
            m_view->setAccessibilityHint(text);
        else if (text == "none")
            m_view->setAccessibilityHidden(true);
        else if (const ui::AccessibleRole role = ui::accessibleRoleNamed(text);
                 role != ui::AccessibleRole::None || text.empty()) {
            // Reached for a known role and for empty text, which is how null clears the role.
            // Showing the view again undoes an earlier "none".
            m_view->setAccessibilityHidden(false);
            m_view->setAccessibilityRole(role);
        } else
            warnings.push_back("accessibilityRole \"" + text + "\" is not a role");
        return;
    }
    if (m_type == "Text" && key == "text") {
        static_cast<ui::Label&>(*m_view).setText(value.isNull() ? "" : value.description());
        layoutNeeded() = true;
    } else if (m_type == "Image" && key == "source") {
        if (value.isText())
            loadImage(value.text());
        else
            warnings.push_back("Image.source takes a path, an address or a resource name");
        // Covers a resource picture, which is set at once. A loaded one raises the flag again when
        // it arrives, since contentSize() follows the picture.
        layoutNeeded() = true;
    } else if (m_type == "Button" && key == "title") {
        static_cast<ui::Button&>(*m_view).setTitle(value.isNull() ? "" : value.description());
        layoutNeeded() = true;
    } else if (m_type == "Button" && key == "enabled") {
        static_cast<ui::Button&>(*m_view).setEnabled(value.boolValue());
    } else if (m_type == "TextInput" && (key == "value" || key == "placeholder")) {
        auto& field = static_cast<ui::TextField&>(*m_view);
        const std::string text = value.isNull() ? "" : value.description();
        if (key == "value")
            field.setText(text);
        else
            field.setPlaceholder(text);
    } else if (m_type == "TextInput" && key == "focused") {
        // False leaves the focus where it is.
        if (value.boolValue())
            static_cast<ui::TextField&>(*m_view).focus();
    } else if (m_type == "ScrollView" && key == "reveal") {
        const Value& y = value["y"];
        const Value& height = value["height"];
        if (!y.isNumber() || !std::isfinite(y.doubleValue())) {
            warnings.push_back("ScrollView.reveal takes {y, height}");
            return;
        }
        // A missing or non-finite height counts as 0, so y alone is enough.
        const double h = height.isNumber() && std::isfinite(height.doubleValue()) ? height.doubleValue() : 0;
        static_cast<ui::ScrollView&>(*m_view).reveal(y.doubleValue(), h);
        // Rows added in this turn have their place only after the layout: shown again then.
        if (layoutNeeded())
            m_reveal = std::make_pair(y.doubleValue(), h);
    } else if (m_type == "ProgressBar" && key == "progress") {
        static_cast<ui::ProgressView&>(*m_view).setProgress(static_cast<float>(value.doubleValue()));
    } else {
        warnings.push_back(m_type + " has no property \"" + key + "\"");
    }
}

// Writes the style as a whole, so an unset background goes back to clear and an unset label or
// field colour to black. Buttons and progress bars differ: without a colour they keep the one they
// have.
void Element::applyStyle() {
    ui::View& v = *m_view;
    v.setBackgroundColor(m_style.backgroundColor.value_or(ui::Color::clear()));
    v.setCornerRadius(m_style.borderRadius);
    // Clipping makes rounded corners cut the content too; a scroll view must hide what lies
    // outside it in any case.
    v.setClipsToBounds(m_style.borderRadius > 0 || m_type == "ScrollView");
    v.setAlpha(m_style.opacity);
    v.setHidden(m_style.hidden);
    const ui::Font font{m_style.fontSize.value_or(m_type == "Button" ? 15 : 17), m_style.bold};
    if (auto* label = dynamic_cast<ui::Label*>(&v)) {
        label->setFont(font);
        label->setTextColor(m_style.color.value_or(ui::Color::black()));
        // A plain cast: the numbers of the style's textAlign must stay equal to those of
        // ui::TextAlignment.
        label->setTextAlignment(static_cast<ui::TextAlignment>(m_style.textAlign));
        label->setNumberOfLines(m_style.numberOfLines);
    } else if (auto* button = dynamic_cast<ui::Button*>(&v)) {
        button->setTitleFont(font);
        if (m_style.color)
            button->setTitleColor(*m_style.color);
    } else if (auto* field = dynamic_cast<ui::TextField*>(&v)) {
        field->setFont(font);
        field->setTextColor(m_style.color.value_or(ui::Color::black()));
    } else if (auto* progress = dynamic_cast<ui::ProgressView*>(&v)) {
        if (m_style.color)
            progress->setProgressTintColor(*m_style.color);
    }
    layoutNeeded() = true;
}

// Compares the new names with m_handlers and changes what differs. The closures hold the element
// weakly: it owns the view that stores them, so a strong pointer would keep both alive for good.
void Element::updateHandlers(const std::vector<std::string>& handlers) {
    const std::set<std::string> now(handlers.begin(), handlers.end());
    const bool pressBefore = m_handlers.count("onPress") > 0, pressNow = now.count("onPress") > 0;
    std::weak_ptr<Element> weak = weak_from_this();
    if (pressNow && !pressBefore) {
        // A token whose lifetime matters, not its number. The element owns it and the tap action
        // checks it through a weak pointer. After on, off, on there are two recognizers, but the
        // first finds its token gone, so one tap gives one event.
        auto target = std::make_shared<int>(0);
        m_pressTarget = target;
        auto press = [weak] {
            if (auto self = weak.lock())
                self->m_emit(self->m_id, "onPress", foundation::Value(foundation::Dictionary{}));
        };
        if (auto* button = dynamic_cast<ui::Button*>(m_view.get()))
            button->addTarget(
                target, [press](ui::Control&) { press(); }, ui::TouchUpInside);
        else {
            auto tap = ui::TapGestureRecognizer::create(
                [press, target = std::weak_ptr<int>(target)](ui::TapGestureRecognizer&) {
                    if (target.lock())
                        press();
                });
            // A button inside the element handles its own press: the element's does not fire.
            ui::View* own = m_view.get();
            // Walks from the touched view up to the element's own view, which is not tested
            // itself. A disabled control on the way does not stop the press. `own` is compared and
            // never followed.
            tap->setShouldReceiveTouch([own](const ui::Touch& touch) {
                auto began = touch.view.lock();
                for (ui::View* v = began.get(); v && v != own; v = v->superview())
                    if (auto* control = dynamic_cast<ui::Control*>(v); control && control->isEnabled())
                        return false;
                return true;
            });
            m_view->addGestureRecognizer(tap);
        }
    } else if (!pressNow && pressBefore) {
        m_pressTarget.reset(); // the action stays registered but no longer runs
    }
    if (auto* field = dynamic_cast<ui::TextField*>(m_view.get())) {
        // The text goes with the event; the element's own value follows what was typed.
        using TextHandler = std::function<void(const std::string&)>;
        // The closure keeps the bare pointer to the name, so pass string literals.
        auto textEvent = [weak](const char* name) -> TextHandler {
            return [weak, name](const std::string& text) {
                if (auto self = weak.lock()) {
                    // Stored before the event goes out, so a handler that looks at the element's
                    // value finds the new text.
                    self->m_props["value"] = foundation::Value(text);
                    self->m_emit(
                        self->m_id, name,
                        foundation::Value(foundation::Dictionary{{"text", foundation::Value(text)}}));
                }
            };
        };
        // Set again on each call; an empty function takes the old handler off.
        field->setOnChange(now.count("onChange") ? textEvent("onChange") : TextHandler());
        field->setOnSubmit(now.count("onSubmit") ? textEvent("onSubmit") : TextHandler());
    }
    // Touches the scroll view just when onScroll comes or goes.
    if (auto* scroll = dynamic_cast<ui::ScrollView*>(m_view.get());
        scroll && now.count("onScroll") != m_handlers.count("onScroll")) {
        if (now.count("onScroll"))
            scroll->setOnScroll([weak](ui::ScrollView& s) {
                if (auto self = weak.lock())
                    self->m_emit(self->m_id, "onScroll",
                                 foundation::Value(foundation::Dictionary{
                                     {"y", foundation::Value(s.contentOffset().y)},
                                     {"height", foundation::Value(s.bounds().height())},
                                     {"contentHeight", foundation::Value(s.contentSize().height)}}));
            });
        else
            scroll->setOnScroll(nullptr);
    }
    if (m_manager) {
        for (const auto& p : m_manager->properties()) {
            if (p.type != ViewManager::PropType::BubblingEvent)
                continue;
            const bool was = m_handlers.count(p.name) > 0, is = now.count(p.name) > 0;
            if (is && !was) {
                p.setEvent(*m_view, [weak, name = p.name](const foundation::Dictionary& body) {
                    if (auto self = weak.lock())
                        self->m_emit(self->m_id, name, foundation::Value(body));
                });
            } else if (was && !is) {
                p.setEvent(*m_view, nullptr);
            }
        }
    }
    // Must stay last: the comparisons above need the previous set.
    m_handlers = now;
}

// The size an element asks for by its content; none for View, ScrollView and custom types. A
// maxWidth of 0 or less makes the bar and the field use their default widths.
std::optional<ui::Size> Element::contentSize(double maxWidth) const {
    if (m_type == "Text") {
        const auto& label = static_cast<const ui::Label&>(*m_view);
        ui::Size s = ui::TextLayout::measure(label.text(), label.font(), maxWidth, label.numberOfLines());
        // Rounded up so that the frame is not narrower than the text: 40.2 becomes 41.
        return ui::Size{std::ceil(s.width), std::ceil(s.height)};
    }
    if (m_type == "Image") {
        const auto& image = static_cast<const ui::ImageView&>(*m_view).image();
        return image ? image->size() : ui::Size{};
    }
    if (m_type == "Button") {
        auto s = m_view->intrinsicContentSize().value_or(ui::Size{});
        // Room around the title, with a least height of 30: a 60 by 20 title gives 76 by 30, since
        // 28 is too low.
        return ui::Size{s.width + 16, std::max(s.height + 8, 30.0)};
    }
    if (m_type == "ProgressBar")
        return ui::Size{maxWidth > 0 ? maxWidth : 150, 4};
    if (m_type == "TextInput")
        return ui::Size{maxWidth > 0 ? maxWidth : 200,
                        m_view->intrinsicContentSize().value_or(ui::Size{0, 36}).height};
    return std::nullopt;
}

// The first frame counts as a change. The mark stays until takeFrameChanged() reads it, even if a
// later layout brings the old frame back.
void Element::setLayoutFrame(const ui::Rect& frame) {
    if (!m_frame || !(*m_frame == frame))
        m_frameChanged = true;
    m_frame = frame;
    if (m_parent) // the root's frame is its host's
        m_view->setFrame(frame);
}

// Reading clears the mark, so a change is reported once; a second call gives false until the frame
// changes again.
bool Element::takeFrameChanged() {
    bool changed = m_frameChanged;
    m_frameChanged = false;
    return changed;
}

} // namespace script
