// Trackbar and up-down control.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "kvdialog/kv_controls.h"

// ---- trackbar

CKV_Trackbar::CKV_Trackbar(uint32_t style, QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 100);
    setSingleStep(1);
    setPageStep(20);
    setTracking(true);
    setTickPosition((style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
    setFocusPolicy(Qt::StrongFocus);
    // Qt sends this signal after it has moved the slider position but before the value follows,
    // which is why SendScroll reads sliderPosition() and not value().
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        switch (action) {
        case SliderSingleStepSub: SendScroll(TB_LINEUP); break;
        case SliderSingleStepAdd: SendScroll(TB_LINEDOWN); break;
        case SliderPageStepSub: SendScroll(TB_PAGEUP); break;
        case SliderPageStepAdd: SendScroll(TB_PAGEDOWN); break;
        case SliderToMinimum: SendScroll(TB_TOP); break;
        case SliderToMaximum: SendScroll(TB_BOTTOM); break;
        case SliderMove:
            // Remembers a drag with the mouse button down, so that the release can report the
            // final thumb position.
            m_dragging = isSliderDown();
            SendScroll(TB_THUMBTRACK);
            break;
        default: break;
        }
    });
}

void CKV_Trackbar::SetPos(int position)
{
    // With tracking on, setSliderPosition triggers a SliderMove action; unblocked, a position set
    // by the program would be reported as TB_THUMBTRACK.
    const QSignalBlocker blocker(this);
    setSliderPosition(std::clamp(position, minimum(), maximum()));
    setValue(sliderPosition());
}

void CKV_Trackbar::SendScroll(int code)
{
    KV_NotifyArgs args;
    args.code = WM_HSCROLL;
    args.scrollCode = code;
    args.position = sliderPosition();
    Notify(args);
}

// Maps the keys itself so that Up and Page Up lower the value, as on a Windows trackbar; QSlider
// would raise it.
void CKV_Trackbar::keyPressEvent(QKeyEvent* event)
{
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: action = SliderSingleStepSub; break;
    case Qt::Key_Right:
    case Qt::Key_Down: action = SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = SliderPageStepSub; break;
    case Qt::Key_PageDown: action = SliderPageStepAdd; break;
    case Qt::Key_Home: action = SliderToMinimum; break;
    case Qt::Key_End: action = SliderToMaximum; break;
    default: QSlider::keyPressEvent(event); return;
    }
    // The connected handler sends the matching scroll code during this call, so TB_ENDTRACK
    // follows it. Key repeat sends the pair again.
    triggerAction(action);
    SendScroll(TB_ENDTRACK);
    event->accept();
}

// After a drag the order is TB_THUMBPOSITION, then TB_ENDTRACK; a click beside the thumb ends with
// TB_ENDTRACK alone.
void CKV_Trackbar::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    if (m_dragging) {
        m_dragging = false;
        SendScroll(TB_THUMBPOSITION);
    }
    SendScroll(TB_ENDTRACK);
}

// ---- up-down

CKV_UpDown::CKV_UpDown(uint32_t style, QWidget* parent)
    : QWidget(parent), m_style(style), m_repeat(new QTimer(this))
{
    setFocusPolicy(Qt::NoFocus);
    connect(m_repeat, &QTimer::timeout, this, [this] {
        // The first repeat comes after the 500 ms set in mousePressEvent, the following ones at
        // 100 ms.
        m_repeat->setInterval(100);
        if (m_pressed != 0) {
            Press(m_pressed);
        }
    });
}

// Takes the filter off the previous buddy, so its arrow keys no longer reach this control. Null
// leaves it without a buddy, and without UDS_ARROWKEYS the buddy's keys are not watched.
void CKV_UpDown::SetBuddy(QWidget* buddy)
{
    if (m_buddy) {
        m_buddy->removeEventFilter(this);
    }
    m_buddy = buddy;
    if (m_buddy && (m_style & UDS_ARROWKEYS)) {
        m_buddy->installEventFilter(this);
    }
}

// Reports the step and changes no value itself; that is left to the handler of UDN_DELTAPOS. Up is
// -1 and down is 1.
void CKV_UpDown::Press(int delta)
{
    KV_NotifyArgs args;
    args.code = UDN_DELTAPOS;
    args.delta = delta;
    Notify(args);
}

bool CKV_UpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_buddy && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Press(key == Qt::Key_Up ? -1 : 1);
            // Consumes the arrow key, so the buddy does not also act on it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CKV_UpDown::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = event->position().y() < height() / 2.0 ? -1 : 1;
    update();
    // Started before Press, because the handler may hide or disable this control. Release then
    // stops the timer; started afterwards, it would go on repeating.
    m_repeat->start(500);
    Press(m_pressed);
}

void CKV_UpDown::Release()
{
    m_repeat->stop();
    m_pressed = 0;
    update();
}

void CKV_UpDown::mouseReleaseEvent(QMouseEvent*)
{
    Release();
}

// A control hidden while pressed may not get the mouse release, so the repeat is ended here;
// changeEvent does the same on disabling.
void CKV_UpDown::hideEvent(QHideEvent*)
{
    Release();
}

void CKV_UpDown::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        Release();
    }
    QWidget::changeEvent(event);
}

void CKV_UpDown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int half = height() / 2;
    // The lower half takes the odd pixel row: a height of 21 is split into 10 and 11.
    const QRect arrows[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    for (int i = 0; i < 2; ++i) {
        const int delta = i == 0 ? -1 : 1;
        QStyleOptionButton button;
        button.initFrom(this);
        button.rect = arrows[i];
        button.state |= m_pressed == delta ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = arrows[i].adjusted(2, 1, -2, -1);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                               &arrow, &painter, this);
    }
}
