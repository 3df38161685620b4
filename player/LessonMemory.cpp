/*
 * Keeps two numbers per lesson in a nested dictionary in the user defaults, and one speed shared
 * by all lessons. The getters and setters go through read() and write(), and nothing is cached, so
 * several objects for one lesson see the same values. Stored values are checked again when read,
 * so a damaged entry counts as absent.
 */
#include "player/LessonMemory.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kLessons = "QvLessons";
constexpr const char* kCruiseSpeed = "QvCruiseSpeed";
constexpr std::size_t kMaxIdentity = 512; // an identity, not a document

bool plausibleRate(double rate) {
    return std::isfinite(rate) && rate >= 0.25 && rate <= 4;
}

} // namespace

// An identity of 512 bytes is kept; one of 513, or one with a NUL inside, becomes empty and turns
// the object inactive. It is not cut short, as two long identities could then share an entry.
LessonMemory::LessonMemory(std::string lesson)
    : m_lesson(lesson.size() <= kMaxIdentity && lesson.find('\0') == std::string::npos ? std::move(lesson)
                                                                                       : "") {}

std::optional<double> LessonMemory::read(const char* field) const {
    foundation::RunLoop::assertOnMainThread("LessonMemory");
    if (!isActive())
        return std::nullopt;
    auto lessons = foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kLessons);
    if (!lessons)
        return std::nullopt;
    auto entry = lessons->find(m_lesson);
    if (entry == lessons->end() || !entry->second.isDictionary())
        return std::nullopt;
    const auto& fields = entry->second.dictionary();
    auto value = fields.find(field);
    if (value == fields.end() || !value->second.isNumber())
        return std::nullopt;
    return value->second.doubleValue();
}

void LessonMemory::write(const char* field, double value) {
    foundation::RunLoop::assertOnMainThread("LessonMemory");
    if (!isActive())
        return;
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    // The whole dictionary is read, changed and stored back, so other lessons and this lesson's
    // other field survive. An entry of the wrong type is replaced.
    auto lessons = defaults.dictionaryForKey(kLessons).value_or(foundation::Dictionary{});
    foundation::Dictionary fields;
    if (auto entry = lessons.find(m_lesson); entry != lessons.end() && entry->second.isDictionary())
        fields = entry->second.dictionary();
    fields[field] = foundation::Value(value);
    lessons[m_lesson] = foundation::Value(std::move(fields));
    defaults.setObject(foundation::Value(std::move(lessons)), kLessons);
}

std::optional<std::int64_t> LessonMemory::position() const {
    auto seconds = read("position");
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return std::nullopt;
    // The fraction is dropped: 83.9 gives 83.
    return static_cast<std::int64_t>(*seconds);
}

void LessonMemory::setPosition(std::int64_t seconds) {
    write("position", static_cast<double>(std::max<std::int64_t>(0, seconds)));
}

std::optional<float> LessonMemory::speed() const {
    if (!isActive())
        return std::nullopt;
    // A stored speed outside the limits, such as 9, is passed over in favour of the cruise speed.
    if (auto own = read("speed"); own && plausibleRate(*own))
        return static_cast<float>(*own);
    const double cruise = foundation::UserDefaults::standardUserDefaults().doubleForKey(kCruiseSpeed);
    if (plausibleRate(cruise))
        return static_cast<float>(cruise);
    return std::nullopt;
}

void LessonMemory::setSpeed(float rate) {
    // A refused rate leaves both stored speeds as they were.
    if (!isActive() || !plausibleRate(rate))
        return;
    write("speed", rate);
    foundation::UserDefaults::standardUserDefaults().setDouble(rate, kCruiseSpeed);
}
