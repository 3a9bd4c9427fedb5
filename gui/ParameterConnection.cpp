/*
 * Carries a widget's changes to one DSP parameter and the parameter's values back to the widget.
 * Construction attaches the proxy, links whichever members of a fixed table the widget declares,
 * then sends the starting values through those links. From then on a widget change passes through
 * valueChanged to the DSP and leaves again as a signal without arguments, while text requests are
 * answered from the parameter's record. release cuts all of this before the object is deleted.
 */
#include "gui/ParameterConnection.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "gui/ValueText.h"

#include <QMetaMethod>

#include <deque>

namespace {

using nox::kMuteCode;
using nox::kSoloCode;

// What the connection links, in this order: a widget signal to one of ours
// (towardsUs) or one of our signals to a widget slot.
struct Link
{
    bool towardsUs;
    const char* widgetMember;
    const char* ownMember;
    // Tells findMethod which kind of own member to look up. stateChanged() is towardsUs and yet a
    // signal here, so the widget's signal is passed straight on without a slot.
    bool ownIsSignal;
};

const Link kLinks[] = {
    {true, "valueChanged(double)", "valueChanged(double)", false},
    {false, "setValue(double)", "setValue(double)", true},
    {false, "setValueOffset(double)", "setValueOffset(double)", true},
    {true, "beginValueChange()", "beginValueChange()", false},
    {true, "endValueChange()", "endValueChange()", false},
    {false, "setDefaultValue(double)", "setDefaultValue(double)", true},
    {false, "setAutomation(int)", "setAutomationState(int)", true},
    {true, "getValueText(QString&,double)", "getValueText(QString&,double)", false},
    {true, "getValueFromText(QString,double&)", "getValueFromText(QString,double&)", false},
    {true, "displayValueRequested()", "displayValueRequested()", false},
    {true, "contextMenuRequested(QPoint)", "contextMenuRequested(QPoint)", false},
    {true, "stateChanged()", "stateChanged()", true},
};

constexpr std::size_t kLinkCount = sizeof(kLinks) / sizeof(kLinks[0]);

// Returns an invalid QMetaMethod when the class lacks the signature, which is how optional widget
// members are recognised. Normalising makes the spelling match the form the meta-object stores.
QMetaMethod findMethod(const QMetaObject* meta, const char* signature, bool signal)
{
    const QByteArray normalised = QMetaObject::normalizedSignature(signature);
    const int index = signal ? meta->indexOfSignal(normalised.constData()) : meta->indexOfSlot(normalised.constData());
    return index < 0 ? QMetaMethod() : meta->method(index);
}

// The methods of every link for one widget class and one connection class.
struct ResolvedLinks
{
    const QMetaObject* widgetMeta = nullptr;
    const QMetaObject* ownMeta = nullptr;
    QMetaMethod widget[kLinkCount];
    QMetaMethod own[kLinkCount];
};

// Looked up once per pair of classes: a page binds dozens of widgets of a few
// classes, and the search by signature is most of what a binding costs.
// Meta-objects are static data, alive as long as the library.
const ResolvedLinks& resolvedLinks(const QMetaObject* widgetMeta, const QMetaObject* ownMeta)
{
    thread_local std::deque<ResolvedLinks> known; // stable addresses as it grows
    for (const ResolvedLinks& entry : known)
        if (entry.widgetMeta == widgetMeta && entry.ownMeta == ownMeta)
            return entry;
    ResolvedLinks entry;
    entry.widgetMeta = widgetMeta;
    entry.ownMeta = ownMeta;
    for (std::size_t i = 0; i < kLinkCount; ++i) {
        const Link& link = kLinks[i];
        // The widget's side is a signal when the link runs towards us and a slot otherwise:
        // "setValue(double)" is sought among its slots, "valueChanged(double)" among its signals.
        entry.widget[i] = findMethod(widgetMeta, link.widgetMember, link.towardsUs);
        // Where the widget lacks the member, own[i] stays invalid too; connectWidget tests only
        // the widget's side.
        if (entry.widget[i].isValid())
            entry.own[i] = findMethod(ownMeta, link.ownMember, link.ownIsSignal);
    }
    known.push_back(entry);
    return known.back();
}

} // namespace

ParameterConnection::ParameterConnection(QObject* widget, const vxDSP::vxParameter& parameter)
    : QObject(nullptr)
    , m_widget(widget)
    , m_proxy(dynamic_cast<vxDSP*>(parameter.owner), nullptr)
    , m_index(parameter.index)
{
    m_proxy.attach();
    // Must precede the emits below, since a signal sent before the links exist never reaches the
    // widget.
    connectWidget();

    noxPlugin::IDSPInterface* node = dsp();
    const vxParameterInfo* info = record();
    if (node) {
        emit setValue(node->getParameter(m_index));
        const bool stepped = info && info->type && info->type->getStepCount() != 0;
        // An offset goes only to parameters without steps: a step count of 5 skips it, while a
        // count of 0, a missing type or a missing record lets it through if the DSP reports one.
        if (!stepped) {
            int hasOffset = 0;
            const float offset = node->getParameterExtra(m_index, &hasOffset);
            if (hasOffset)
                emit setValueOffset(offset);
        }
    }
    // Needs only the record, so the default is sent even when there is no DSP to read a value
    // from.
    if (info)
        emit setDefaultValue(info->defaultValue);
}

ParameterConnection::~ParameterConnection()
{
    m_proxy.detach();
}

noxPlugin::IDSPInterface* ParameterConnection::dsp() const
{
    vxDSP* node = m_proxy.watched();
    return node ? static_cast<noxPlugin::IDSPInterface*>(node) : nullptr;
}

const vxParameterInfo* ParameterConnection::record()
{
    return m_proxy.getParameterInfo(m_index);
}

// These two indexes are four-character codes rather than positions in the DSP's parameter list.
bool ParameterConnection::isPseudoParameter() const
{
    return m_index == kMuteCode || m_index == kSoloCode;
}

void ParameterConnection::connectWidget()
{
    if (!m_widget)
        return;
    const ResolvedLinks& methods = resolvedLinks(m_widget->metaObject(), metaObject());
    for (std::size_t i = 0; i < kLinkCount; ++i) {
        if (!methods.widget[i].isValid())
            continue;
        // Both ends live on the GUI thread, so the calls are direct. The text links rely on that:
        // their reference arguments are filled before the widget's emit returns.
        if (kLinks[i].towardsUs)
            QObject::connect(m_widget, methods.widget[i], this, methods.own[i]);
        else
            QObject::connect(this, methods.own[i], m_widget, methods.widget[i]);
    }
}

void ParameterConnection::release()
{
    m_proxy.detach();
    if (m_widget) {
        // Has to come before m_widget is cleared, and the widget must still exist, because
        // m_widget is a plain pointer.
        QObject::disconnect(m_widget, nullptr, this, nullptr);
        QObject::disconnect(this, nullptr, m_widget, nullptr);
    }
    // Also drops receivers other than the widget, so nobody hears from this connection while it
    // waits to be deleted.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    m_widget = nullptr;
}

void ParameterConnection::valueChanged(double val)
{
    // The DSP is set before the signal goes out, so listeners run after the change. With the DSP
    // gone the signal is still emitted.
    if (noxPlugin::IDSPInterface* node = dsp())
        node->setParameter(m_index, static_cast<float>(val));
    emit signalValueChange();
}

void ParameterConnection::beginValueChange()
{
    emit signalBeginValueChange();
}

void ParameterConnection::endValueChange()
{
    emit signalEndValueChange();
}

void ParameterConnection::activated(int) {}

void ParameterConnection::getValueText(QString& ins, double value)
{
    // ins is input as well as result: the widget's text is handed to the formatter and then
    // replaced.
    ins = formatRecordText(record(), ins, value);
}

void ParameterConnection::getValueFromText(QString ins, double& value)
{
    const vxParameterInfo* info = record();
    // Each early return leaves value as the caller set it, so the widget's own initial value
    // stands when the text cannot be parsed here.
    if (!info || !info->type)
        return;
    noxPlugin::IDSPInterface* node = dsp();
    if (!node && !isPseudoParameter())
        return;
    // The parser gets the present value along with the text. 'mute' and 'solo' always pass 0.0 and
    // so can be parsed without a DSP.
    const float current = (node && !isPseudoParameter()) ? node->getParameter(m_index) : 0.0f;
    value = info->type->parseText(ins.toUtf8().constData(), current);
}

void ParameterConnection::contextMenuRequested(QPoint pos)
{
    emit signalContextMenuRequested(pos);
}

void ParameterConnection::displayValueRequested()
{
    emit signalDisplayValueRequested();
}
