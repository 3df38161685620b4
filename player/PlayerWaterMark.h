#pragma once
// PlayerWaterMark: a player's watermark: the label it lays out, and its claim on the
// process's one movement (WatermarkClaims, watermark_ctrl) over the player's picture. The
// full-screen watermark is one line; the embedded one wraps at its width. The label keeps
// off the player's controls when there is room between them.
//
// Thread: main thread only. Owned by its player (shared: the movement's claim holds it
// weakly).

#include "platform/ui/Geometry.h"
#include "player/PlayerOptions.h"

#include <memory>

namespace ui {
class Label;
class View;
} // namespace ui

class PlayerWaterMark : public std::enable_shared_from_this<PlayerWaterMark> {
public:
    static std::shared_ptr<PlayerWaterMark> create(PlayerKind kind, PlayerOptions::WaterMark options);
    ~PlayerWaterMark();
    PlayerWaterMark(const PlayerWaterMark&) = delete;
    PlayerWaterMark& operator=(const PlayerWaterMark&) = delete;

    const std::shared_ptr<ui::Label>& label() const { return m_label; }
    // Lays the label out for `area` (the player's view), within it less `clear` (the
    // player's controls), and claims the movement. Nothing without a watermark.
    void show(const std::shared_ptr<ui::View>& area, ui::EdgeInsets clear = {});
    // The player is done with it: the movement goes back to the claim before.
    void release();

private:
    PlayerWaterMark(PlayerKind kind, PlayerOptions::WaterMark options);
    bool isGiven() const;
    // Starts the movement for this label over its area, if the area is still there.
    void move();

    const PlayerKind m_kind;
    const PlayerOptions::WaterMark m_options;
    std::shared_ptr<ui::Label> m_label;
    std::weak_ptr<ui::View> m_area;
    ui::EdgeInsets m_clear;
};
