#include "engine/core/Assignment.h"

namespace Nox::T8 {

T8Assignment::~T8Assignment()
{
    // Iteratively, so a long chain cannot exhaust the stack.
    T8Assignment* rest = next;
    next = nullptr;
    while (rest) {
        T8Assignment* following = rest->next;
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

void T8Assignment::append(T8Assignment* assignment)
{
    T8Assignment* last = this;
    while (last->next)
        last = last->next;
    last->next = assignment;
}

} // namespace Nox::T8
