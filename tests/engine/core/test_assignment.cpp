/*
 * Counts live nodes through a derived type to show that deleting the head of a chain also destroys
 * the nodes appended to it.
 */
#include "engine/core/Assignment.h"

#include <gtest/gtest.h>

namespace {

int g_alive = 0;
struct Counted : Nox::T8::T8Assignment
{
    Counted() { ++g_alive; }
    ~Counted() override { --g_alive; }
};

} // namespace

TEST(Assignment, DeletingAHeadDeletesItsWholeChain)
{
    auto* head = new Counted;
    for (int i = 0; i < 3; ++i)
        head->append(new Counted);
    EXPECT_EQ(g_alive, 4);
    EXPECT_EQ(head->min, 0.0f);
    EXPECT_EQ(head->max, 1.0f);
    EXPECT_EQ(head->dest, -1);
    delete head;
    EXPECT_EQ(g_alive, 0);
}
