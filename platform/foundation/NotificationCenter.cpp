/*
 * Keeps a list of observations and calls the matching ones on the posting thread. A post copies
 * its targets under the lock and calls them after releasing it, so a callback may add, remove or
 * post again without deadlock. The copy can therefore hold observations removed meanwhile, and
 * their active flag is what tells the delivery to skip them. Observers that have died are noticed
 * during a post and swept from the list at its end.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace foundation {

// One registration, shared by the centre's list, the caller's token and deliveries under way.
// Everything but the active flag is set in add() before the observation enters the list and stays
// unchanged, which lets post() read it without the lock.
class NotificationCenter::Observation {
public:
    std::weak_ptr<const void> observer;
    // Compared as an address, never dereferenced, so removal by observer still works once the
    // object is gone.
    const void* key = nullptr; // null for token-only observations
    bool hasObserver = false;
    std::string name;
    Value sender;
    Callback callback;
    // Atomic because post() reads it without the lock while another thread may be removing the
    // observation.
    std::atomic<bool> active{true};

    bool matches(const std::string& postedName, const Value& object) const {
        return (name.empty() || name == postedName) && (sender.isNull() || sender == object);
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter(); // never destroyed: posts may come during exit
    return *center;
}

NotificationCenter::Token NotificationCenter::add(std::weak_ptr<const void> observer, const void* key,
                                                  std::string name, Value sender, Callback callback) {
    auto observation = std::make_shared<Observation>();
    observation->observer = std::move(observer);
    observation->key = key;
    // An expired weak reference looks the same as one never set, so this flag tells a dead
    // observer from a token-only observation.
    observation->hasObserver = key != nullptr;
    observation->name = std::move(name);
    observation->sender = std::move(sender);
    observation->callback = std::move(callback);
    std::lock_guard guard(m_lock);
    std::erase_if(m_observations, [](const Token& t) { return !t->active; });
    m_observations.push_back(observation);
    return observation;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::shared_ptr<const void>& observer,
                                                          std::string name, Value sender, Callback callback) {
    return add(observer, observer.get(), std::move(name), std::move(sender), std::move(callback));
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Value sender, Callback callback) {
    return add({}, nullptr, std::move(name), std::move(sender), std::move(callback));
}

void NotificationCenter::removeObserver(const Token& token) {
    if (!token)
        return;
    std::lock_guard guard(m_lock);
    // Erasing alone would not reach a delivery that already copied this token; clearing the flag
    // does. Removing the same token twice does no harm.
    token->active = false;
    std::erase(m_observations, token);
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_observations, [&](const Token& t) {
        if (t->key != observer)
            return false;
        t->active = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_observations, [&](const Token& t) {
        // The name must be equal: an empty one removes only the observations registered for every
        // name, not all of the observer's.
        if (t->key != observer || t->name != name)
            return false;
        t->active = false;
        return true;
    });
}

std::size_t NotificationCenter::observerCount(const std::string& name, const Value& object) {
    std::lock_guard guard(m_lock);
    return static_cast<std::size_t>(
        std::count_if(m_observations.begin(), m_observations.end(),
                      [&](const Token& t) { return t->active && t->matches(name, object); }));
}

void NotificationCenter::post(std::string name, Value object, Dictionary userInfo) {
    std::vector<Token> targets;
    {
        std::lock_guard guard(m_lock);
        for (const auto& t : m_observations) {
            if (t->active && t->matches(name, object))
                targets.push_back(t);
        }
    }
    // Built only after the matching loop, which still needs the name and object that are moved
    // from here.
    const Notification note{std::move(name), std::move(object), std::move(userInfo)};
    bool sawGone = false;
    for (const auto& t : targets) {
        if (!t->active)
            continue;
        if (t->hasObserver) {
            auto alive = t->observer.lock(); // keeps the observer for the length of the call
            if (!alive) {
                // Only marked here, since the lock is not held; the sweep after the loop erases
                // it, and a post that met no dead observer skips that second locking.
                t->active = false;
                sawGone = true;
                continue;
            }
            t->callback(note);
        } else {
            t->callback(note);
        }
    }
    if (sawGone) {
        std::lock_guard guard(m_lock);
        std::erase_if(m_observations, [](const Token& t) { return !t->active; });
    }
}

} // namespace foundation
