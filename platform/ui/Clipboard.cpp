/*
 * Text goes through the connected handlers where there are any, and otherwise through a string
 * kept here.
 */
#include "platform/ui/Clipboard.h"

#include "platform/foundation/RunLoop.h"

namespace ui {

Clipboard& Clipboard::shared() {
    static Clipboard clipboard;
    return clipboard;
}

std::string Clipboard::text() const {
    foundation::RunLoop::assertOnMainThread("Clipboard::text");
    return m_get ? m_get() : m_own;
}

void Clipboard::setText(const std::string& text) {
    foundation::RunLoop::assertOnMainThread("Clipboard::setText");
    if (m_set)
        m_set(text);
    else
        m_own = text;
}

// Text sent through a set handler is not copied to m_own, so disconnecting brings back what m_own
// held before.
void Clipboard::setHandlers(std::function<std::string()> get, std::function<void(const std::string&)> set) {
    m_get = std::move(get);
    m_set = std::move(set);
}

} // namespace ui
