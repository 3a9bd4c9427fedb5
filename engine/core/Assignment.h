#pragma once
// A control assignment: maps the value of a control source onto one
// parameter. Assignments of one source form a chain; the chain owns the
// assignments after its head, so deleting the head deletes the chain.
#include <cstdint>

namespace Nox::T8 {

class T8Assignment
{
public:
    T8Assignment() = default;
    // Deletes the rest of the source chain.
    virtual ~T8Assignment();

    T8Assignment(const T8Assignment&) = delete;
    T8Assignment& operator=(const T8Assignment&) = delete;

    // Links an assignment at the end of this source chain.
    virtual void append(T8Assignment* assignment);

    T8Assignment* next = nullptr;            // next of the same source; owned
    T8Assignment* nextOfDestination = nullptr; // not owned
    std::int32_t active = 1;
    void* destinationEntry = nullptr;
    std::int32_t dest = -1;
    float min = 0.0f;
    float max = 1.0f;
    float sourceValue = 0.5f;
    std::int32_t mode = 0;
    std::uint8_t transient = 0;
};

} // namespace Nox::T8
