/*
 * Lays out a watermark label and puts it under the process-wide movement. show() fills in the
 * label and files a claim whose callback runs move(); move() measures the text, picks the band to
 * roam in and hands both to PlayTools. The area and this object are held weakly on that path, so a
 * callback that comes after either has gone does nothing.
 */
#include "player/PlayerWaterMark.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "player/PlayTools.h"
#include "player/WatermarkClaims.h"
#include "player/watermark_ctrl.h"
#include "util/HWToolBox.h"

using foundation::RunLoop;

std::shared_ptr<PlayerWaterMark> PlayerWaterMark::create(PlayerKind kind, PlayerOptions::WaterMark options) {
    RunLoop::assertOnMainThread("PlayerWaterMark");
    return std::shared_ptr<PlayerWaterMark>(new PlayerWaterMark(kind, std::move(options)));
}

PlayerWaterMark::PlayerWaterMark(PlayerKind kind, PlayerOptions::WaterMark options)
    : m_kind(kind)
    , m_options(std::move(options)) {
    // Parked outside the area's top left corner, so nothing shows before the movement places it.
    m_label = ui::Label::create({-100, -100, kind == PlayerKind::Embedded ? 150.0 : 100.0, 60});
    m_label->setTextColor(m_options.color);
    m_label->setAccessibilityHidden(true); // a mark against copying, not something to read
    m_label->setFont(ui::Font::systemFont(m_options.fontSize));
}

PlayerWaterMark::~PlayerWaterMark() {
    WatermarkClaims::shared().release(this);
}

void PlayerWaterMark::release() {
    RunLoop::assertOnMainThread("PlayerWaterMark::release");
    WatermarkClaims::shared().release(this);
}

// Type 0 means no watermark whatever the text, and the literal text "undefined" counts as no text.
bool PlayerWaterMark::isGiven() const {
    return m_options.type != 0 && m_options.text && *m_options.text != "undefined";
}

void PlayerWaterMark::show(const std::shared_ptr<ui::View>& area, ui::EdgeInsets clear) {
    RunLoop::assertOnMainThread("PlayerWaterMark::show");
    if (!isGiven())
        return;
    m_area = area;
    m_clear = clear;
    m_label->setText(*m_options.text);
    m_label->setNumberOfLines(m_kind == PlayerKind::Embedded ? 0 : 1);
    m_label->sizeToFit();
    WatermarkClaims::shared().claim({this,
                                     m_kind == PlayerKind::FullScreen ? WatermarkClaims::Layer::FullScreen
                                                                      : WatermarkClaims::Layer::Embedded,
                                     [weak = weak_from_this()] {
                                         if (auto self = weak.lock())
                                             self->move();
                                     }});
}

// Reads the area's bounds afresh, so a claim called back after a resize works with the new size.
void PlayerWaterMark::move() {
    auto area = m_area.lock();
    if (!area || !isGiven())
        return;
    const ui::Font font = ui::Font::systemFont(m_options.fontSize);
    ui::Size size;
    if (m_kind == PlayerKind::Embedded)
        size = {150, HWToolBox::getHeightByWidth(100, *m_options.text, font)};
    else
        size = ui::TextLayout::measure(*m_options.text, font, 0, 1);
    ui::Rect band = area->bounds();
    // Off the controls when there is room for the label between them (margins included).
    const double height = band.height() - m_clear.top - m_clear.bottom;
    // In an area 300 high with 104 taken by the controls, 196 is left, and a label 20 high fits if
    // 20 plus twice kMargin is no more than that. Otherwise the band stays the whole area and the
    // label may cross the controls.
    if (height >= size.height + 2 * watermark_ctrl::kMargin)
        band = {m_clear.left, m_clear.top, band.width() - m_clear.left - m_clear.right, height};
    PlayTools::initWaterMark(static_cast<int>(m_options.type), band.width(), band.height(), size.width,
                             size.height, &PlayTools::labelCallback, m_label, band.origin);
}
