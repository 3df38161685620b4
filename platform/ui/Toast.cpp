#include "platform/ui/Toast.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"

#include <algorithm>

namespace ui {

namespace {

constexpr double kBottomMargin = 48;
constexpr double kPadding = 12;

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
    toast->label->setFont(Font::systemFont(15));
    toast->label->setTextColor(Color::white());
    toast->label->setTextAlignment(TextAlignment::Center);
    toast->label->setNumberOfLines(0);
    toast->label->setUserInteractionEnabled(false);

    Rect b = view->bounds();
    double maxText = std::max(40.0, std::min(b.width() - 40, 320.0) - 2 * kPadding);
    Size text = toast->label->sizeThatFits({maxText, 0});
    double w = text.width + 2 * kPadding, h = text.height + 2 * kPadding;
    toast->setFrame({(b.width() - w) / 2, b.height() - kBottomMargin - h, w, h});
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
