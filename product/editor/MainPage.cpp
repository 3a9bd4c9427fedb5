/*
 * Keeps the selected voice, the edit mode, the pads and the voice highlights in step on the
 * editor's main page. The page registry may create the page before its widgets exist, so restored
 * state waits in two members until buildWidgets() has made the form and wired its signals. From
 * then on a click on a voice button or a change of mode ends in showSelection(), which reads the
 * mode back from the pads, so the pads have to be updated first. The sequencer is reached through
 * a proxy that setRootDSP() points at a new engine node.
 */
#include "product/editor/MainPage.h"

#include "engine/core/Node.h"
#include "engine/core/vxDSP.h"
#include "gui/Pixmap.h"
#include "gui/vxFrame.h"
#include "gui/vxMeter.h"
#include "gui/vxPoti.h"
#include "gui/vxPushButton.h"
#include "gui/vxSimpleRadioButton.h"
#include "product/editor/SetupPage.h"
#include "platform/os/KeyState.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "shell/PageRegistry.h"
#include "shell/Router.h"

#include <QDataStream>
#include <QLabel>
#include <QPixmap>
#include <QPixmapCache>

#include <cstdint>

namespace {

// Cleared by the first main page of the process.
bool showIntroPicture = true;

constexpr int kHighlight = 255;
const char* const kSequencerPath = "patch/seq";
const char* const kLabelImagePrefix = ":/png/prerendered_qlabel/prerendered_";

// The editor's main page waits for the editor to be shown unless it is
// already on screen.
Page* createMainPage(QWidget* parent)
{
    const bool onScreen = parent && parent->isVisible();
    return new MainPage(parent, onScreen ? MainPage::Widgets::Now : MainPage::Widgets::WhenShown);
}

// Writes a layer's intensity and repaints the widget, only on a change.
void setIntensity(QWidget* widget, RenderData& layer, int intensity)
{
    if (layer.drawIntensity == intensity)
        return;
    layer.drawIntensity = intensity;
    if (ChildPainter* painter = ChildPainter::painterOf(widget))
        painter->scheduleRepaint();
}

} // namespace

void registerZokaPages()
{
    PageRegistry::instance().registerCreator(MainPage::kPageName, &createMainPage);
    registerSetupPage();
}

bool MainPage::introPicturePending()
{
    return showIntroPicture;
}

void MainPage::setIntroPicturePending(bool pending)
{
    showIntroPicture = pending;
}

MainPage::MainPage(QWidget* parent, Widgets widgets) : PageWithRootDSP(parent)
{
    if (widgets == Widgets::Now)
        buildWidgets();
}

void MainPage::buildWidgets()
{
    if (m_built)
        return;
    m_built = true;
    // The reset further down writes zero to both members, so a state restored earlier is copied
    // out first and put back at the end.
    const qint32 restoredVoice = m_selectedVoice;
    const qint32 restoredMode = m_editMode;

    setupUi(this);
    RenameKit->hide();

    // The labels show pictures of their texts, drawn at build time, decoded
    // once per process.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_NoSystemBackground);
        const QString path = QString::fromLatin1(kLabelImagePrefix) + label->objectName() + QStringLiteral(".png");
        QPixmap picture;
        if (!QPixmapCache::find(path, &picture)) {
            picture = QPixmap::fromImage(readImageFile(path));
            QPixmapCache::insert(path, picture);
        }
        label->setPixmap(picture);
    }

    connect(DRSCopy, SIGNAL(clicked()), Pads, SLOT(copyPattern()));
    connect(DRSClear, SIGNAL(clicked()), Pads, SLOT(clearPattern()));
    connect(EditMode, SIGNAL(valueChanged(double)), Pads, SLOT(setEditMode(double)));
    connect(Pads, SIGNAL(editModeChanged(double)), EditMode, SLOT(setValue(double)));
    connect(Pads, SIGNAL(editModeChanged(double)), this, SLOT(editModeChanged(double)));
    // Connected after the link from EditMode to the pads. Qt runs direct connections in the order
    // they were made, so the pads hold the new mode by the time showSelection() reads it.
    connect(EditMode, SIGNAL(valueChanged(double)), this, SLOT(editModeChanged(double)));
    for (vxPushButton* button : {Instr0, Instr1, Instr2, Instr3, Instr4, Instr5, Instr6, Instr7, Instr8, Instr9})
        connect(button, SIGNAL(clicked()), this, SLOT(instrumentSelected()));

    // Any change made on the page but on the copy button itself ends a
    // pending pattern copy; a widget of several kinds is connected per kind.
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (qobject_cast<vxPoti*>(widget))
            connect(widget, SIGNAL(valueChanged(double)), this, SLOT(deactivateCopyMode()));
        if (qobject_cast<vxFader*>(widget))
            connect(widget, SIGNAL(valueChanged(double)), this, SLOT(deactivateCopyMode()));
        if (qobject_cast<vxSimpleRadioButton*>(widget))
            connect(widget, SIGNAL(valueChanged(double)), this, SLOT(deactivateCopyMode()));
        // DRSCopy is left out because its click also runs copyPattern(), and ending the copy in
        // the same click would cancel what it just began.
        if (qobject_cast<vxPushButton*>(widget) && widget->objectName() != QLatin1String("DRSCopy"))
            connect(widget, SIGNAL(clicked()), this, SLOT(deactivateCopyMode()));
    }

    m_selectedVoice = 0;
    m_editMode = 0;
    instrumentSelected();
    Pads->endCopy();
    Pads->setEditModeValue(0);
    Pads->refreshPads();
    Pads->flashStepLight();
    Pads->endCopy();

    if (showIntroPicture)
        PatternDisplay->restartExtendedAnimation();
    showIntroPicture = false;

    if (m_restoredUnbuilt) {
        m_restoredUnbuilt = false;
        m_selectedVoice = restoredVoice;
        m_editMode = restoredMode;
        showRestoredState();
    }
}

MainPage::~MainPage()
{
    m_sequencerProxy.detach();
}

bool MainPage::saveState(QDataStream& stream)
{
    stream << m_selectedVoice << m_editMode;
    return true;
}

bool MainPage::restoreState(QDataStream& stream)
{
    qint32 voice = 0;
    qint32 mode = 0;
    stream >> voice >> mode;
    // A stream that ends early leaves both members as they were.
    if (stream.status() != QDataStream::Ok)
        return false;
    // A stored state from elsewhere must not select a voice that is not
    // there.
    m_selectedVoice = qBound(0, voice, mainpage::kVoiceCount - 1);
    // Clamps the mode to the two positions, so 5 becomes 1 and -3 becomes 0.
    m_editMode = qBound(0, mode, 1);
    if (!m_built) {
        m_restoredUnbuilt = true;
        return true;
    }
    showRestoredState();
    return true;
}

// Sets the pads' mode before the final redraw, because showSelection() takes the highlight from
// the pads and not from m_editMode.
void MainPage::showRestoredState()
{
    Pads->endCopy();
    Pads->setEditModeValue(m_editMode);
    Pads->refreshPads();
    Pads->flashStepLight();
    EditMode->setValue(m_editMode);
    instrumentSelected();
}

void MainPage::setRootDSP(noxPlugin::IDSPInterface* dsp)
{
    // A router is unwrapped to the DSP it holds. The casts pass null along, so a missing engine or
    // part ends with the proxy watching nothing.
    if (auto* router = dynamic_cast<Router*>(dsp))
        dsp = router->getDSP();
    vxDSP* sequencer = nullptr;
    if (auto* node = dynamic_cast<nox::INode*>(dsp))
        sequencer = dynamic_cast<vxDSP*>(nox::findNode(node, kSequencerPath));
    // The proxy is detached from the old node before the pointer changes and attached again
    // afterwards.
    m_sequencerProxy.detach();
    m_sequencerProxy.setWatched(sequencer);
    m_sequencerProxy.attach();
}

// Serves voice buttons, mode changes and plain calls alike. sender() tells them apart: with no
// sender, or with EditMode or Pads, the selection is just redrawn; a voice button also changes the
// voice, enters edit mode and previews the sound.
void MainPage::instrumentSelected()
{
    QObject* from = sender();
    if (from && from->objectName() != QLatin1String("EditMode") && from->objectName() != QLatin1String("Pads")) {
        // A voice button: "Instr" and the voice index.
        bool ok = false;
        // Skips the five letters of "Instr", so "Instr7" gives voice 7. Voices count from 0 here,
        // while strips and skins count from 1.
        const int voice = from->objectName().mid(5, 6).toInt(&ok, 10);
        if (ok && voice >= 0 && voice < mainpage::kVoiceCount)
            m_selectedVoice = voice;
        Pads->endCopy();
        Pads->setEditModeValue(1);
        Pads->refreshPads();
        Pads->flashStepLight();
        m_editMode = 1;
        EditMode->setValue(1.0);
        // Holding Ctrl selects the voice without playing it.
        if (!platform::asyncKeyboardModifiers().testFlag(Qt::ControlModifier) && m_sequencerProxy.watched()) {
            const std::int32_t lane = m_selectedVoice;
            m_sequencerProxy.setData(kPreviewLaneData, &lane, sizeof lane);
        }
    }
    showSelection();
}

void MainPage::showSelection()
{
    Pads->setLane(m_selectedVoice);
    Pads->refreshPads();
    Pads->flashStepLight();

    // With mode 0 the index is -1, which matches no voice, so the loop clears every highlight.
    const int highlighted = Pads->editMode() < 1 ? -1 : m_selectedVoice;
    vxPushButton* const buttons[] = {Instr0, Instr1, Instr2, Instr3, Instr4, Instr5, Instr6, Instr7, Instr8, Instr9};
    vxFrame* const strips[] = {ChannelBack1, ChannelBack2, ChannelBack3, ChannelBack4, ChannelBack5,
                               ChannelBack6, ChannelBack7, ChannelBack8, ChannelBack9, ChannelBack10};
    vxPushButton* const loaders[] = {InstrLoader1, InstrLoader2, InstrLoader3, InstrLoader4, InstrLoader5,
                                     InstrLoader6, InstrLoader7, InstrLoader8, InstrLoader9, InstrLoader10};
    for (int k = 0; k < mainpage::kVoiceCount; ++k) {
        const bool on = k == highlighted;
        buttons[k]->setValue(on ? 1.0 : 0.0);
        setIntensity(strips[k], strips[k]->layer(0), on ? kHighlight : 0);
        // The loader swaps layers: layer 7 shows for the selected voice, layer 0 and the on layer
        // for the others.
        setIntensity(loaders[k], loaders[k]->layer(7), on ? kHighlight : 0);
        setIntensity(loaders[k], loaders[k]->layer(0), on ? 0 : kHighlight);
        setIntensity(loaders[k], loaders[k]->onLayer, on ? 0 : kHighlight);
    }
}

// When a signal calls this, the sender is EditMode or Pads, so instrumentSelected() goes straight
// to the redraw and does not change the voice or play it.
void MainPage::editModeChanged(double mode)
{
    instrumentSelected();
    m_editMode = static_cast<qint32>(mode);
}

void MainPage::deactivateCopyMode()
{
    if (Pads->copyPending())
        Pads->endCopy();
}
