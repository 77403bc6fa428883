// The memory that candrv serve's queues of output take: each client's queue
// within a limit of its own, and all of them together within a total. Any
// queue may hold FLOOR bytes whatever the others hold; beyond that it grows
// only while the total has room. A queue takes exactly the memory it is
// given, in steps that double up to its limit, and gives back what it holds
// beyond RETAINED once it has drained.
#pragma once

#include <cstddef>
#include <string>

namespace candrv {

class OutputBudget {
public:
    static constexpr size_t FLOOR = 16 * 1024;
    // What a drained queue keeps for the next batch of a client that keeps up.
    static constexpr size_t RETAINED = 4 * 1024;

    explicit OutputBudget(size_t total) : total_(total) {}

    enum class Room { Made, OverLimit, OverTotal };
    // Room for `size` more bytes in *queue, within `limit` and the total;
    // when it is made, *queue has it.
    Room makeRoom(std::string *queue, size_t size, size_t limit);
    // After a send: a drained queue gives back its memory.
    void settle(std::string *queue);
    // A queue that goes away.
    void release(std::string *queue);
    // The memory of every queue beyond its floor.
    size_t held() const { return held_; }

private:
    static size_t charge(size_t capacity) { return capacity > FLOOR ? capacity - FLOOR : 0; }
    // Whether a queue of this capacity may grow to `step`.
    bool fits(size_t capacity, size_t step) const;
    void resize(std::string *queue, size_t capacity);
    size_t total_;
    size_t held_ = 0;
};

} // namespace candrv
