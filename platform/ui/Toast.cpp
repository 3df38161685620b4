#include "platform/ui/Toast.h"

#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"

#include <algorithm>

namespace ui {

namespace {

constexpr double kBottomMargin = 48;
constexpr double kPadding = 12;
constexpr double kTopMargin = 8;
constexpr double kFontSize = 15, kSmallestFontSize = 9;

class ToastView : public View {
public:
    std::string className() const override { return "Toast"; }
    std::shared_ptr<Label> label;
};

void changed() {
    foundation::NotificationCenter::defaultCenter().post(kToastDidChangeNotification, {});
}

void remove(const std::shared_ptr<View>& toast) {
    if (!toast->superview())
        return;
    toast->removeFromSuperview();
    changed();
}

void dismiss(const std::shared_ptr<View>& toast) {
    foundation::RunLoop::main().cancelPreviousPerformRequests(toast.get(), "dismiss");
    remove(toast);
}

} // namespace

std::shared_ptr<View> Toast::show(const std::shared_ptr<View>& view, const std::string& message,
                                  double duration) {
    foundation::RunLoop::assertOnMainThread("Toast::show");
    if (auto old = current(*view))
        dismiss(old);

    std::shared_ptr<ToastView> toast(new ToastView());
    toast->setBackgroundColor(Color{0, 0, 0, 0.75});
    toast->setCornerRadius(8);
    toast->label = Label::create();
    toast->label->setText(message);
    toast->label->setTextColor(Color::white());
    toast->label->setTextAlignment(TextAlignment::Center);
    toast->label->setNumberOfLines(0);
    toast->label->setUserInteractionEnabled(false);

    Rect b = view->bounds();
    // A table (lines of tabbed cells, such as the keys) keeps its columns: it may be as wide
    // as the view. A message too tall for the view is drawn smaller until it fits, so that
    // none of it is cut off above the view.
    const bool table = message.find('\t') != std::string::npos;
    const double maxText =
        std::max(40.0, (table ? b.width() - 40 : std::min(b.width() - 40, 320.0)) - 2 * kPadding);
    const double tallest = b.height() - 2 * kTopMargin - 2 * kPadding;
    Size text;
    for (double size = kFontSize;; size -= 1) {
        toast->label->setFont(Font::systemFont(size));
        if (table) {
            // Never wrapped (a wrapped row breaks its columns); a little room to spare, as
            // text drawn at the screen's pixels may come out a shade wider than measured.
            text = toast->label->sizeThatFits({0, 0});
            text.width = std::ceil(text.width * 1.05 + 4);
            if ((text.width <= maxText && text.height <= tallest) || size <= kSmallestFontSize)
                break;
        } else {
            text = toast->label->sizeThatFits({maxText, 0});
            if (text.height <= tallest || size <= kSmallestFontSize)
                break;
        }
    }
    double w = text.width + 2 * kPadding, h = text.height + 2 * kPadding;
    // Above the view's foot, or as low as it can be while all of it shows.
    toast->setFrame({(b.width() - w) / 2, std::max(kTopMargin, b.height() - kBottomMargin - h), w, h});
    toast->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin);
    toast->label->setFrame({kPadding, kPadding, text.width, text.height});
    toast->addSubview(toast->label);

    std::weak_ptr<View> weak = toast;
    toast->addGestureRecognizer(TapGestureRecognizer::create([weak](TapGestureRecognizer&) {
        if (auto t = weak.lock())
            dismiss(t);
    }));
    view->addSubview(toast);
    foundation::RunLoop::main().performAfter(toast, "dismiss", foundation::seconds(duration), [weak] {
        if (auto t = weak.lock())
            remove(t);
    });
    changed();
    if (auto* observer = accessibilityObserver())
        observer->announce(message, false);
    return toast;
}

std::shared_ptr<View> Toast::current(const View& view) {
    for (auto& child : view.subviews()) {
        if (child->className() == "Toast")
            return child;
    }
    return nullptr;
}

std::string Toast::messageOf(const View& toast) {
    auto* t = dynamic_cast<const ToastView*>(&toast);
    return t && t->label ? t->label->text() : std::string();
}

} // namespace ui
