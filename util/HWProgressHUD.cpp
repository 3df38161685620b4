/*
 * Shows one text message at a time in a box on an overlay window. showMessage clears the current
 * box on the main thread and queues show, which builds a new box and starts a chain: fade in,
 * wait, fade out, dismiss. The shared object holds the window, box and label; the window is kept
 * between messages, while box and label are replaced for each one. Each later step of the chain
 * first checks that its box still exists.
 */
#include "util/HWProgressHUD.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <algorithm>

using foundation::RunLoop;

std::shared_ptr<HWProgressHUD> HWProgressHUD::shared() {
    static std::shared_ptr<HWProgressHUD> hud(new HWProgressHUD());
    return hud;
}

void HWProgressHUD::showMessage(const std::string& message, double duration) {
    // The message is captured by value because the work may run after the caller's string is gone.
    auto work = [message, duration] {
        auto hud = shared();
        hud->dismiss();
        foundation::DispatchQueue::main()->asyncAfter(
            foundation::seconds(kDelay), [hud, message, duration] { hud->show(message, duration); });
    };
    if (RunLoop::isMainThread())
        work();
    else
        foundation::DispatchQueue::main()->async(work);
}

std::string HWProgressHUD::currentMessage() const {
    return m_box && m_label ? m_label->text() : std::string();
}

void HWProgressHUD::dismiss() {
    if (!m_box)
        return;
    // Cancelling needs the box pointer, so it comes before the reset; otherwise the waiting
    // fade-out would stay scheduled.
    RunLoop::main().cancelPreviousPerformRequests(m_box.get());
    m_box->removeFromSuperview();
    m_box.reset();
    m_label.reset();
}

void HWProgressHUD::show(const std::string& message, double duration) {
    // Two calls within 10 ms can both have a show pending, so the second must remove the box the
    // first has just made.
    dismiss();
    if (!m_window) {
        m_window = ui::Window::create(ui::Screen::mainScreen().bounds());
        m_window->setWindowLevel(ui::Window::kLevelAlert + 1);
        m_window->setUserInteractionEnabled(false);
    }
    m_window->makeVisible();

    m_label = ui::Label::create();
    m_label->setText(message);
    m_label->setFont(ui::Font::boldSystemFont(17));
    m_label->setTextColor(ui::Color::white());
    m_label->setTextAlignment(ui::TextAlignment::Center);
    m_label->setNumberOfLines(0);
    ui::Size text = m_label->sizeThatFits({kMaxTextWidth, 0});
    text.height = std::min(text.height, kMaxTextHeight);

    m_box = ui::View::create();
    m_box->setBackgroundColor(ui::Color{0, 0, 0, 0.7});
    m_box->setCornerRadius(3);
    ui::Rect screen = m_window->bounds();
    // A 100 by 20 text gives a 130 by 50 box, placed at (95, 215) on a 320 by 480 window.
    double w = text.width + 2 * kInset, h = text.height + 2 * kInset;
    m_box->setFrame({(screen.width() - w) / 2, (screen.height() - h) / 2, w, h});
    m_box->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                               ui::FlexibleBottomMargin);
    m_label->setFrame({kInset, kInset, text.width, text.height});
    m_box->addSubview(m_label);
    m_window->addSubview(m_box);

    // Weak captures keep these callbacks from extending the life of a dismissed box.
    std::weak_ptr<ui::View> weakBox = m_box;
    std::weak_ptr<HWProgressHUD> weakSelf = shared_from_this();
    m_box->setAlpha(0);
    ui::View::animate(
        kFade, [&] { m_box->setAlpha(1); },
        [weakBox, weakSelf, duration](bool) {
            auto box = weakBox.lock();
            if (!box || !box->superview())
                return; // dismissed meanwhile
            // Both fades come out of the duration: 2 s waits 1.6 s here. Below 0.4 s the wait is
            // 0, so the fades alone set the time.
            RunLoop::main().performAfter(box, "fadeOut",
                                         foundation::seconds(std::max(0.0, duration - 2 * kFade)),
                                         [weakBox, weakSelf] {
                                             auto b = weakBox.lock();
                                             if (!b)
                                                 return;
                                             ui::View::animate(
                                                 kFade, [&] { b->setAlpha(0); },
                                                 [weakBox, weakSelf](bool) {
                                                     auto self = weakSelf.lock();
                                                     auto gone = weakBox.lock();
                                                     // A newer message may have replaced the box during
                                                     // the fade, and dismissing then would remove the
                                                     // wrong one.
                                                     if (self && gone && self->m_box == gone)
                                                         self->dismiss();
                                                 });
                                         });
        });
}
