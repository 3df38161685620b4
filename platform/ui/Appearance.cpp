/*
 * Merges the desktop's settings with the values fixed for this run, field by field with the fixed
 * ones first, and tells the observer when the result differs.
 */
#include "platform/ui/Appearance.h"

#include "platform/foundation/RunLoop.h"

namespace ui {

Appearance& Appearance::shared() {
    static Appearance appearance;
    return appearance;
}

void Appearance::setFromDesktop(const AppearanceState& desktop) {
    foundation::RunLoop::assertOnMainThread("Appearance::setFromDesktop");
    m_desktop = desktop;
    update();
}

// An empty argument leaves an earlier fixed value in place.
void Appearance::fix(std::optional<bool> dark, std::optional<bool> highContrast,
                     std::optional<bool> reducedMotion) {
    if (dark)
        m_dark = dark;
    if (highContrast)
        m_highContrast = highContrast;
    if (reducedMotion)
        m_reducedMotion = reducedMotion;
    update();
}

void Appearance::update() {
    const AppearanceState next{m_dark.value_or(m_desktop.dark),
                               m_highContrast.value_or(m_desktop.highContrast),
                               m_reducedMotion.value_or(m_desktop.reducedMotion)};
    if (next == m_current)
        return;
    // Stored before the call, so an observer that reads current() sees the new state.
    m_current = next;
    if (m_observer)
        m_observer(m_current);
}

} // namespace ui
