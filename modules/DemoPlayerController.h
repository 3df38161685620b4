#pragma once
// DemoPlayerController: the older, plain player screen that the player module's test
// method opens: the picture of one fixed address, its title, a play/pause button and a
// close button. No controls overlay, no gestures, no resume.
//
// Thread: created anywhere before it is presented; everything else on the main thread.

#include "platform/ui/ViewController.h"

#include <string>

namespace media {
class PlaybackEngine;
}

class DemoPlayerController : public ui::ViewController {
public:
    static std::shared_ptr<DemoPlayerController> create(std::string address);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    const std::shared_ptr<media::PlaybackEngine>& player() const { return m_player; }
    const std::string& address() const { return m_address; }

private:
    explicit DemoPlayerController(std::string address)
        : m_address(std::move(address)) {}
    const std::string m_address;
    std::shared_ptr<media::PlaybackEngine> m_player;
};
