#pragma once
// NotificationCenter: named notifications for events that cross subsystems. Delivery
// is synchronous, on the posting thread, in the order observers registered.
//
// Thread: any. Observers may be added or removed from any thread, also from inside a
// delivery: an observation removed before its turn in a delivery is not called; one
// added during a delivery is first called by the next post. A callback already running
// on another thread when its observation is removed finishes normally.
//
// Lifetime: an observation never outlives its observer. Register with the observer's
// shared_ptr: the centre keeps only a weak reference, holds a strong one for the length
// of each call, and drops the observation once the observer is gone. Token-only
// observations (no observer object) live until removeObserver(token).

#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

struct Notification {
    std::string name;
    Value object; // the sender
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    class Observation;
    using Token = std::shared_ptr<Observation>;

    static NotificationCenter& defaultCenter();

    // An empty name observes every name; a null sender observes every sender.
    Token addObserver(const std::shared_ptr<const void>& observer, std::string name, Value sender,
                      Callback callback);
    Token addObserver(std::string name, Value sender, Callback callback);

    void removeObserver(const Token& token);
    // Every observation registered with this observer (as its shared_ptr's address).
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, std::string_view name);

    void post(std::string name, Value object = {}, Dictionary userInfo = {});
    // How many observations a post of `name` from `object` would reach.
    std::size_t observerCount(const std::string& name, const Value& object);

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    Token add(std::weak_ptr<const void> observer, const void* key, std::string name, Value sender,
              Callback callback);

    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    std::vector<Token> m_observations; // registration order
};

} // namespace foundation
