#pragma once
// The toolkit's text field for a parameter value: shows the value through a
// value-text format, steps it with the wheel and the Up and Down keys, and
// turns typed text back into a normalised value when editing ends. In
// double-click mode it behaves like a label until a double click starts
// editing. While it takes text, the application's text-entry flag keeps key
// strokes in the editor. GUI thread only.
#include "gui/ChildPainter.h"
#include "gui/vxFrame.h"

#include <QLineEdit>
#include <QString>

class QTimer;
class vxEventRouter;

class vxLineEdit : public QLineEdit, public ValueStringRequester, public RepaintScheduler
{
    Q_OBJECT
    Q_INTERFACES(ValueStringRequester RepaintScheduler)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(QString format READ format WRITE setFormat)
    Q_PROPERTY(int steps READ steps WRITE setSteps)
    Q_PROPERTY(bool upperCase READ upperCase WRITE setUpperCase)
    Q_PROPERTY(bool doubleClickToEdit READ doubleClickToEdit WRITE setDoubleClickToEdit)
    Q_PROPERTY(bool showElided READ showElided WRITE setShowElided)

public:
    explicit vxLineEdit(QWidget* parent = nullptr);
    ~vxLineEdit() override;

    double value() const { return m_value; }
    QString format() const { return m_format; }
    void setFormat(const QString& format);
    int steps() const { return m_steps; }
    bool upperCase() const { return m_upperCase; }
    bool doubleClickToEdit() const { return m_doubleClickToEdit; }
    void setDoubleClickToEdit(bool on);
    bool showElided() const { return m_showElided; }
    void setShowElided(bool on) { m_showElided = on; }
    bool isEditing() const { return m_editing; }

    QSize minimumSizeHint() const override;
    QString requestValueString(QString format, double value) override;
    // Shows the current value; deferred leaves the repaint to the next flush.
    void refreshText(bool deferred);
    virtual double valueFromText(QString text);

    // The router whose text-entry flag the fields set: the application
    // object's when it is a vxApplication, else the one given here (a host
    // integration or a test that runs its own QApplication).
    static void setTextEntryRouter(vxEventRouter* router);
    static vxEventRouter* textEntryRouter();

signals:
    void valueChanged(double val);
    void clicked();
    void done(bool accept);
    void textEditFinished(QString txt);
    void getValueText(QString& txt, double value);
    void getValueFromText(QString txt, double& value);
    void contextMenuRequested(QPoint pos);
    void requestSwallowTab(bool backtab, bool& swallow);

public slots:
    virtual void setValue(double val);
    void setSteps(int steps) { m_steps = steps; }
    virtual void focusLostReturn();
    void wheelTimerExpired();
    virtual void setUpperCase(bool upperCase);
    void setVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool takesInput() const { return m_editing || !m_doubleClickToEdit; }
    // Sends a value from the user, limited to the parameter's range.
    void sendValue(double x);
    static void setTextEntry(bool on);

    QTimer* m_wheelTimer = nullptr;
    QString m_format = QStringLiteral("%v");
    double m_value = -1.0;
    int m_steps = -1;
    bool m_upperCase = false;
    bool m_refreshOnShow = false;
    bool m_enterKey = false;
    bool m_returnKey = false;
    bool m_doubleClickToEdit = false;
    bool m_editing = false;
    bool m_showElided = false;
};
