/*
 * Keeps the choices in one user-defaults dictionary, keyed by course. Both calls go back to that
 * dictionary instead of caching the choice; the object itself holds just the key and whether it
 * may be used.
 */
#include "player/CaptionMemory.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr const char* kCaptions = "QvCaptions";
constexpr std::size_t kMaxName = 512; // a name, not a document

bool keepable(const std::string& text) {
    return text.size() <= kMaxName && text.find('\0') == std::string::npos;
}

} // namespace

CaptionMemory::CaptionMemory(std::string course)
    : m_course(std::move(course))
    , m_usable(keepable(m_course)) {}

std::optional<std::string> CaptionMemory::chosen() const {
    foundation::RunLoop::assertOnMainThread("CaptionMemory");
    if (!m_usable)
        return std::nullopt;
    auto courses = foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kCaptions);
    if (!courses)
        return std::nullopt;
    auto entry = courses->find(m_course);
    // An empty text is still returned as a choice, distinct from no entry.
    if (entry == courses->end() || !entry->second.isText())
        return std::nullopt;
    return entry->second.text();
}

void CaptionMemory::setChosen(const std::string& name) {
    foundation::RunLoop::assertOnMainThread("CaptionMemory");
    if (!m_usable || !keepable(name))
        return;
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    // Starts from the stored dictionary so that the other courses' entries survive the write.
    auto courses = defaults.dictionaryForKey(kCaptions).value_or(foundation::Dictionary{});
    courses[m_course] = foundation::Value(name);
    defaults.setObject(foundation::Value(std::move(courses)), kCaptions);
}
