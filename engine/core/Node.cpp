/*
 * Implements a tree of named nodes and the path functions that walk it. A link has two halves, the
 * parent's child list and the child's parent pointer; removal clears both, but addChild sets only
 * the first. Nodes do not own their children: destroying one detaches it from its parent and
 * leaves its children alive without a parent.
 */
#include "engine/core/Node.h"

#include <algorithm>

namespace nox {

Node::Node(INode* parent)
{
    if (parent) {
        parent->addChild(this);
        m_parent = parent;
    }
}

Node::~Node()
{
    if (m_parent)
        m_parent->removeChild(this);
    std::vector<INode*> all;
    // Non-virtual on purpose: a derived part is already gone here.
    Node::collectChildren(all, std::string());
    // Works on a copy of the list, since removeChild erases from m_children.
    for (INode* child : all)
        Node::removeChild(child);
}

INode* Node::getParent() { return m_parent; }
void Node::setParent(INode* parent) { m_parent = parent; }
std::string Node::getName() { return m_name; }
void Node::setName(const std::string& name) { m_name = name; }
// Leaves the child's parent pointer alone, so a caller linking existing nodes must also call
// setParent. Duplicates are not filtered.
void Node::addChild(INode* child) { m_children.push_back(child); }

bool Node::removeChildNamed(const std::string& name)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if ((*it)->getName() == name) {
            INode* child = *it;
            child->setParent(nullptr);
            // Erasing invalidates the iterator, so the loop has to end here; only the first match
            // is removed.
            m_children.erase(it);
            return true;
        }
    }
    return false;
}

bool Node::removeChild(INode* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return false;
    child->setParent(nullptr);
    m_children.erase(it);
    return true;
}

bool Node::hasChild(const std::string& name)
{
    std::vector<INode*> found;
    collectChildren(found, name);
    return !found.empty();
}

INode* Node::findChild(const std::string& name)
{
    std::vector<INode*> found;
    collectChildren(found, name);
    return found.empty() ? nullptr : found.front();
}

std::vector<INode*> Node::getChildren(const std::string& name)
{
    std::vector<INode*> found;
    collectChildren(found, name);
    return found;
}

INode::IAttribute* Node::getAttribute(const std::string&) { return nullptr; }
bool Node::hasAttribute(const std::string&) { return false; }

// An empty name matches every child, so findChild with an empty name returns the first one.
// Results are appended to out.
void Node::collectChildren(std::vector<INode*>& out, const std::string& name)
{
    for (INode* child : m_children) {
        if (name.empty() || child->getName() == name)
            out.push_back(child);
    }
}

bool Node::removeAllChildren()
{
    std::vector<INode*> all;
    collectChildren(all, std::string());
    for (INode* child : all)
        removeChild(child);
    return true;
}

INode* findNode(INode* start, const std::string& path)
{
    INode* current = start;
    if (!current)
        return nullptr;
    size_t pos = 0;
    // The last part sets pos to size + 1, which ends the loop. Empty parts are skipped, so an
    // empty path returns start and a leading slash does not jump to the root.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Going above a node without a parent gives null and ends the walk.
        current = (part == "..") ? current->getParent() : current->findChild(part);
        if (!current)
            return nullptr;
    }
    return current;
}

INode::IAttribute* findAttribute(INode* start, const std::string& path)
{
    // "a/b/gain" looks up "gain" on node a/b; without a slash the attribute is sought on start
    // itself.
    const size_t slash = path.rfind('/');
    INode* node = start;
    std::string name = path;
    if (slash != std::string::npos) {
        node = findNode(start, path.substr(0, slash));
        name = path.substr(slash + 1);
    }
    return node ? node->getAttribute(name) : nullptr;
}

// Leaves out the root's name and ends in a slash, as in "a/b/", which findNode accepts. If root is
// not an ancestor, the path runs up to the topmost node.
std::string nodePath(INode* root, INode* node)
{
    std::string path;
    while (node && node != root) {
        path = node->getName() + "/" + path;
        node = node->getParent();
    }
    return path;
}

} // namespace nox
