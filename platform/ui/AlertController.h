#pragma once
// AlertController: a titled message with buttons, presented like any controller and
// drawn as a centred card over a dimmed screen. Pressing a button dismisses the alert,
// then runs the button's handler. An alert may have no buttons at all (it then stays
// until its presenter dismisses it).
//
// Thread: main thread only.

#include "platform/ui/ViewController.h"

#include <functional>
#include <string>
#include <vector>

namespace ui {

class Button;

enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };
enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };

struct AlertAction {
    std::string title;
    AlertActionStyle style = AlertActionStyle::Default;
    std::function<void(const AlertAction&)> handler;
};

class AlertController : public ViewController {
public:
    static std::shared_ptr<AlertController> create(std::string title, std::string message,
                                                   AlertControllerStyle style = AlertControllerStyle::Alert);

    const std::string& message() const { return m_message; }
    AlertControllerStyle preferredStyle() const { return m_style; }
    void addAction(AlertAction action);
    const std::vector<AlertAction>& actions() const { return m_actions; }
    // The button of action `index`, once the view is loaded.
    std::shared_ptr<Button> buttonForAction(std::size_t index) const;

    // An alert never turns the screen: it keeps what its presenter allows.
    unsigned supportedInterfaceOrientations() const override {
        return presentingViewController() ? presentingViewController()->supportedInterfaceOrientations()
                                          : MaskAll;
    }
    void loadView() override;

private:
    AlertController() = default;
    void press(std::size_t index);

    std::string m_message;
    AlertControllerStyle m_style = AlertControllerStyle::Alert;
    std::vector<AlertAction> m_actions;
    std::vector<std::shared_ptr<Button>> m_buttons;
};

} // namespace ui
