/*
 * Keeps played time as a sorted list of separate stretches. add() does the joining, and both
 * merge() and fromValue() go through it, so the order holds wherever the stretches come from.
 */
#include "player/WatchedStretches.h"

#include <algorithm>
#include <cmath>

void WatchedStretches::add(double start, double end) {
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end <= start)
        return;
    // The stretches it overlaps or touches become one with it.
    auto first = std::lower_bound(m_stretches.begin(), m_stretches.end(), start,
                                  [](const Stretch& s, double at) { return s.end < at; });
    auto last = first;
    // With 0 to 5 and 10 to 20 stored, adding 5 to 12 finds the first stretch because its end
    // touches 5, grows to 0 to 12, then takes in the second and ends as 0 to 20.
    while (last != m_stretches.end() && last->start <= end) {
        start = std::min(start, last->start);
        end = std::max(end, last->end);
        ++last;
    }
    // erase() returns the place where the joined stretch belongs; when nothing was overlapped it
    // removes nothing and this is a plain insertion.
    first = m_stretches.erase(first, last);
    m_stretches.insert(first, Stretch{start, end});
}

void WatchedStretches::merge(const WatchedStretches& other) {
    for (const auto& s : other.m_stretches)
        add(s.start, s.end);
}

double WatchedStretches::watched() const {
    double total = 0;
    for (const auto& s : m_stretches)
        total += s.end - s.start;
    return total;
}

foundation::Value WatchedStretches::toValue() const {
    foundation::Array list;
    list.reserve(m_stretches.size());
    for (const auto& s : m_stretches)
        list.push_back(
            foundation::Value(foundation::Array{foundation::Value(s.start), foundation::Value(s.end)}));
    return foundation::Value(std::move(list));
}

WatchedStretches WatchedStretches::fromValue(const foundation::Value& value) {
    WatchedStretches out;
    if (!value.isArray())
        return out;
    for (const auto& pair : value.array()) {
        if (!pair.isArray() || pair.array().size() != 2 || !pair.array()[0].isNumber() ||
            !pair.array()[1].isNumber())
            continue;
        // A stored list that is out of order or overlapping comes out sorted and joined.
        out.add(pair.array()[0].doubleValue(), pair.array()[1].doubleValue());
    }
    return out;
}
