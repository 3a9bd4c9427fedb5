/*
 * Builds a router, an engine and an assignment object the first time the router id is queried, and
 * logs what the engine is sent so that tests can compare it. The engine keeps the strings and rows
 * that its parameter table points to. The plug-in object adds the three as interfaces and leaves
 * the lookup itself to its base class.
 */
#include "TestProduct.h"

#include "engine/core/ParameterTypes.h"

#include "engine/core/Observer.h"

namespace testproduct {

namespace {
vxParameterTypeNote& noteType()
{
    // A static, because the tables hold only its address and it has to outlive the engines.
    static vxParameterTypeNote type(nullptr, 0, 127);
    return type;
}
} // namespace

EngineDSP::EngineDSP(int count, const std::string& name, vxDSP_Parent* parent)
    : vxDSP(parent, nullptr), nox::CInterfaceComponent(noxPlugin::kEngineId)
{
    setName(name);
    m_names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        m_names.push_back("P" + std::to_string(i));
    // The names are complete before this loop takes pointers into them; a reallocation would move
    // short strings and leave the pointers dangling.
    for (int i = 0; i < count; ++i) {
        const char* text = m_names[static_cast<size_t>(i)].c_str();
        // Parameter 5 takes notes, for key learn.
        vxParameterType* type = i == 5 ? &noteType() : nullptr;
        m_table.push_back({i, text, 0, 0.25f, text, type, nullptr, 0, nullptr});
    }
    // Passed on after the last push_back, since growth could move the rows.
    setParameterTable(m_table.data(), count, count);
}

bool EngineDSP::setData(int id, const void* data, int length)
{
    // Null data is logged as an empty array, whatever the length says.
    received.emplace_back(id, data ? QByteArray(static_cast<const char*>(data), length) : QByteArray());
    return true;
}

const void* EngineDSP::getData(int id, int* length)
{
    auto it = blocks.find(id);
    if (it == blocks.end()) {
        *length = 0;
        return nullptr;
    }
    *length = it->second.size();
    return it->second.constData();
}

bool EngineDSP::handleEvent(const unsigned char* event, int, bool)
{
    // Copies exactly three bytes, so the caller must supply at least three.
    midiReceived.emplace_back(event, event + 3);
    return true;
}

int EngineDSP::mapChildParameter(noxPlugin::IDSPInterface* node, int index)
{
    return (node && node == mappedChild && index == mappedChildIndex) ? mappedOwnIndex : -1;
}

void EngineDSP::raiseOwnChange(int index)
{
    if (auto* chain = getObserverChain())
        chain->notify(this, 2, index, getParameter(index), nullptr, 0);
}

Plugin::~Plugin()
{
    // Still null if the router id was never queried.
    if (m_routerObject)
        m_routerObject->release(); // releases the engine as well
}

nox::CInterfaceComponent* Plugin::queryInterface(const int& id)
{
    // Built before the base looks the id up, so the first query already finds the router; the null
    // test prevents a second build.
    if (id == noxPlugin::kRouterId && !m_routerObject)
        buildAudioSide();
    return CFoundryPlugin::queryInterface(id);
}

void Plugin::buildAudioSide()
{
    m_routerObject = new Router(m_hostAdapter);
    m_engine = new EngineDSP;
    m_routerObject->setDSP(m_engine);
    // The query yields a CInterfaceComponent, so a dynamic_cast has to cross to the automation
    // interface; a null result stays null.
    m_routerObject->setAutomation(
        dynamic_cast<noxPlugin::IAutomationInterface*>(CFoundryPlugin::queryInterface(noxPlugin::kAutomationId)));
    m_router = m_routerObject;
    m_assignmentContext = new AssignmentContext{m_engine};
    m_instanceAssignments = new InstanceAssignments(m_routerObject->getParentInterface(), m_routerObject,
                                                    m_engine, m_engine);
    addInterfaceWithId(m_routerObject, noxPlugin::kRouterId);
    addInterfaceWithId(m_engine, noxPlugin::kEngineId);
    addInterface(m_instanceAssignments);
}

namespace {
noxPlugin::CPlugin* createPlugin(noxPlugin::CExternalInterfaceAdapter* adapter)
{
    return new Plugin(adapter);
}
} // namespace

void registerTestProduct()
{
    noxPlugin::PluginFactory::instance().registerCreator(noxPlugin::kPluginInstanceName, &createPlugin);
}

} // namespace testproduct
