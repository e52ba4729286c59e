// The bus's state, shared by its public side (bus.cpp) and its thread
// (bus_thread.cpp).
//
// Lock order: mu, then io_mu. A thread holding io_mu never takes mu. The
// Drive objects share mu.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zetsim/simulator.h"

namespace zetsim {

struct Bus::Impl {
    BusOptions options;

    // First in the lock order. Guards every drive's model (through Drive), the
    // recorded requests, the stray frame count, the line's baud rate and the flags
    // busy, hangup_req, hung and alive; cv signals changes to them.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<std::unique_ptr<Drive>> drives;
    std::vector<Request> requests;
    size_t strays = 0;  // stray frames written
    unsigned baud = 0;
    bool busy = false;  // a received frame is not yet answered
    bool hangup_req = false;
    bool hung = false;
    bool alive = false;  // the thread is in its loop

    // Second in the lock order. Guards writes to the master side and its closing.
    // `master` changes only under it; the thread reads it without, being the only
    // one that changes it while the thread runs.
    std::mutex io_mu;
    int master = -1;
    int slave = -1;  // kept open so the master never sees a hang-up
    int wake_r = -1, wake_w = -1;
    std::string path;
    std::vector<std::string> links;

    // An endless babble in progress: the loop writes `frame` at `next`, then every
    // `gap`, until the master writes or `end` passes. Touched by the thread only.
    struct Babble {
        bool on = false;
        std::vector<uint8_t> frame;
        unsigned byte_delay_ms = 0;
        Clock::duration gap{};
        Clock::time_point next, end;
    } babble;

    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};

    // The thread (bus_thread.cpp).
    void loop();
    void handle(const uint8_t* frame, size_t n);
    void replay(Request& rec);
    bool wait_until(Clock::time_point deadline);
    bool write_out(const uint8_t* data, size_t n, Clock::time_point give_up);
    bool send_frame(const std::vector<uint8_t>& bytes, unsigned byte_delay_ms,
                    Clock::duration room_wait);
    bool send_stray(const std::vector<uint8_t>& bytes, unsigned byte_delay_ms,
                    Clock::duration room_wait);
    void babble_on(std::vector<uint8_t> frame, unsigned byte_delay_ms, unsigned gap_ms,
                   unsigned for_ms);
    void babble_step();
    void close_line();
    void drain_wake();
    bool abandon();
    Clock::duration gap() const;
};

}  // namespace zetsim
