// zetsim::Replay: a bus that answers as the drives in a port log answered.
//
// A port log written at log level 3 holds one result line per call (the
// function, its arguments, the values it read and its result) and, before it,
// the transport's lines for a failed exchange: time-outs, the bytes of a
// partial or refused reply, replies from another slave or for another
// function, damaged frames. It does not hold the request frames themselves, and
// its time stamps are whole seconds. The replay rebuilds, for each call it
// knows, the request the library sent and what came back:
//
//   - a read's reply carries the values of its result line;
//   - a write that succeeded is acknowledged as a drive acknowledges it;
//   - a time-out is a silence; a partial or refused reply is the bytes the log
//     dumped; a damaged frame is the reply's shape with a broken CRC; a reply
//     from another slave or for another function goes out before the outcome,
//     as the stray frame it was (on to the master's limit of 31 where it gave up);
//   - "AttachBoard(P, S) Connected" is an answer to the identification request.
//
// Matching: every request frame is keyed by slave, function kind (read,
// write, identify), first register and (for reads) register count. Each key has
// the answers recorded for it in the order of the log; a request takes the next
// one. A request the log holds no (further) answer for gets no reply: the
// replay stays silent, as a drive would that is not on the line, and counts it
// in unmatched(). So the library sees a time-out where the log ends, never an
// invented value.
//
// What the log cannot give back: delays shorter than the reply budget (the
// stamps are seconds), the exact bytes of a reply with a broken CRC, and the
// registers a function drops (a read's unused upper byte is replayed as 0).
// Calls of several transactions (position-table items, assignment maps,
// slave information, firmware memory) and raw register access are not
// replayed; their lines count in skipped_lines().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zetsim {

class Replay {
public:
    // What the replay writes back for one request: frames (or partial frames)
    // in order, a few milliseconds apart; none at all is a silence.
    struct Answer {
        std::vector<std::vector<uint8_t>> frames;
        bool matched = false;
    };

    // Reads a port log; null with the reason in `error` when the file cannot
    // be read or holds no exchange the replay knows.
    static std::unique_ptr<Replay> FromLogFile(const std::string& path, std::string& error);
    // The same from the log's text.
    static std::unique_ptr<Replay> FromLogText(const std::string& text, std::string& error);
    ~Replay();

    // The answer to one request frame (CRC checked by the caller); any thread.
    Answer answer(const uint8_t* frame, size_t n);

    std::vector<uint8_t> slaves() const;  // the slave numbers the log holds answers for
    size_t exchanges() const;             // answers read from the log
    size_t remaining() const;             // answers not yet taken
    size_t skipped_lines() const;         // result lines of calls the replay does not rebuild
    std::vector<std::vector<uint8_t>> unmatched() const;  // requests answered with silence

    struct Impl;

private:
    explicit Replay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> p_;
};

// "ok replay exchanges N remaining M unmatched K skipped L slaves 1,2": how
// much of the log a replay has used, as the control command "replay" answers.
std::string DescribeReplay(const Replay& replay);

}  // namespace zetsim
