/*
 * Builds an alert as a dimmed full-screen background holding one card of labels and buttons.
 * Actions are collected first; loading the view turns them into buttons, which find their action
 * again by index. The background asks the card for its height, which also places the card's
 * contents, and then centres it. A press dismisses the alert and hands the action's handler to the
 * dismissal's completion.
 */
#include "platform/ui/AlertController.h"

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {

constexpr double kCardWidth = 270;
constexpr double kPadding = 16;
constexpr double kButtonHeight = 44;
const Color kButtonBlue{0, 122.0 / 255, 1, 1};
const Color kSeparator{0, 0, 0, 0.15};

// The card lays out its labels and buttons from its width; the dimmed background
// centres the card.
class AlertCard : public View {
public:
    std::shared_ptr<Label> title, message;
    std::vector<std::shared_ptr<Button>> buttons;
    std::vector<std::shared_ptr<View>> separators;

    // Places the labels and buttons and returns the height they need. It works from the fixed card
    // width and not from the card's frame, so the background can call it before the card has one,
    // and a repeated call gives the same layout. With a title 20 high, no message and two buttons,
    // y goes 20, 44, 56 and the result is 100.
    double layoutHeight() {
        double y = kPadding + 4;
        double inner = kCardWidth - 2 * kPadding;
        for (auto* label : {title.get(), message.get()}) {
            // An empty label gets no height and adds no gap, so a missing title or message leaves
            // no hole.
            if (label->text().empty()) {
                label->setFrame({kPadding, y, inner, 0});
                continue;
            }
            Size s = label->sizeThatFits({inner, 0});
            label->setFrame({kPadding, y, inner, s.height});
            y += s.height + 4;
        }
        y += kPadding - 4;
        // Exactly two buttons share a row, each 135 wide. Any other number is stacked at full
        // width, so the third of three starts 88 below the first.
        const bool sideBySide = buttons.size() == 2;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            Rect r = sideBySide ? Rect{i * kCardWidth / 2, y, kCardWidth / 2, kButtonHeight}
                                : Rect{0, y + i * kButtonHeight, kCardWidth, kButtonHeight};
            buttons[i]->setFrame(r);
            // Separators are found by the button's index, so both vectors must have the same
            // length and order.
            separators[i]->setFrame({r.x(), r.y(), r.width(), 0.5});
        }
        if (!buttons.empty())
            y += sideBySide ? kButtonHeight : kButtonHeight * static_cast<double>(buttons.size());
        return y;
    }
    void layoutSubviews() override { layoutHeight(); }
};

class AlertBackground : public View {
public:
    std::shared_ptr<AlertCard> card;
    void layoutSubviews() override {
        // The height must be known before the card can be centred.
        double h = card->layoutHeight();
        card->setFrame({(bounds().width() - kCardWidth) / 2, (bounds().height() - h) / 2, kCardWidth, h});
    }
};

} // namespace

std::shared_ptr<AlertController> AlertController::create(std::string title, std::string message,
                                                         AlertControllerStyle style) {
    std::shared_ptr<AlertController> alert(new AlertController());
    alert->setTitle(std::move(title));
    alert->m_message = std::move(message);
    alert->m_style = style;
    alert->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    return alert;
}

void AlertController::addAction(AlertAction action) {
    m_actions.push_back(std::move(action));
}

// Gives null for an index out of range, and for any index before the view is loaded.
std::shared_ptr<Button> AlertController::buttonForAction(std::size_t index) const {
    return index < m_buttons.size() ? m_buttons[index] : nullptr;
}

void AlertController::loadView() {
    std::shared_ptr<AlertBackground> background(new AlertBackground());
    background->setFrame(Screen::mainScreen().bounds());
    background->setBackgroundColor(Color{0, 0, 0, 0.4});
    std::shared_ptr<AlertCard> card(new AlertCard());
    card->setBackgroundColor(Color{0.97, 0.97, 0.97, 1});
    card->setCornerRadius(13);
    card->setClipsToBounds(true);

    card->title = Label::create();
    card->title->setFont(Font::boldSystemFont(17));
    card->title->setTextAlignment(TextAlignment::Center);
    card->title->setNumberOfLines(0);
    card->title->setText(title());
    card->message = Label::create();
    card->message->setFont(Font::systemFont(13));
    card->message->setTextAlignment(TextAlignment::Center);
    card->message->setNumberOfLines(0);
    card->message->setText(m_message);
    card->addSubview(card->title);
    card->addSubview(card->message);

    // Button i must stay the button of action i, so a repeated load starts from an empty list. An
    // action added after loading has no button until the next load.
    m_buttons.clear();
    // The controller keeps its buttons, so a strong reference in their callbacks would keep it
    // alive in a cycle.
    std::weak_ptr<AlertController> weak = std::static_pointer_cast<AlertController>(shared_from_this());
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        auto button = Button::create();
        button->setTitle(m_actions[i].title);
        button->setTitleColor(m_actions[i].style == AlertActionStyle::Destructive ? Color{1, 0.23, 0.19, 1}
                                                                                  : kButtonBlue);
        button->setTitleFont(m_actions[i].style == AlertActionStyle::Cancel ? Font::boldSystemFont(17)
                                                                            : Font::systemFont(17));
        button->addTarget(
            [weak, i](Control&) {
                if (auto self = weak.lock())
                    self->press(i);
            },
            TouchUpInside);
        auto separator = View::create();
        separator->setBackgroundColor(kSeparator);
        // The separator lies above the top edge of its button, and without this it could take
        // touches meant for the button.
        separator->setUserInteractionEnabled(false);
        card->addSubview(button);
        card->addSubview(separator);
        card->buttons.push_back(button);
        card->separators.push_back(separator);
        m_buttons.push_back(button);
    }
    background->card = card;
    background->addSubview(card);
    setView(background);
}

void AlertController::press(std::size_t index) {
    // Without a presenter there is nothing to dismiss, and the handler does not run either.
    if (index >= m_actions.size() || !presentingViewController())
        return;
    // The handler runs after the dismissal, when the presenter may have let go of the alert; the
    // copied action and the strong reference last until then.
    AlertAction action = m_actions[index];
    auto keep = std::static_pointer_cast<AlertController>(shared_from_this());
    dismissViewController(true, [keep, action] {
        if (action.handler)
            action.handler(action);
    });
}

} // namespace ui
