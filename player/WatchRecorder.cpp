/*
 * Turns periodic looks at a media clock into stretches played and keeps them per lesson in the
 * application's settings. observe() compares each position with the one before and collects
 * forward moves in memory; flush() merges them into the stored record, writes it back and posts
 * the change. read() and lessons() work from the settings alone, so they do not see what is still
 * unwritten.
 */
#include "player/WatchRecorder.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kWatched = "QvWatched";
// Twice a second at up to 3x is 1.5 s; more than this between two looks without a seek is
// a clock that jumped, not a stretch played.
constexpr double kLongestStep = 10;

} // namespace

WatchRecorder::WatchRecorder(std::string lesson)
    : m_lesson(std::move(lesson)) {}

void WatchRecorder::observe(double position, bool playing, std::uint64_t seeks, double duration) {
    foundation::RunLoop::assertOnMainThread("WatchRecorder::observe");
    if (!isActive())
        return;
    if (std::isfinite(duration) && duration > 0)
        m_duration = duration;
    // Forward with no seek in between is played, whether it was playing at the last look
    // (the first half second after a start or a resume counts too).
    const bool known = std::isfinite(position);
    // The first look only sets the starting point, since m_last is still empty, and so does the
    // first one after an unknown position. With the same seek count, looks at 10.0 and 10.5 add
    // that half second, while 10.0 and 25.0 add nothing because 15 is over kLongestStep.
    if (known && m_last && seeks == m_seeks && position > *m_last && position - *m_last <= kLongestStep) {
        m_unwritten.add(*m_last, position);
        m_unwrittenSeconds += position - *m_last;
    }
    // Updated even when nothing was added, so a seek costs only the interval it falls in and the
    // next look measures from the new place.
    m_seeks = seeks;
    m_last = known ? std::optional<double>(position) : std::nullopt;
    // During a pause this runs at each look, but flush() returns early once m_unwritten is empty,
    // so a pause writes at most once.
    if (!playing || m_unwrittenSeconds >= kWriteEverySeconds)
        flush();
}

void WatchRecorder::flush() {
    foundation::RunLoop::assertOnMainThread("WatchRecorder::flush");
    if (!isActive() || m_unwritten.empty())
        return;
    // Read afresh on each write, so stretches another recorder stored for the same lesson in the
    // meantime are kept.
    Progress kept = read(m_lesson);
    const double before = kept.watched();
    kept.stretches.merge(m_unwritten);
    m_unwritten = {};
    m_unwrittenSeconds = 0;
    // Merging can only add coverage, so an equal total means the part was already stored: there is
    // no write and no notification.
    if (kept.watched() == before)
        return;
    if (m_duration > 0)
        kept.duration = m_duration;
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    // One dictionary holds all lessons, so it is taken whole, one entry is replaced and the whole
    // is put back.
    auto all = defaults.dictionaryForKey(kWatched).value_or(foundation::Dictionary{});
    all[m_lesson] = foundation::Value(foundation::Dictionary{{"stretches", kept.stretches.toValue()},
                                                             {"duration", foundation::Value(kept.duration)}});
    defaults.setObject(foundation::Value(std::move(all)), kWatched);
    foundation::NotificationCenter::defaultCenter().post(kWatchedProgressDidChangeNotification, {},
                                                         {{"lesson", foundation::Value(m_lesson)}});
}

WatchRecorder::Progress WatchRecorder::read(const std::string& lesson) {
    Progress out;
    auto all = foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kWatched);
    if (!all)
        return out;
    auto entry = all->find(lesson);
    if (entry == all->end() || !entry->second.isDictionary())
        return out;
    const auto& fields = entry->second.dictionary();
    if (auto s = fields.find("stretches"); s != fields.end())
        out.stretches = WatchedStretches::fromValue(s->second);
    // A duration that fails these tests stays 0, which makes complete() false and the share 0.
    if (auto d = fields.find("duration"); d != fields.end() && d->second.isNumber() &&
                                          std::isfinite(d->second.doubleValue()) &&
                                          d->second.doubleValue() > 0)
        out.duration = d->second.doubleValue();
    return out;
}

std::vector<std::string> WatchRecorder::lessons() {
    std::vector<std::string> out;
    if (auto all = foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kWatched))
        for (const auto& [lesson, record] : *all)
            if (record.isDictionary())
                out.push_back(lesson);
    return out;
}

foundation::Dictionary WatchRecorder::Progress::describe() const {
    const double seen = watched();
    const double share = duration > 0 ? std::min(1.0, seen / duration) : 0;
    return {{"watched", foundation::Value(seen)},
            {"duration", foundation::Value(duration)},
            {"share", foundation::Value(share)},
            {"complete", foundation::Value(complete())},
            {"stretches", stretches.toValue()}};
}
