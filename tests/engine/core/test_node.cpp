/*
 * Checks path lookup in the node tree, the links between parents and children, and the lookup of
 * interface components by id. The path tests build a fresh Tree each and compare returned pointers
 * with the addresses of its members, since names alone could not tell the two twins apart. The
 * last two tests use a compound and plain components directly, without a tree.
 */
#include "engine/core/InterfaceComponent.h"
#include "engine/core/Node.h"

#include <gtest/gtest.h>

#include <memory>

using nox::INode;
using nox::Node;

namespace {

class NamedNode : public Node
{
public:
    NamedNode(INode* parent, const std::string& name) : Node(parent) { setName(name); }
};

// An attribute-bearing node: answers every name with its own attribute.
class AttributeNode : public NamedNode
{
public:
    using NamedNode::NamedNode;
    struct Attribute : INode::IAttribute
    {
        std::string name;
    };
    IAttribute* getAttribute(const std::string& name) override
    {
        last.name = name;
        return &last;
    }
    // One object serves every lookup on this node. The returned pointer stays the same and the
    // next call overwrites the name, so a test must read the name before it asks again.
    Attribute last;
};

// root
//  +- a
//  |   +- b (attribute node)
//  |        +- c
//  +- twin (first)
//  +- twin (second)
struct Tree
{
    // Members are built in this order and destroyed in reverse, so each parent exists before its
    // children and outlives them. The order also puts twin1 ahead of twin2 among root's children.
    NamedNode root{nullptr, "root"};
    NamedNode a{&root, "a"};
    AttributeNode b{&a, "b"};
    NamedNode c{&b, "c"};
    NamedNode twin1{&root, "twin"};
    NamedNode twin2{&root, "twin"};
};

} // namespace

TEST(NodePaths, ResolveFromStartNode)
{
    Tree t;
    // The path is walked part by part: empty parts and "." stay on the node, ".." goes to the
    // parent. From c, "../../../a/b/c" climbs to b, a and root, then comes down to c again.
    struct Case
    {
        INode* start;
        const char* path;
        INode* expected;
    } cases[] = {
        {&t.root, "", &t.root},
        {&t.root, ".", &t.root},
        {&t.root, "./", &t.root},
        {&t.root, ".//", &t.root},
        {&t.root, "a/b", &t.b},
        {&t.root, "a/./b", &t.b},
        {&t.root, "a/../a", &t.a},
        {&t.root, "/a", &t.a},            // a leading '/' is not the root
        {&t.root, "a//b/", &t.b},
        {&t.c, "../..", &t.a},
        {&t.c, "../../../a/b/c", &t.c},
        {&t.root, "..", nullptr},          // above a root
        {&t.root, "x/b", nullptr},         // missing middle part
        {&t.root, "a/x/../b", nullptr},    // no recovery after a miss
        {&t.root, "twin", &t.twin1},
        {nullptr, "a", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nox::findNode(c.start, c.path), c.expected) << "path '" << c.path << "'";
}

TEST(NodePaths, AttributesResolveOnTheNodeBeforeTheLastPart)
{
    Tree t;
    auto* viaPath = dynamic_cast<AttributeNode::Attribute*>(nox::findAttribute(&t.root, "a/b/Level"));
    ASSERT_NE(viaPath, nullptr);
    EXPECT_EQ(viaPath, &t.b.last);
    EXPECT_EQ(viaPath->name, "Level");

    // Without a node part the start node itself is asked.
    EXPECT_EQ(nox::findAttribute(&t.b, "Level"), &t.b.last);
    EXPECT_EQ(nox::findAttribute(&t.b, "/Level"), &t.b.last);
    EXPECT_EQ(nox::findAttribute(&t.root, "Level"), nullptr);
    EXPECT_EQ(nox::findAttribute(&t.root, "missing/Level"), nullptr);
}

TEST(NodePaths, NodePathRoundTripsThroughFindAttribute)
{
    Tree t;
    // The path leaves out the root's own name and ends in a slash, so an attribute name can be
    // added directly: "a/b/" plus "Gain" reaches b's attribute.
    EXPECT_EQ(nox::nodePath(&t.root, &t.c), "a/b/c/");
    EXPECT_EQ(nox::nodePath(&t.root, &t.root), "");
    EXPECT_EQ(nox::nodePath(&t.a, &t.c), "b/c/");
    // A root that is not an ancestor: the walk runs to the top of the tree.
    EXPECT_EQ(nox::nodePath(&t.twin1, &t.b), "root/a/b/");
    EXPECT_EQ(nox::findAttribute(&t.root, nox::nodePath(&t.root, &t.b) + "Gain"), &t.b.last);
}

TEST(NodeTree, DuplicateNamesAndPointers)
{
    Tree t;
    auto twins = t.root.getChildren("twin");
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_EQ(twins[0], &t.twin1);
    EXPECT_EQ(twins[1], &t.twin2);
    // An empty name selects all direct children: a and the two twins, not b or c further down.
    EXPECT_EQ(t.root.getChildren("").size(), 3u);

    EXPECT_TRUE(t.root.removeChildNamed("twin"));
    EXPECT_EQ(t.twin1.getParent(), nullptr);
    EXPECT_EQ(t.root.findChild("twin"), &t.twin2);
    EXPECT_FALSE(t.root.removeChildNamed("nobody"));

    NamedNode loose(nullptr, "loose");
    t.root.addChild(&loose);
    t.root.addChild(&loose);
    // Adding the same pointer twice makes two entries, and setParent adds no third. Each
    // removeChild takes out one of them, so the child is gone only after two calls.
    loose.setParent(&t.root);
    EXPECT_EQ(t.root.getChildren("loose").size(), 2u);
    EXPECT_TRUE(t.root.removeChild(&loose));
    EXPECT_EQ(t.root.getChildren("loose").size(), 1u);
    EXPECT_TRUE(t.root.removeChild(&loose));
    EXPECT_FALSE(t.root.removeChild(&loose));
    EXPECT_FALSE(t.root.hasChild("loose"));
}

TEST(NodeTree, DestroyingAParentUnlinksButKeepsChildren)
{
    // Both children are declared outside the block so that they outlive the parent. Its destructor
    // has to clear their parent pointers, or they would point at a destroyed object.
    NamedNode childA(nullptr, "x");
    NamedNode childB(nullptr, "y");
    {
        NamedNode parent(nullptr, "p");
        parent.addChild(&childA);
        childA.setParent(&parent);
        parent.addChild(&childB);
        childB.setParent(&parent);
    }
    EXPECT_EQ(childA.getParent(), nullptr);
    EXPECT_EQ(childB.getParent(), nullptr);

    // A child destroyed first leaves its parent's list.
    NamedNode parent(nullptr, "p");
    {
        NamedNode temporary(&parent, "t");
        EXPECT_TRUE(parent.hasChild("t"));
    }
    EXPECT_FALSE(parent.hasChild("t"));
    EXPECT_TRUE(parent.removeAllChildren());
}

TEST(InterfaceCompound, HandsOutComponentsById)
{
    nox::CMappedInterfaceCompound compound(1000);
    nox::CInterfaceComponent first(4);
    nox::CInterfaceComponent second(4);
    nox::CInterfaceComponent own(1000);

    EXPECT_EQ(compound.addInterface(&first), &first);
    EXPECT_EQ(compound.addInterfaceWithId(&second, 4), nullptr); // taken: old one kept
    EXPECT_EQ(compound.queryInterface(4), &first);
    EXPECT_EQ(compound.addInterfaceWithId(&own, 1000), &own);
    EXPECT_EQ(compound.queryInterface(1000), &compound); // own id wins
    EXPECT_EQ(compound.queryInterface(5), nullptr);

    // Removal by component goes by the id it reports, whoever sits there.
    EXPECT_TRUE(compound.removeInterface(&second));
    EXPECT_EQ(compound.queryInterface(4), nullptr);
    EXPECT_FALSE(compound.removeInterfaceById(4));
    // The one entry left is own: it is stored under 1000 although a query for 1000 returns the
    // compound.
    EXPECT_EQ(compound.removeAllInterfaces(), 1);
    EXPECT_EQ(compound.removeAllInterfaces(), 0);
}

TEST(InterfaceComponent, PlainComponentAnswersOnlyItsOwnId)
{
    nox::CInterfaceComponent component(7);
    nox::CInterfaceComponent other(8);
    EXPECT_EQ(component.queryInterface(7), &component);
    EXPECT_EQ(component.queryInterface(8), nullptr);
    EXPECT_EQ(component.addInterface(&other), nullptr);
    EXPECT_FALSE(component.removeInterfaceById(7));
    // A component whose owner was not set counts as its own owner, the same as one set to itself.
    EXPECT_TRUE(component.isOwnedByItself());
    component.setOwner(&component);
    EXPECT_TRUE(component.isOwnedByItself());
    component.setOwner(&other);
    EXPECT_FALSE(component.isOwnedByItself());
}
