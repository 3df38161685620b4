#pragma once
// QvProgress: what the learner watched, for the script. read({lessons: [ID...]}) (no
// lessons: every lesson with a record) answers with the event "Progress" {lessons: {ID:
// {watched, duration, share, complete, stretches: [[start, end]...]}}}, a lesson without
// a record reading as nothing watched, written: false}; and every time a player writes a
// lesson's record, "Progress" carries that lesson alone, with written: true. Stretches are in media seconds,
// so a server that keeps their union counts each once however often they are sent.
//
// Thread: methods on the module's queue; the settings are read there (they serialise
// themselves); the notification handler on the posting (main) thread. One per runtime.

#include "platform/foundation/NotificationCenter.h"
#include "platform/script/NativeModule.h"

class QvProgress : public script::NativeModule {
public:
    QvProgress();
    ~QvProgress() override;
    std::string className() const override { return "QvProgress"; }
    std::vector<std::string> supportedEvents() const override { return {"Progress"}; }
    std::vector<std::pair<std::string, Method>> methods() override;

    void read(const foundation::Value& options);

private:
    void tell(const std::vector<std::string>& lessons, bool written);
    foundation::NotificationCenter::Token m_observation;
};
