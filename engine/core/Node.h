#pragma once
// The named node tree every engine object and controller belongs to.
// Nodes never own their children: the owner of a node deletes it.
// Nothing here locks; a tree is changed by its owner on one thread at a time.
#include <string>
#include <vector>

namespace nox {

class IObject
{
public:
    virtual ~IObject() = default;
};

class INode : public IObject
{
public:
    // A named attribute of a node (parameter, action, notification).
    class IAttribute : public IObject
    {
    };

    ~INode() override = default;
    virtual INode* getParent() = 0;
    virtual void setParent(INode* parent) = 0;
    virtual std::string getName() = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void addChild(INode* child) = 0;
    virtual bool removeChildNamed(const std::string& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const std::string& name) = 0;
    virtual INode* findChild(const std::string& name) = 0;
    virtual std::vector<INode*> getChildren(const std::string& name) = 0;
    virtual IAttribute* getAttribute(const std::string& name) = 0;
    virtual bool hasAttribute(const std::string& name) = 0;
};

class Node : public INode
{
public:
    explicit Node(INode* parent = nullptr);
    ~Node() override;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* getParent() override;
    void setParent(INode* parent) override;
    std::string getName() override;
    void setName(const std::string& name) override;
    void addChild(INode* child) override;
    bool removeChildNamed(const std::string& name) override;
    bool removeChild(INode* child) override;
    bool hasChild(const std::string& name) override;
    INode* findChild(const std::string& name) override;
    std::vector<INode*> getChildren(const std::string& name) override;
    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // Appends every child named `name` in list order; an empty name selects all.
    virtual void collectChildren(std::vector<INode*>& out, const std::string& name);
    virtual bool removeAllChildren();

private:
    std::vector<INode*> m_children;
    INode* m_parent = nullptr;
    std::string m_name;
};

// Resolves a '/'-separated path from `start`: "." stays, ".." goes up, empty
// parts are skipped (a leading '/' does not lead to the root).
INode* findNode(INode* start, const std::string& path);
// The attribute named by the last part of `path` on the node the rest names.
INode::IAttribute* findAttribute(INode* start, const std::string& path);
// "a/b/c/" for a node three levels below `root`; "" for the root itself.
std::string nodePath(INode* root, INode* node);

} // namespace nox
