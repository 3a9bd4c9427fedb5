#pragma once
// Reference counting for objects handed between components. A count of
// users, and a small liveness record that outlives the object for as long
// as anyone holds it, so a holder can tell that the object is gone.
#include <atomic>
#include <cstdint>

namespace nox {

class Irefcounted
{
public:
    virtual ~Irefcounted() = default;
    virtual void addRef() = 0;
    virtual void release() = 0;
};

class refcounted : public virtual Irefcounted
{
public:
    struct Liveness
    {
        std::atomic<std::int32_t> holders{1};
        std::atomic<std::int32_t> alive{1};
        refcounted* object = nullptr;
    };

    refcounted();
    ~refcounted() override;
    refcounted(const refcounted&) = delete;
    refcounted& operator=(const refcounted&) = delete;

    void addRef() override;
    // Deletes the object when the last user lets go.
    void release() override;

    std::int32_t useCount() const { return m_uses.load(std::memory_order_acquire); }
    Liveness* liveness() const { return m_liveness; }

private:
    std::atomic<std::int32_t> m_uses{0};
    Liveness* m_liveness;
};

} // namespace nox
