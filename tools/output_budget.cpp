#include "output_budget.h"

#include <algorithm>

namespace candrv {

namespace {

// The first step of a queue that outgrows the string's own small buffer.
constexpr size_t FIRST_STEP = 256;

} // namespace

OutputBudget::Room OutputBudget::makeRoom(std::string *queue, size_t size, size_t limit)
{
    const size_t need = queue->size() + size;
    if (need > limit)
        return Room::OverLimit;
    const size_t capacity = queue->capacity();
    if (need <= capacity)
        return Room::Made;
    const size_t want = std::min(limit, std::max({need, 2 * capacity, FIRST_STEP}));
    // Short of room for the whole step: the step up to the floor, or just
    // what is needed.
    for (const size_t step : {want, std::max(need, std::min(want, FLOOR))})
        if (fits(capacity, step)) {
            resize(queue, step);
            return Room::Made;
        }
    return Room::OverTotal;
}

bool OutputBudget::fits(size_t capacity, size_t step) const
{
    return charge(step) <= charge(capacity) || held_ + charge(step) - charge(capacity) <= total_;
}

void OutputBudget::settle(std::string *queue)
{
    if (queue->empty() && queue->capacity() > RETAINED)
        resize(queue, 0);
}

void OutputBudget::release(std::string *queue)
{
    queue->clear();
    resize(queue, 0);
}

void OutputBudget::resize(std::string *queue, size_t capacity)
{
    // A string asked to reserve less than twice what it has takes twice:
    // a new one takes exactly what it is asked for.
    std::string other;
    other.reserve(capacity);
    other.append(*queue);
    held_ = held_ - charge(queue->capacity()) + charge(other.capacity());
    queue->swap(other);
}

} // namespace candrv
