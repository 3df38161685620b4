#pragma once
// WatchedStretches: the parts of a lesson that were played, as disjoint stretches of media
// time in order. Adding a stretch merges it with those it overlaps or touches, so a part
// played twice (after a seek back, a restart, a second player) is counted once, and two
// records of the same lesson merge into one.
//
// Thread: a plain value.

#include "platform/foundation/Value.h"

#include <vector>

class WatchedStretches {
public:
    struct Stretch {
        double start = 0, end = 0;
        bool operator==(const Stretch&) const = default;
    };

    // Stretches that are empty, reversed, negative or not finite are left out.
    void add(double start, double end);
    void merge(const WatchedStretches& other);
    const std::vector<Stretch>& stretches() const { return m_stretches; }
    bool empty() const { return m_stretches.empty(); }
    // Seconds of media played at least once.
    double watched() const;

    // [[start, end], ...]; a value that is not such a list reads as nothing watched, and
    // its pairs that are not stretches are left out.
    foundation::Value toValue() const;
    static WatchedStretches fromValue(const foundation::Value& value);

private:
    std::vector<Stretch> m_stretches; // by start, disjoint, none touching
};
