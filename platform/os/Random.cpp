/*
 * Keeps one generator per thread, so seeding one leaves the others' sequences alone.
 */
#include "platform/os/Random.h"

namespace platform {

namespace {
thread_local Random15 t_random;
}

int random15()
{
    return t_random.next();
}

void seedRandom15(unsigned seed)
{
    t_random.seed(seed);
}

} // namespace platform
