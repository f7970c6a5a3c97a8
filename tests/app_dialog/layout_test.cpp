// Every dialog laid out with its dialog font: no two visible controls overlap and every text
// fits its control, so that no label runs under its neighbour and no box clips its text.
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "kvdialog/kv_dialog.h"
#include "kvdialog/kv_resources.h"
#include "kvresources/kv_resource_ids.h"

namespace {

constexpr int kDialogIds[] = {IDD_ABOUTBOX, IDD_WATERMARK_EDITOR, IDD_WATERMARK_CONFIG, IDD_WATERMARK_MANAGE,
                              IDD_EXPORT_WATERMARK};

QString Describe(const QWidget* widget)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        text = group->title();
    }
    const QRect r = widget->geometry();
    return QStringLiteral("%1 '%2' at %3,%4 %5x%6")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text)
        .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The width a control needs for its text on one line, or 0 for a control without text.
int NeededWidth(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->wordWrap() || label->text().isEmpty() ? 0 : label->sizeHint().width();
    }
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
        return widget->sizeHint().width();
    }
    if (const auto* button = dynamic_cast<const CKV_PushButton*>(widget)) {
        if (button->IsOwnerDrawn()) {
            return 0;  // its picture is its owner's
        }
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        return text.isEmpty() ? 0 : button->fontMetrics().horizontalAdvance(text) + 4;
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        return group->fontMetrics().horizontalAdvance(group->title()) + 8;
    }
    return 0;
}

}  // namespace

TEST(DialogLayout, NoControlsOverlapAndEveryTextFits)
{
    const bool tahomaInstalled = QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    for (int id : kDialogIds) {
        SCOPED_TRACE(id);
        CKV_Dialog dialog(id);
        dialog.Create();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (tahomaInstalled && std::u16string_view(dialog.Template().fontFace) == u"Tahoma") {
            EXPECT_EQ(QFontInfo(dialog.font()).family(), QStringLiteral("Tahoma"));
        }
        std::vector<QWidget*> controls;
        for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible()) {
                controls.push_back(child);
            }
        }
        for (size_t i = 0; i < controls.size(); ++i) {
            const QRect a = controls[i]->geometry();
            EXPECT_TRUE(dialog.rect().contains(a)) << Describe(controls[i]).toStdString();
            if (const int needed = NeededWidth(controls[i])) {
                EXPECT_LE(needed, a.width()) << Describe(controls[i]).toStdString();
            }
            if (const auto* label = qobject_cast<const QLabel*>(controls[i]); label && label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(a.width()), a.height()) << Describe(label).toStdString();
            }
            for (size_t k = i + 1; k < controls.size(); ++k) {
                const QRect b = controls[k]->geometry();
                // A group box holds its controls; an up-down control sits on the edge of the
                // box it steps, as the templates place them.
                const bool holds = (qobject_cast<QGroupBox*>(controls[i]) && a.contains(b)) ||
                                   (qobject_cast<QGroupBox*>(controls[k]) && b.contains(a));
                const bool steps = (dynamic_cast<CKV_UpDown*>(controls[k]) && k == i + 1) ||
                                   (dynamic_cast<CKV_UpDown*>(controls[i]) && i == k + 1);
                EXPECT_TRUE(holds || steps || !a.intersects(b))
                    << Describe(controls[i]).toStdString() << " overlaps " << Describe(controls[k]).toStdString();
            }
        }
    }
}

TEST(DialogLayout, TextsTooWideForTheirRectangleWidenUpToTheirNeighbour)
{
    // A face fontconfig matches to something wider than the template was drawn for: the
    // texts are far wider than their rectangles.
    static constexpr KV_ControlTemplate controls[] = {
        {IDC_STATIC, KV_ControlClass::Static, SS_LEFT, u"Horizontal Distance:", 5, 5, 20, 8},
        {300, KV_ControlClass::Edit, ES_AUTOHSCROLL, u"", 40, 4, 30, 12},
        {IDC_STATIC, KV_ControlClass::Static, SS_LEFT, u"Room to the right", 5, 25, 20, 8},
        {IDC_STATIC, KV_ControlClass::Button, BS_GROUPBOX, u"Box", 80, 0, 60, 40},
        {301, KV_ControlClass::Button, BS_AUTOCHECKBOX, u"A check box with a long text", 85, 10, 20, 10},
        {302, KV_ControlClass::ComboBox, CBS_DROPDOWNLIST, u"Centimeters\0Millimeters\0", 5, 45, 20, 40},
        {303, KV_ControlClass::Button, BS_PUSHBUTTON, u"Next", 40, 44, 30, 14},
    };
    static constexpr KV_DialogTemplate layout = {
        901, u"Fit", u"NoSuchFaceAnywhere", 12, DS_MODALFRAME | WS_POPUP | WS_CAPTION, 150, 70, nullptr, controls,
    };
    CKV_Dialog dialog(layout);
    dialog.Create();
    const auto geometry = [&](int index) {
        const KV_ControlTemplate& c = controls[index];
        return dialog.MapDialogRect(c.x, c.y, c.cx, c.cy);
    };
    const QList<QWidget*> widgets = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(static_cast<size_t>(widgets.size()), std::size(controls));
    auto* clipped = qobject_cast<QLabel*>(widgets[0]);
    auto* roomy = qobject_cast<QLabel*>(widgets[2]);
    // Clipped short of the edit box, with a gap; widened to its whole text where there is room.
    EXPECT_GT(clipped->width(), geometry(0).width());
    EXPECT_LT(clipped->geometry().right(), geometry(1).left());
    EXPECT_LT(clipped->width(), clipped->sizeHint().width());
    EXPECT_EQ(roomy->width(), roomy->sizeHint().width());
    // Inside the group box the check box stops at the box's frame.
    EXPECT_GT(widgets[4]->width(), geometry(4).width());
    EXPECT_LT(widgets[4]->geometry().right(), geometry(3).right());
    // The list runs up to the button.
    EXPECT_GT(widgets[5]->width(), geometry(5).width());
    EXPECT_LT(widgets[5]->geometry().right(), geometry(6).left());
}
