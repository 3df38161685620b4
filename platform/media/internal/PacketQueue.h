#pragma once
// PacketQueue: demuxed packets waiting for a decoder. A seek flushes it and bumps its
// serial, so packets and frames of the old position are recognised and dropped; an
// abort wakes every waiter. Bounded by its owner (the reader stops reading when the
// queues hold enough).
//
// Thread: one reader thread puts, one decoder thread gets; an internal lock.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/media/internal/FFmpegHandles.h"

namespace media {

class PacketQueue {
public:
    // A null packet asks the decoder to drain (end of stream).
    void put(ffmpeg::PacketPtr packet) {
        std::lock_guard guard(m_lock);
        if (packet) {
            m_bytes += packet->size;
            m_duration += packet->duration;
        }
        m_packets.push_back({std::move(packet), m_serial});
        m_changed.notify_all();
    }
    // Blocks until a packet or abort; answers false on abort.
    bool get(ffmpeg::PacketPtr& packet, int& serial) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_abort || !m_packets.empty(); });
        if (m_abort)
            return false;
        Item item = std::move(m_packets.front());
        m_packets.pop_front();
        if (item.packet) {
            m_bytes -= item.packet->size;
            m_duration -= item.packet->duration;
        }
        packet = std::move(item.packet);
        serial = item.serial;
        return true;
    }
    void flush() {
        std::lock_guard guard(m_lock);
        m_packets.clear();
        m_bytes = 0;
        m_duration = 0;
        ++m_serial;
        m_changed.notify_all();
    }
    void abort() {
        std::lock_guard guard(m_lock);
        m_abort = true;
        m_changed.notify_all();
    }
    int serial() const {
        std::lock_guard guard(m_lock);
        return m_serial;
    }
    std::size_t count() const {
        std::lock_guard guard(m_lock);
        return m_packets.size();
    }
    long long bytes() const {
        std::lock_guard guard(m_lock);
        return m_bytes;
    }
    // In the stream's time base.
    long long duration() const {
        std::lock_guard guard(m_lock);
        return m_duration;
    }

private:
    struct Item {
        ffmpeg::PacketPtr packet;
        int serial;
    };
    // All the following fields are protected by m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Item> m_packets;
    long long m_bytes = 0;
    long long m_duration = 0;
    int m_serial = 0;
    bool m_abort = false;
};

} // namespace media
