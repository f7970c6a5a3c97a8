/*
 * Runs the editing of one watermark from filling the controls to writing the result back.
 * OnInitDialog loads the members, shows them in the controls and then builds the working markup
 * from them, so SetMarkup, SetTitle and SetOwnerTree have to be called before. After that,
 * handlers for the look and position update a member, pass it to the working markup and repaint
 * the preview, while those for name and pages change members only. Code that sets a box's text
 * often leaves the rest to that box's change handler. OnOK checks the members and copies them into
 * the profile's markup.
 */
#include "kveditor/kv_watermark_editor_dlg.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QPainter>

#include "kvcontrols/kv_number_text.h"
#include "kvdialog/kv_common_dialogs.h"
#include "kvdialog/kv_dialog_units.h"
#include "kvdialog/kv_resources.h"
#include "kveditor/kv_markup_clamps.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpreview/kv_mem_preview.h"
#include "kvpreview/kv_text_layout.h"
#include "kvresources/kv_resource_ids.h"

namespace {

// Two runs of ids must stay consecutive: the alignment buttons are addressed as IDC_ALIGN_LEFT + 0
// to 2, and CheckRotationRadio loops from IDC_ROTATE_MINUS45 to IDC_ROTATE_CUSTOM.
enum EditorControl {
    IDC_ANCHOR_VERTICAL = 1015,
    IDC_ANCHOR_HORIZONTAL = 1016,
    IDC_UNIT_VERTICAL = 1017,
    IDC_UNIT_HORIZONTAL = 1018,
    IDC_DISTANCE_VERTICAL = 1019,
    IDC_DISTANCE_HORIZONTAL = 1020,
    IDC_SPIN_VERTICAL = 1021,
    IDC_SPIN_HORIZONTAL = 1022,
    IDC_ROTATE_MINUS45 = 1023,
    IDC_ROTATE_NONE = 1024,
    IDC_ROTATE_45 = 1025,
    IDC_ROTATE_CUSTOM = 1026,
    IDC_ROTATION = 1027,
    IDC_SPIN_ROTATION = 1028,
    IDC_OPACITY_TRACKBAR = 1029,
    IDC_OPACITY = 1030,
    IDC_SPIN_OPACITY = 1031,
    IDC_SCALE_RELATIVE = 1032,
    IDC_SCALE = 1033,
    IDC_SPIN_SCALE = 1034,
    IDC_SOURCE_TEXT = 1035,
    IDC_TEXT = 1037,
    IDC_UNDERLINE = 1042,
    IDC_COLOR = 1043,
    IDC_ALIGN_LEFT = 1044,
    IDC_ALIGN_CENTER = 1045,
    IDC_ALIGN_RIGHT = 1046,
    IDC_FONT = 1048,
    IDC_SIZE = 1049,
    IDC_ALL_PAGES = 1053,
    IDC_PAGES_FROM_TO = 1054,
    IDC_FROM = 1055,
    IDC_SPIN_FROM = 1056,
    IDC_TO = 1058,
    IDC_SPIN_TO = 1059,
    IDC_SUBSET = 1060,
    IDC_VARIABLES = 1069,
    IDC_NAME = 1073,
    IDC_PAGE_LIST_RADIO = 1074,
    IDC_PAGE_LIST = 1075,
    IDC_PREVIEW = 1077,
};

// Subtracted from a picture id to index m_StyleBitmaps, so 172 is found at index 7.
constexpr int FIRST_STYLE_BITMAP = 165;

CKV_WStringView View(const std::u16string& text)
{
    return CKV_WStringView(text.data(), static_cast<int>(text.size()));
}

// The explicit length keeps a zero character inside the text from cutting it short.
std::u16string FromWide(const CKV_WString& text)
{
    return std::u16string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

// The sum is formed in 64 bits and then limited, so 2147483647 plus 1 stays 2147483647 instead of
// overflowing.
int32_t SaturatedAdd(int32_t value, int64_t change)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value + change, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Folds A to Z only: DRAFT equals draft, but accented letters that differ in case stay different.
// The sizes are compared first because std::equal takes its length from a alone.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    auto lower = [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// The picture of a style button: the active one when the button's state is on.
int StyleBitmapId(int buttonId, bool active)
{
    // The ids follow no single pattern: underline has the first and the last one, while the
    // alignments come in pairs with the active picture first. The right-hand button falls to the
    // default.
    switch (buttonId) {
    case IDC_UNDERLINE: return active ? 172 : 165;
    case IDC_ALIGN_LEFT: return active ? 166 : 167;
    case IDC_ALIGN_CENTER: return active ? 168 : 169;
    default: return active ? 170 : 171;
    }
}

}  // namespace

// Only connects control notifications to handlers. Controls that differ just by a number or an
// axis share one handler, with a lambda supplying the difference.
CZPConfToolDlg::CZPConfToolDlg(QWidget* parent) : CKV_Dialog(IDD_WATERMARK_EDITOR, parent)
{
    using D = CZPConfToolDlg;
    OnNotify(IDC_NAME, EN_KILLFOCUS, &D::OnNameKillFocus);
    OnNotify(IDC_SOURCE_TEXT, BN_CLICKED, &D::OnTextRadio);
    OnNotify(IDC_TEXT, EN_CHANGE, &D::OnTextChange);
    OnNotify(IDC_VARIABLES, CBN_SELENDOK, &D::OnVariable);
    OnNotify(IDC_FONT, CBN_SELENDOK, &D::OnFont);
    OnNotify(IDC_SIZE, CBN_SELENDOK, &D::OnSizeSelected);
    OnNotify(IDC_SIZE, CBN_SETFOCUS, &D::OnSizeSetFocus);
    OnNotify(IDC_SIZE, CBN_EDITCHANGE, &D::OnSizeEditChange);
    OnNotify(IDC_SIZE, CBN_KILLFOCUS, &D::OnSizeKillFocus);
    OnNotify(IDC_UNDERLINE, BN_CLICKED, &D::OnUnderline);
    OnNotify(IDC_COLOR, BN_CLICKED, &D::OnColor);
    // The loop value is the alignment as stored in m_nAlign: 0 left, 1 centre, 2 right.
    for (int align = 0; align < 3; ++align) {
        OnNotify(IDC_ALIGN_LEFT + align, BN_CLICKED, [this, align](KV_NotifyArgs&) { OnAlign(align); });
    }
    for (int id : {IDC_UNDERLINE, IDC_ALIGN_LEFT, IDC_ALIGN_CENTER, IDC_ALIGN_RIGHT}) {
        OnNotify(id, WM_DRAWITEM, &D::OnDrawStyleButton);
    }
    OnNotify(IDC_ROTATE_MINUS45, BN_CLICKED, [this](KV_NotifyArgs&) { SetRotation(-45); });
    OnNotify(IDC_ROTATE_NONE, BN_CLICKED, [this](KV_NotifyArgs&) { SetRotation(0); });
    OnNotify(IDC_ROTATE_45, BN_CLICKED, [this](KV_NotifyArgs&) { SetRotation(45); });
    OnNotify(IDC_ROTATION, EN_CHANGE, &D::OnRotationChange);
    OnNotify(IDC_ROTATION, EN_KILLFOCUS, &D::OnRotationKillFocus);
    OnNotify(IDC_SPIN_ROTATION, UDN_DELTAPOS, &D::OnRotationSpin);
    OnNotify(IDC_OPACITY_TRACKBAR, WM_HSCROLL, &D::OnOpacityScroll);
    OnNotify(IDC_OPACITY, EN_CHANGE, &D::OnOpacityChange);
    OnNotify(IDC_OPACITY, EN_KILLFOCUS, &D::OnOpacityKillFocus);
    // The member is passed by reference, so the shared handler changes it directly. Opacity may
    // fall to 0, while the scale below stops at 1.
    OnNotify(IDC_SPIN_OPACITY, UDN_DELTAPOS, [this](KV_NotifyArgs& args) { OnPercentSpin(IDC_OPACITY, m_nOpacity, 0, args); });
    OnNotify(IDC_SCALE_RELATIVE, BN_CLICKED, &D::OnScaleCheck);
    OnNotify(IDC_SCALE, EN_CHANGE, &D::OnScaleChange);
    OnNotify(IDC_SCALE, EN_KILLFOCUS, &D::OnScaleKillFocus);
    OnNotify(IDC_SPIN_SCALE, UDN_DELTAPOS, [this](KV_NotifyArgs& args) { OnPercentSpin(IDC_SCALE, m_nScale, 1, args); });
    for (bool vertical : {true, false}) {
        const int box = vertical ? IDC_DISTANCE_VERTICAL : IDC_DISTANCE_HORIZONTAL;
        const int spin = vertical ? IDC_SPIN_VERTICAL : IDC_SPIN_HORIZONTAL;
        OnNotify(box, EN_CHANGE, [this, vertical](KV_NotifyArgs&) { OnDistanceChange(vertical); });
        OnNotify(box, EN_KILLFOCUS, [this, vertical](KV_NotifyArgs&) { OnDistanceKillFocus(vertical); });
        OnNotify(spin, UDN_DELTAPOS, [this, vertical](KV_NotifyArgs& args) { OnDistanceSpin(vertical, args); });
    }
    for (int id : {IDC_UNIT_VERTICAL, IDC_UNIT_HORIZONTAL}) {
        OnNotify(id, CBN_SELENDOK, [this, id](KV_NotifyArgs&) { OnUnit(id); });
    }
    for (int id : {IDC_ANCHOR_VERTICAL, IDC_ANCHOR_HORIZONTAL}) {
        OnNotify(id, CBN_SELENDOK, [this, id](KV_NotifyArgs&) { OnAnchor(id); });
    }
    OnNotify(IDC_ALL_PAGES, BN_CLICKED, [this](KV_NotifyArgs&) { OnPageRangeRadio(0); });
    OnNotify(IDC_PAGES_FROM_TO, BN_CLICKED, [this](KV_NotifyArgs&) { OnPageRangeRadio(1); });
    OnNotify(IDC_PAGE_LIST_RADIO, BN_CLICKED, [this](KV_NotifyArgs&) { OnPageRangeRadio(2); });
    OnNotify(IDC_PAGE_LIST, EN_KILLFOCUS, &D::OnPageListKillFocus);
    OnNotify(IDC_FROM, EN_KILLFOCUS, [this](KV_NotifyArgs&) { OnPageKillFocus(IDC_FROM, m_nFrom); });
    OnNotify(IDC_TO, EN_KILLFOCUS, [this](KV_NotifyArgs&) { OnPageKillFocus(IDC_TO, m_nTo); });
    OnNotify(IDC_SPIN_FROM, UDN_DELTAPOS, [this](KV_NotifyArgs& args) { OnPageSpin(IDC_FROM, m_nFrom, args); });
    OnNotify(IDC_SPIN_TO, UDN_DELTAPOS, [this](KV_NotifyArgs& args) { OnPageSpin(IDC_TO, m_nTo, args); });
    OnNotify(IDC_SUBSET, CBN_SELENDOK, &D::OnSubset);
}

CZPConfToolDlg::~CZPConfToolDlg() = default;

// The markup is kept as a plain pointer and not owned, so it must live until the dialog has ended.
// Any non-zero edit becomes 1, the value that later tests compare with.
void CZPConfToolDlg::SetMarkup(CKVWatermarkMarkupParse* markup, int edit)
{
    m_pMarkup = markup;
    m_nEditMode = edit != 0 ? 1 : 0;
}

// Ties the validating members to their controls. It has to run before ControlsFromMembers and the
// change handlers, which read and write through these members.
void CZPConfToolDlg::DoDataExchange()
{
    m_SizeBox.SubclassDlgItem(IDC_SIZE, *this);
    m_PageListBox.SubclassDlgItem(IDC_PAGE_LIST, *this);
    m_ScaleBox.SubclassDlgItem(IDC_SCALE, *this);
    m_RotationBox.SubclassDlgItem(IDC_ROTATION, *this);
    m_OpacityBox.SubclassDlgItem(IDC_OPACITY, *this);
    m_HorizontalBox.SubclassDlgItem(IDC_DISTANCE_HORIZONTAL, *this);
    m_VerticalBox.SubclassDlgItem(IDC_DISTANCE_VERTICAL, *this);
    m_ColorButton.SubclassDlgItem(IDC_COLOR, *this);
}

bool CZPConfToolDlg::OnInitDialog()
{
    CKV_Dialog::OnInitDialog();
    DoDataExchange();

    // The limits count the unit sign too: 4 characters are just enough for 100%.
    for (auto [id, limit] : {std::pair{IDC_DISTANCE_HORIZONTAL, 9}, {IDC_DISTANCE_VERTICAL, 9}, {IDC_ROTATION, 10},
                             {IDC_OPACITY, 4}, {IDC_SCALE, 4}, {IDC_FROM, 9}, {IDC_TO, 9}}) {
        Edit(id)->SetLimitText(limit);
    }
    ComboBox(IDC_SIZE)->LimitText(4);

    if (!m_Title.empty()) {
        SetWindowText(m_Title);
    }
    for (int i = 0; i < 8; ++i) {
        m_StyleBitmaps[i] = KV_CreateStyleBitmap(FIRST_STYLE_BITMAP + i);
    }

    // OnOpacityScroll reads this range back as its bounds.
    Trackbar(IDC_OPACITY_TRACKBAR)->SetRange(0, 100);
    Trackbar(IDC_OPACITY_TRACKBAR)->SetPos(m_nOpacity);

    for (auto [spin, buddy] : {std::pair{IDC_SPIN_ROTATION, IDC_ROTATION}, {IDC_SPIN_SCALE, IDC_SCALE},
                               {IDC_SPIN_OPACITY, IDC_OPACITY}, {IDC_SPIN_VERTICAL, IDC_DISTANCE_VERTICAL},
                               {IDC_SPIN_HORIZONTAL, IDC_DISTANCE_HORIZONTAL}, {IDC_SPIN_FROM, IDC_FROM},
                               {IDC_SPIN_TO, IDC_TO}}) {
        UpDown(spin)->SetBuddy(GetDlgItem(buddy));
    }

    FillFontBox();
    if (!m_pPreview) {
        m_pPreview = std::make_unique<CMemPreview>(GetDlgItem(IDC_PREVIEW));
    }

    for (int id : {IDC_SOURCE_TEXT, IDC_TEXT, IDC_FONT, IDC_SIZE, IDC_UNDERLINE, IDC_COLOR, IDC_ALIGN_LEFT,
                   IDC_ALIGN_CENTER, IDC_ALIGN_RIGHT, IDC_ROTATE_MINUS45, IDC_ROTATE_NONE, IDC_ROTATE_45,
                   IDC_ROTATE_CUSTOM, IDC_ROTATION, IDC_SPIN_ROTATION, IDC_OPACITY_TRACKBAR, IDC_OPACITY,
                   IDC_SPIN_OPACITY, IDC_SCALE_RELATIVE, IDC_SCALE, IDC_SPIN_SCALE, IDC_DISTANCE_VERTICAL,
                   IDC_SPIN_VERTICAL, IDC_UNIT_VERTICAL, IDC_ANCHOR_VERTICAL, IDC_DISTANCE_HORIZONTAL,
                   IDC_SPIN_HORIZONTAL, IDC_UNIT_HORIZONTAL, IDC_ANCHOR_HORIZONTAL}) {
        EnableDlgItem(id, true);
    }
    CheckDlgButton(IDC_SOURCE_TEXT, true);
    CheckDlgButton(IDC_SCALE_RELATIVE, m_nScaleRelative == 1);
    // This runs before the markup is read. If a loaded watermark has a relative scale,
    // ControlsFromMembers enables the scale box again.
    if (IsDlgButtonChecked(IDC_SCALE_RELATIVE)) {
        ComboBox(IDC_SIZE)->SetCurSel(-1);
    } else {
        EnableScaleBox(false);
    }
    ComboBox(IDC_UNIT_VERTICAL)->SetCurSel(m_nUnit);
    ComboBox(IDC_UNIT_HORIZONTAL)->SetCurSel(m_nUnit);
    ComboBox(IDC_ANCHOR_VERTICAL)->SetCurSel(m_nVerticalAnchor);
    ComboBox(IDC_ANCHOR_HORIZONTAL)->SetCurSel(m_nHorizontalAnchor);

    // A new watermark skips this and starts from the members as they stand, by default size 24,
    // opacity 100 and both anchors at 1.
    if (m_nEditMode == 1 && m_pMarkup) {
        MembersFromMarkup();
    }
    // Done while there is no working markup yet. Otherwise the change handlers set off by filling
    // the boxes would write to it, and OnScaleChange would store a scale even when none is in use.
    ControlsFromMembers();

    m_pWorkingMarkup.reset(new CKVWatermarkMarkupParse());
    if (m_pWorkingMarkup) {
        // From here on the working markup is kept in step by the single handlers and not filled as
        // a whole again.
        MembersIntoMarkup(*m_pWorkingMarkup);
    }
    RefreshPreview();
    return true;
}

void CZPConfToolDlg::FillFontBox()
{
    CKV_ComboBox* fonts = ComboBox(IDC_FONT);
    // The families the preview finds its faces among, so that every name offered is found.
    for (const std::u16string& family : CWatermarkFontManager::EnumFamilyNames()) {
        // On Windows a leading @ marks the variant of a font for vertical writing; such names are
        // left out.
        if (!family.starts_with(u'@')) {
            fonts->AddString(family);
        }
    }
    // The system font: the face fontconfig gives for the generic sans-serif family.
    const std::u16string systemFace = KV_FromQString(KV_MatchFontFamily(QStringLiteral("sans-serif")));
    // The choice counts for new watermarks: with no font name set, ControlsFromMembers takes the
    // name shown in this box.
    fonts->SetCurSel(fonts->FindStringExact(-1, systemFace));
    ComboBox(IDC_SIZE)->SetCurSel(10);
}

// The reverse of MembersIntoMarkup. It needs m_pMarkup to be set, which OnInitDialog checks, and a
// value added to one of the two belongs in the other as well.
void CZPConfToolDlg::MembersFromMarkup()
{
    const CKVWatermarkMarkupParse& markup = *m_pMarkup;
    m_Name = FromWide(markup.GetName());
    m_FontName = FromWide(markup.GetFontName());
    m_Text = FromWide(markup.GetText());
    // A stored size beyond what can be shown would not survive the truncation to an integer.
    m_SizeText = KV_IntegerText(static_cast<int32_t>(KV_ClampFontSize(markup.GetFontSize())));
    m_nUnderline = markup.GetUnderline();
    m_crColor = markup.GetColor();
    m_ColorButton.SetColor(m_crColor);
    m_nAlign = markup.GetTextAlign();
    m_nRotation = markup.GetRotation();
    m_nOpacity = markup.GetOpacity();
    m_nScale = markup.GetScale();
    // The markup has no separate switch: a scale of 0 means that the font size counts, any other
    // value that the scale does.
    m_nScaleRelative = m_nScale != 0 ? 1 : 0;
    markup.GetDistances(m_fHorizontal, m_fVertical);
    m_nUnit = markup.GetUnit();
    // The location type packs both anchors as 3 * horizontal + vertical, so 7 gives horizontal 2
    // and vertical 1.
    m_nHorizontalAnchor = markup.GetLocationType() / 3;
    m_nVerticalAnchor = markup.GetLocationType() % 3;
    m_nPageRangeType = markup.GetPageRangeType();
    m_nPageSubset = markup.GetPageSubtype();
    markup.GetPageFromTo(m_nFrom, m_nTo);
    // Only range type 2 uses a page list; for the others m_PageList stays as it was.
    if (m_nPageRangeType == 2) {
        m_PageList = FromWide(markup.GetPages());
    }
}

void CZPConfToolDlg::ControlsFromMembers()
{
    if (!m_Name.empty()) {
        SetDlgItemText(IDC_NAME, m_Name);
    }
    SetDlgItemText(IDC_TEXT, m_Text);
    CKV_ComboBox* variables = ComboBox(IDC_VARIABLES);
    // The last entry stands for no choice; OnVariable ignores it.
    variables->SetCurSel(variables->GetCount() - 1);

    CKV_ComboBox* fonts = ComboBox(IDC_FONT);
    if (!m_FontName.empty()) {
        // A font that isn't in the list is still shown by name, so the watermark keeps it unless
        // the user picks another.
        const int found = fonts->FindStringExact(-1, m_FontName);
        if (found >= 0) {
            fonts->SetCurSel(found);
        } else {
            fonts->SetWindowText(m_FontName);
        }
        ShowSizeText();
    } else {
        // The member is taken from the box here, so that the markup gets the font the user sees.
        m_FontName = fonts->GetWindowText();
    }

    // Writing the box sets off OnRotationChange, which also checks the matching radio button.
    SetRotation(m_nRotation);
    SetNumberText(*Edit(IDC_OPACITY), m_nOpacity, u'%');
    Trackbar(IDC_OPACITY_TRACKBAR)->SetPos(m_nOpacity);
    if (m_nScaleRelative == 1) {
        ComboBox(IDC_SIZE)->SetCurSel(-1);
        CheckDlgButton(IDC_SCALE_RELATIVE, true);
        EnableScaleBox(true);
    } else {
        // A scale of 0 read from the markup lies outside the 1 to 100 of the box, so the disabled
        // box shows 50, which is also the start value if the user ticks the option.
        m_nScale = 50;
    }
    SetNumberText(*Edit(IDC_SCALE), m_nScale, u'%');
    m_VerticalBox.SetValue(m_fVertical);
    m_HorizontalBox.SetValue(m_fHorizontal);
    ComboBox(IDC_UNIT_VERTICAL)->SetCurSel(m_nUnit);
    ComboBox(IDC_UNIT_HORIZONTAL)->SetCurSel(m_nUnit);
    ComboBox(IDC_ANCHOR_VERTICAL)->SetCurSel(m_nVerticalAnchor);
    ComboBox(IDC_ANCHOR_HORIZONTAL)->SetCurSel(m_nHorizontalAnchor);

    static constexpr int kRangeRadios[] = {IDC_ALL_PAGES, IDC_PAGES_FROM_TO, IDC_PAGE_LIST_RADIO};
    // The radio buttons are listed in the order of the types 0, 1 and 2. A type outside them
    // checks none and leaves the range controls alone.
    if (m_nPageRangeType >= 0 && m_nPageRangeType <= 2) {
        CheckDlgButton(kRangeRadios[m_nPageRangeType], true);
        EnablePageRange(m_nPageRangeType);
    }
    if (m_nPageRangeType == 2) {
        SetDlgItemText(IDC_PAGE_LIST, m_PageList);
    }
    SetDlgItemText(IDC_FROM, KV_IntegerText(m_nFrom));
    SetDlgItemText(IDC_TO, KV_IntegerText(m_nTo));
    ComboBox(IDC_SUBSET)->SetCurSel(m_nPageSubset);
}

// Sizes go into a markup through here, so the limits of 1 to 1638 hold for it. A text that can't
// be read arrives as 0 and is stored as 1.
void CZPConfToolDlg::SetFontSizeInto(CKVWatermarkMarkupParse& markup, float size) const
{
    markup.SetFontSize(KV_ClampFontSize(size));
}

// The limit of a distance depends on the unit, so distances and unit are stored together. The
// members keep the values as typed; only the markup gets the limited ones.
void CZPConfToolDlg::SetPositionInto(CKVWatermarkMarkupParse& markup) const
{
    markup.SetDistances(KV_ClampDistance(m_fHorizontal, m_nUnit), KV_ClampDistance(m_fVertical, m_nUnit));
    markup.SetUnit(m_nUnit);
}

// Serves both the working markup at the start and the profile's markup on OK, so the preview and
// the saved watermark are built by the same rules.
void CZPConfToolDlg::MembersIntoMarkup(CKVWatermarkMarkupParse& markup) const
{
    markup.SetName(View(m_Name));
    markup.SetText(View(m_Text));
    markup.SetFontName(View(m_FontName));
    SetFontSizeInto(markup, KV_ReadFloat(m_SizeText).value_or(0.0f));
    markup.SetUnderline(m_nUnderline);
    markup.SetColor(m_crColor);
    markup.SetTextAlign(m_nAlign);
    markup.SetRotation(m_nRotation);
    markup.SetOpacity(m_nOpacity);
    // A 0 tells the markup to use the font size; m_nScale itself keeps its number.
    markup.SetScale(m_nScaleRelative == 1 ? m_nScale : 0);
    markup.SetPageRangeType(m_nPageRangeType);
    if (m_nPageRangeType == 2) {
        markup.SetPages(View(m_PageList));
    }
    markup.SetPageSubtype(m_nPageSubset);
    markup.SetPageFromTo(m_nFrom, m_nTo);
    SetPositionInto(markup);
    // With horizontal 2 and vertical 1 this stores 7, which MembersFromMarkup splits again.
    markup.SetLocationType(3 * m_nHorizontalAnchor + m_nVerticalAnchor);
}

// Does nothing before the initialisation has made the preview or after OK or Cancel has released
// it.
void CZPConfToolDlg::PaintPreview()
{
    if (m_pPreview) {
        m_pPreview->Paint(GetDlgItem(IDC_PREVIEW), m_pWorkingMarkup.get(), 0);
    }
}

void CZPConfToolDlg::RefreshPreview()
{
    // An empty text is not painted here. OnTextChange paints the blank page once, at the moment
    // the text becomes empty.
    if (!m_Text.empty() && m_pWorkingMarkup) {
        PaintPreview();
    }
}

// ---- OK and Cancel

bool CZPConfToolDlg::NameExistsInProfile() const
{
    // Needs m_pOwnerTree, which OnOK tests first. The tree is taken as two levels, profiles with
    // their watermarks below, and without a selection no name counts as taken.
    KV_HTREEITEM profile = m_pOwnerTree->GetSelectedItem();
    if (!profile) {
        return false;
    }
    if (KV_HTREEITEM parent = m_pOwnerTree->GetParentItem(profile)) {
        profile = parent;  // a watermark was selected
    }
    for (KV_HTREEITEM child = m_pOwnerTree->GetChildItem(profile); child;
         child = m_pOwnerTree->GetNextSiblingItem(child)) {
        if (EqualsIgnoringAsciiCase(m_pOwnerTree->GetItemText(child), m_Name)) {
            return true;
        }
    }
    return false;
}

void CZPConfToolDlg::OnOK()
{
    // Enter ends the dialog without the focus leaving the box: take its text as leaving would.
    const QWidget* focus = QApplication::focusWidget();
    // These four boxes reach their members only when the focus leaves. The boxes for text, size,
    // rotation, opacity, scale and distances do so on every change and need no such step.
    if (focus == GetDlgItem(IDC_NAME)) {
        OnNameKillFocus();
    } else if (focus == GetDlgItem(IDC_PAGE_LIST)) {
        OnPageListKillFocus();
    } else if (focus == GetDlgItem(IDC_FROM)) {
        OnPageKillFocus(IDC_FROM, m_nFrom);
    } else if (focus == GetDlgItem(IDC_TO)) {
        OnPageKillFocus(IDC_TO, m_nTo);
    }
    // Shows the message and keeps the dialog open; a focus id of 0 leaves the focus where it is.
    auto refuse = [this](int message, int focus) {
        KV_MessageBox(this, KV_LoadString(message), KV_AppTitle(), MB_OK);
        if (focus != 0) {
            GotoDlgCtrl(focus);
        }
    };
    // Checked only for a new watermark, since one being edited would find its own name in the
    // tree.
    if (m_nEditMode == 0 && m_pOwnerTree && NameExistsInProfile()) {
        refuse(IDS_WATERMARK_NAME_EXISTS, 0);
        return;
    }
    if (m_Name.empty()) {
        refuse(IDS_NAME_EMPTY, IDC_NAME);
        return;
    }
    if (m_Text.empty()) {
        refuse(IDS_CONTENT_EMPTY, IDC_TEXT);
        return;
    }
    // The page list counts only when its range type is chosen, so a wrong list behind another
    // choice doesn't block OK.
    if (m_nPageRangeType == 2 && m_PageListBox.IsValid() != 1) {
        refuse(IDS_PAGE_RANGE_INVALID, IDC_PAGE_LIST);
        Edit(IDC_PAGE_LIST)->SetSel(0, -1);
        return;
    }
    // The profile's markup is first touched here, after the last check, so a refused OK leaves it
    // unchanged.
    if (m_pMarkup) {
        MembersIntoMarkup(*m_pMarkup);
        if (m_nEditMode == 1) {
            m_pMarkup->ReplaceCurrent();
        } else {
            m_pMarkup->AppendCurrent();
        }
    }
    EndDialog(IDOK);
    // Handlers that still run after this find null pointers; they test Working(), and PaintPreview
    // tests the preview.
    m_pPreview.reset();
    m_pWorkingMarkup.reset();
}

// Only the working copies are dropped; the profile's markup was never written to.
void CZPConfToolDlg::OnCancel()
{
    EndDialog(IDCANCEL);
    m_pPreview.reset();
    m_pWorkingMarkup.reset();
}

// ---- shared steps of the handlers

void CZPConfToolDlg::EnableScaleBox(bool enable)
{
    EnableDlgItem(IDC_SCALE, enable);
    EnableDlgItem(IDC_SPIN_SCALE, enable);
}

// Returns to a fixed font size. m_nScale is left alone, so ticking the option again brings back
// the last percentage.
void CZPConfToolDlg::EndScaleRelative()
{
    m_nScaleRelative = 0;
    CheckDlgButton(IDC_SCALE_RELATIVE, false);
    EnableScaleBox(false);
    if (Working()) {
        Working()->SetScale(0);
    }
}

// The size box shows the size text: its item when there is one, else as the edit's text.
void CZPConfToolDlg::ShowSizeText()
{
    CKV_ComboBox* sizes = ComboBox(IDC_SIZE);
    const int found = sizes->FindStringExact(-1, m_SizeText);
    if (found >= 0) {
        sizes->SetCurSel(found);
    } else {
        sizes->SetWindowText(m_SizeText);
    }
}

// Clears all four buttons and checks one. Angles other than -45, 0 and 45, such as 30, count as
// custom.
void CZPConfToolDlg::CheckRotationRadio()
{
    for (int id = IDC_ROTATE_MINUS45; id <= IDC_ROTATE_CUSTOM; ++id) {
        CheckDlgButton(id, false);
    }
    const int id = m_nRotation == -45 ? IDC_ROTATE_MINUS45
                   : m_nRotation == 0 ? IDC_ROTATE_NONE
                   : m_nRotation == 45 ? IDC_ROTATE_45
                                       : IDC_ROTATE_CUSTOM;
    CheckDlgButton(id, true);
}

// Rotation member and box; the box's change handler does the rest.
void CZPConfToolDlg::SetRotation(int degrees)
{
    m_nRotation = degrees;
    SetNumberText(*Edit(IDC_ROTATION), m_nRotation, KV_DEGREE_SIGN);
}

// Type 1 opens the from and to boxes, type 2 the page list, and type 0 neither.
void CZPConfToolDlg::EnablePageRange(int type)
{
    EnableDlgItem(IDC_PAGE_LIST, type == 2);
    for (int id : {IDC_FROM, IDC_SPIN_FROM, IDC_TO, IDC_SPIN_TO}) {
        EnableDlgItem(id, type == 1);
    }
}

// ---- source

void CZPConfToolDlg::OnNameKillFocus()
{
    m_Name = GetDlgItemText(IDC_NAME);
}

// With a relative scale the size box is shown empty, because the font size has no effect then.
void CZPConfToolDlg::OnTextRadio()
{
    for (int id : {IDC_TEXT, IDC_FONT, IDC_SIZE, IDC_UNDERLINE, IDC_COLOR, IDC_ALIGN_LEFT, IDC_ALIGN_CENTER,
                   IDC_ALIGN_RIGHT}) {
        EnableDlgItem(id, true);
    }
    if (m_nScaleRelative == 1) {
        ComboBox(IDC_SIZE)->SetCurSel(-1);
    } else {
        ShowSizeText();
    }
}

void CZPConfToolDlg::OnTextChange()
{
    // Remembered so that deleting the text repaints just once: RefreshPreview skips empty texts,
    // and the old watermark would stay visible.
    const bool wasEmpty = m_Text.empty();
    m_Text = GetDlgItemText(IDC_TEXT);
    if (Working()) {
        Working()->SetText(View(m_Text));
    }
    if (!m_Text.empty()) {
        RefreshPreview();
    } else if (!wasEmpty && Working()) {
        PaintPreview();  // the blank page
    }
}

void CZPConfToolDlg::OnVariable()
{
    CKV_ComboBox* variables = ComboBox(IDC_VARIABLES);
    const int selected = variables->GetCurSel();
    // Nothing selected, or the neutral last entry.
    if (selected < 0 || selected == variables->GetCount() - 1) {
        return;
    }
    // Builds the variable from the entry by dropping spaces and raising a to z: an entry Current
    // User would give $CURRENTUSER$.
    std::u16string variable = u"$";
    for (char16_t ch : variables->GetLBText(selected)) {
        if (ch != u' ') {
            variable += ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch;
        }
    }
    variable += u'$';
    // Replaces the selection in the text box or inserts at the caret; OnTextChange then takes over
    // the new text.
    Edit(IDC_TEXT)->ReplaceSel(variable);
    GotoDlgCtrl(IDC_TEXT);
}

void CZPConfToolDlg::OnFont()
{
    m_FontName = ComboBox(IDC_FONT)->GetWindowText();
    if (Working()) {
        Working()->SetFontName(View(m_FontName));
    }
    RefreshPreview();
}

// ---- size

void CZPConfToolDlg::OnSizeSelected()
{
    CKV_ComboBox* sizes = ComboBox(IDC_SIZE);
    if (sizes->GetCurSel() < 0) {
        return;
    }
    m_SizeText = sizes->GetLBText(sizes->GetCurSel());
    // Picking a fixed size and scaling to the page exclude each other, so the choice ends the
    // scaling.
    if (m_nScaleRelative == 1) {
        EndScaleRelative();
    }
    if (Working()) {
        SetFontSizeInto(*Working(), static_cast<float>(KV_ReadInteger(m_SizeText).value_or(0)));
    }
    RefreshPreview();
}

// Merely entering the size box ends the relative scale and brings back the last font size, which
// m_SizeText kept while the box was empty.
void CZPConfToolDlg::OnSizeSetFocus()
{
    EndScaleRelative();
    ComboBox(IDC_SIZE)->SetWindowText(m_SizeText);
    if (Working()) {
        SetFontSizeInto(*Working(), KV_ReadFloat(m_SizeText).value_or(0.0f));
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnSizeEditChange()
{
    CUIntegerEdit& edit = m_SizeBox.GetEditPart();
    // A negative result marks text that can't be used; the last good size then stays in the member
    // and in the preview.
    if (edit.IsValid() >= 0) {
        const int32_t size = edit.GetValue();
        m_SizeText = KV_IntegerText(size);
        CKV_ComboBox* sizes = ComboBox(IDC_SIZE);
        const int found = sizes->FindStringExact(-1, m_SizeText);
        if (found >= 0) {
            sizes->SetCurSel(found);
            // Selecting the list item also marks the text in the box. Removing that mark lets
            // typing go on: after 1, the 2 of 12 is added and doesn't replace the 1.
            sizes->SetEditSel(-1, 0);
        }
        if (Working()) {
            SetFontSizeInto(*Working(), static_cast<float>(size));
        }
        RefreshPreview();
    }
    if (m_nScaleRelative == 1) {
        EndScaleRelative();
    }
}

// Puts the last good size back if the box is left with unusable text.
void CZPConfToolDlg::OnSizeKillFocus()
{
    if (m_SizeBox.GetEditPart().IsValid() < 0) {
        ComboBox(IDC_SIZE)->SetWindowText(KV_IntegerText(KV_ReadInteger(m_SizeText).value_or(0)));
    }
}

// ---- style buttons and colour

void CZPConfToolDlg::OnUnderline()
{
    // Switches between 0 and 1. The member changes before the repaint because OnDrawStyleButton
    // picks the picture from it.
    m_nUnderline = 1 - m_nUnderline;
    PushButton(IDC_UNDERLINE)->repaint();
    if (Working()) {
        Working()->SetUnderline(m_nUnderline);
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnColor()
{
    // The colour dialog works on a copy, so leaving it without OK keeps the old colour.
    uint32_t colour = m_crColor;
    if (KV_ChooseColor(this, colour) != IDOK) {
        return;
    }
    m_crColor = colour;
    m_ColorButton.SetColor(colour);
    m_ColorButton.RedrawWindow();
    if (Working()) {
        Working()->SetColor(m_crColor);
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnAlign(int align)
{
    if (m_nAlign == align) {
        return;
    }
    m_nAlign = align;
    // All three buttons are redrawn, since one loses the active look while another gains it.
    // m_nAlign must be set by then, as the drawing reads it.
    for (int id : {IDC_ALIGN_CENTER, IDC_ALIGN_RIGHT, IDC_ALIGN_LEFT}) {
        PushButton(id)->repaint();
    }
    if (Working()) {
        Working()->SetTextAlign(m_nAlign);
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnDrawStyleButton(KV_NotifyArgs& args)
{
    // The underline button is on by its own flag; an alignment button is on when its distance from
    // IDC_ALIGN_LEFT equals m_nAlign.
    const bool active = args.id == IDC_UNDERLINE ? m_nUnderline == 1 : m_nAlign == args.id - IDC_ALIGN_LEFT;
    const QImage& bitmap = m_StyleBitmaps[StyleBitmapId(args.id, active) - FIRST_STYLE_BITMAP];
    QPainter& painter = *args.painter;
    const QRect& item = args.rect;
    // The same offset in x and y, from the widths, as the pictures are about square.
    auto offset = [](int room) { return room > 0 ? (room + 1) / 2 : room / 2; };
    // An active picture wider than the button is cropped evenly: a 24 wide button with a 28 wide
    // picture gives -2, while a 30 wide button with a 24 wide one gives 3.
    const QPoint at(offset(item.width() - bitmap.width()), offset(item.width() - bitmap.width()));
    // Source and target have the same size, so the picture is drawn unscaled.
    painter.drawImage(QRect(at, item.size()), bitmap, QRect(QPoint(0, 0), item.size()));
    const QPoint corners[] = {item.topLeft(), item.topRight(), item.bottomRight(), item.bottomLeft(),
                              item.topLeft()};
    painter.drawPolyline(corners, 5);
}

// ---- rotation

void CZPConfToolDlg::OnRotationChange()
{
    // Text that can't be read as an angle leaves the member and the preview alone. The radio
    // buttons are brought in line with the member in either case.
    if (m_RotationBox.IsValid() >= 0) {
        m_nRotation = m_RotationBox.GetValue();
        if (Working()) {
            Working()->SetRotation(m_nRotation);
        }
        RefreshPreview();
    }
    CheckRotationRadio();
}

void CZPConfToolDlg::OnRotationKillFocus()
{
    // Stricter than the change handler: on leaving, anything that isn't fully valid is replaced by
    // the last good angle.
    if (m_RotationBox.IsValid() != 1) {
        SetRotation(m_nRotation);
    }
}

void CZPConfToolDlg::OnRotationSpin(KV_NotifyArgs& args)
{
    // A delta of -1 raises the angle by 1. The delta is widened before it is negated, because the
    // lowest 32-bit value has no positive counterpart.
    SetRotation(SaturatedAdd(m_nRotation, -static_cast<int64_t>(args.delta)));
    args.result = 0;
}

// ---- opacity

void CZPConfToolDlg::OnOpacityScroll(KV_NotifyArgs& args)
{
    const CKV_Trackbar* trackbar = Trackbar(IDC_OPACITY_TRACKBAR);
    const int min = trackbar->GetRangeMin();
    const int max = trackbar->GetRangeMax();
    const int page = trackbar->GetPageSize();
    switch (args.scrollCode) {
    case TB_LINEUP:
        m_nOpacity = m_nOpacity - 1 >= min ? m_nOpacity - 1 : m_nOpacity;
        break;
    case TB_LINEDOWN:
        m_nOpacity = m_nOpacity + 1 <= max ? m_nOpacity + 1 : m_nOpacity;
        break;
    case TB_PAGEUP:
        // A page step that would pass the end goes to the end: with a page of 10, 95 becomes 100
        // and 5 becomes 0.
        m_nOpacity = m_nOpacity - page >= 0 ? m_nOpacity - page : min;
        break;
    case TB_PAGEDOWN:
        m_nOpacity = m_nOpacity + page <= 100 ? m_nOpacity + page : max;
        break;
    case TB_THUMBPOSITION:
    case TB_THUMBTRACK:
        m_nOpacity = args.position;
        break;
    case TB_TOP:
        m_nOpacity = min;
        break;
    case TB_BOTTOM:
        m_nOpacity = max;
        break;
    default:
        break;
    }
    // Only the box is written here. Its change handler moves the trackbar and updates the working
    // markup and the preview.
    SetNumberText(*Edit(IDC_OPACITY), m_nOpacity, u'%');
}

void CZPConfToolDlg::OnOpacityChange()
{
    if (m_OpacityBox.IsValid() < 0) {
        return;
    }
    // A typed 150 counts as 100 at once, but the box keeps the typed text until the focus leaves
    // it.
    m_nOpacity = std::min(m_OpacityBox.GetValue(), 100);
    Trackbar(IDC_OPACITY_TRACKBAR)->SetPos(m_nOpacity);
    if (Working()) {
        Working()->SetOpacity(m_nOpacity);
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnOpacityKillFocus()
{
    // Corrects the box on leaving, so a typed 150 turns into 100%, the value in use.
    if (m_OpacityBox.IsValid() != 1 || m_OpacityBox.GetValue() > 100) {
        SetNumberText(*Edit(IDC_OPACITY), m_nOpacity, u'%');
    }
}

// Moves by one percent per notification, whatever the size of the delta; a delta of 0 or less
// counts upwards. The value is the caller's member and stays between minimum and 100.
void CZPConfToolDlg::OnPercentSpin(int id, int32_t& value, int32_t minimum, KV_NotifyArgs& args)
{
    if (args.delta <= 0) {
        if (value < 100) {
            value += 1;
        }
    } else if (value > minimum) {
        value -= 1;
    }
    SetNumberText(*Edit(id), value, u'%');
    args.result = 0;
}

// ---- scale

void CZPConfToolDlg::OnScaleCheck()
{
    if (IsDlgButtonChecked(IDC_SCALE_RELATIVE)) {
        m_nScaleRelative = 1;
        EnableScaleBox(true);
        // The size box is emptied to show that the font size no longer counts; m_SizeText still
        // holds it for the way back.
        ComboBox(IDC_SIZE)->SetCurSel(-1);
        if (Working()) {
            Working()->SetScale(m_nScale);
        }
    } else {
        EndScaleRelative();
        ComboBox(IDC_SIZE)->SetWindowText(m_SizeText);
        if (Working()) {
            SetFontSizeInto(*Working(), KV_ReadFloat(m_SizeText).value_or(0.0f));
        }
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnScaleChange()
{
    if (m_ScaleBox.IsValid() < 0) {
        return;
    }
    // The lower bound of 1 matters: a 0 in the markup would mean no relative scale at all.
    m_nScale = std::clamp(m_ScaleBox.GetValue(), 1, 100);
    if (Working()) {
        Working()->SetScale(m_nScale);
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnScaleKillFocus()
{
    const int32_t value = m_ScaleBox.GetValue();
    // Needed because OnScaleChange limits the member only: a typed 250 is used as 100 and is shown
    // as 100% from here on.
    if (m_ScaleBox.IsValid() != 1 || value < 1 || value > 100) {
        SetNumberText(*Edit(IDC_SCALE), m_nScale, u'%');
    }
}

// ---- position

void CZPConfToolDlg::OnDistanceChange(bool vertical)
{
    CFloatEdit& box = vertical ? m_VerticalBox : m_HorizontalBox;
    // Only a fully valid number is taken, so the last good distance stays in use while the user is
    // still typing.
    if (box.IsValid() != 1) {
        return;
    }
    (vertical ? m_fVertical : m_fHorizontal) = box.GetValue();
    if (Working()) {
        SetPositionInto(*Working());
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnDistanceKillFocus(bool vertical)
{
    CFloatEdit& box = vertical ? m_VerticalBox : m_HorizontalBox;
    if (box.IsValid() != 1) {
        box.SetValue(vertical ? m_fVertical : m_fHorizontal);
    }
}

void CZPConfToolDlg::OnDistanceSpin(bool vertical, KV_NotifyArgs& args)
{
    float& distance = vertical ? m_fVertical : m_fHorizontal;
    // One step is a tenth of the unit: from 12.5 a delta of -1 gives 12.6 and a delta of 1 gives
    // 12.4.
    distance = distance - static_cast<float>(args.delta) * 0.1f;
    (vertical ? m_VerticalBox : m_HorizontalBox).SetValue(distance);
    args.result = 0;
}

void CZPConfToolDlg::OnUnit(int id)
{
    m_nUnit = ComboBox(id)->GetCurSel();
    // Both distances share one unit, so the other unit box follows the one just changed.
    ComboBox(id == IDC_UNIT_VERTICAL ? IDC_UNIT_HORIZONTAL : IDC_UNIT_VERTICAL)->SetCurSel(m_nUnit);
    if (Working()) {
        SetPositionInto(*Working());  // the distances' bounds follow the unit
    }
    RefreshPreview();
}

void CZPConfToolDlg::OnAnchor(int id)
{
    (id == IDC_ANCHOR_VERTICAL ? m_nVerticalAnchor : m_nHorizontalAnchor) = ComboBox(id)->GetCurSel();
    // Both anchors go into a single number, so it is computed anew whichever of the two has
    // changed.
    if (Working()) {
        Working()->SetLocationType(3 * m_nHorizontalAnchor + m_nVerticalAnchor);
    }
    RefreshPreview();
}

// ---- page range

void CZPConfToolDlg::OnPageRangeRadio(int type)
{
    // The page range isn't passed to the working markup and the preview isn't repainted; the
    // choice reaches the profile's markup on OK.
    m_nPageRangeType = type;
    EnablePageRange(type);
}

void CZPConfToolDlg::OnPageListKillFocus()
{
    m_PageList = GetDlgItemText(IDC_PAGE_LIST);
}

void CZPConfToolDlg::OnPageKillFocus(int id, int32_t& page)
{
    // Readable text is taken into the member; otherwise the box goes back to the last good page
    // number.
    if (std::optional<int32_t> value = KV_ReadInteger(GetDlgItemText(id))) {
        page = *value;
    } else {
        SetDlgItemText(id, KV_IntegerText(page));
    }
}

// Counts up for a delta below 1, stopping at the largest 32-bit number, and otherwise down, but
// not below page 1.
void CZPConfToolDlg::OnPageSpin(int id, int32_t& page, KV_NotifyArgs& args)
{
    if (args.delta < 1) {
        page = SaturatedAdd(page, 1);
    } else if (page > 1) {
        page -= 1;
    }
    SetDlgItemText(id, KV_IntegerText(page));
    args.result = 0;
}

void CZPConfToolDlg::OnSubset()
{
    // Like the page range, this is kept in the member alone until OK.
    m_nPageSubset = ComboBox(IDC_SUBSET)->GetCurSel();
}
