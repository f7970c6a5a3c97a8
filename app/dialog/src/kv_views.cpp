// List view, image list and tree view.
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "kvdialog/kv_controls.h"
#include "kv_sorted_insert.h"

// ---- list view

CKV_ListCtrl::CKV_ListCtrl(uint32_t style, QWidget* parent)
    : QTreeWidget(parent), m_sorted((style & LVS_SORTASCENDING) != 0)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setColumnCount(0);
    setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                             : QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CKV_ListCtrl::OnSelectionChanged);
}

// Returns the position really used: the wish is clamped to 0..count, so with 3 columns a request
// for 7 appends at 3 and -1 goes first.
int CKV_ListCtrl::InsertColumn(int column, std::u16string_view heading, int width)
{
    const int count = columnCount();
    column = std::clamp(column, 0, count);
    QStringList labels;
    for (int i = 0; i < count; ++i) {
        labels << headerItem()->text(i);
    }
    // The headings are written back as a whole because setColumnCount only adds at the end: A, B
    // with C inserted at 1 becomes A, C, B.
    labels.insert(column, KV_ToQString(heading));
    setColumnCount(count + 1);
    setHeaderLabels(labels);
    setColumnWidth(column, width);
    return column;
}

void CKV_ListCtrl::SetColumnWidth(int column, int width)
{
    setColumnWidth(column, width);
}

// Callers must go on with the returned index, not the one they passed. A sorted list ignores the
// wish, and an unsorted one appends when the index is negative or past the end.
int CKV_ListCtrl::InsertItem(int index, std::u16string_view value)
{
    const QString text = KV_ToQString(value);
    const int count = topLevelItemCount();
    if (m_sorted) {
        // Equal texts go after those already there: in a, B, b, c a new B lands at index 3.
        index = KV_SortedInsertIndex(count, text, [this](int i) { return topLevelItem(i)->text(0); });
    } else if (index < 0 || index > count) {
        index = count;
    }
    auto* item = new QTreeWidgetItem(QStringList{text});
    // m_muted makes OnSelectionChanged return at once, so changes made here send no
    // LVN_ITEMCHANGED.
    m_muted = true;
    insertTopLevelItem(index, item);
    m_muted = false;
    return index;
}

bool CKV_ListCtrl::DeleteItem(int index)
{
    if (index < 0 || index >= topLevelItemCount()) {
        return false;
    }
    // The rows that stay keep their states: none takes over the deleted row's selection.
    const bool wasSelected = topLevelItem(index)->isSelected();
    m_muted = true;
    // takeTopLevelItem hands over the ownership of the row, so it has to be deleted here.
    delete takeTopLevelItem(index);
    if (wasSelected) {
        selectionModel()->clearSelection();
    }
    m_muted = false;
    return true;
}

// The rows go without LVN_ITEMCHANGED, even those that were selected.
void CKV_ListCtrl::DeleteAllItems()
{
    m_muted = true;
    clear();
    m_muted = false;
}

// An index outside the list gives a null item and so an empty text.
std::u16string CKV_ListCtrl::GetItemText(int index, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(index);
    return item ? KV_FromQString(item->text(column)) : std::u16string();
}

int CKV_ListCtrl::GetSelectedCount() const
{
    return static_cast<int>(selectedItems().size());
}

// Start with -1 and pass each result back in until -1 comes out: with rows 2 and 5 selected the
// calls give 2, 5, -1.
int CKV_ListCtrl::GetNextSelectedItem(int after) const
{
    for (int i = std::max(after + 1, 0); i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->isSelected()) {
            return i;
        }
    }
    return -1;
}

// Makes the row the only selected one. This is not muted, so rows whose state changes are reported
// through OnSelectionChanged; an index outside the list does nothing.
void CKV_ListCtrl::SelectItem(int index)
{
    QTreeWidgetItem* item = topLevelItem(index);
    if (!item) {
        return;
    }
    setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollToItem(item);
}

void CKV_ListCtrl::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (m_muted) {
        return;
    }
    // One notification per row whose state changed: first the rows that lost the selection.
    for (const auto& [range, isSelected] : {std::pair{deselected, false}, std::pair{selected, true}}) {
        // indexes() has one entry per cell, so a row in a list of three columns comes up three
        // times. Collecting the row numbers first keeps it to one notification.
        QList<int> rows;
        for (const QModelIndex& index : range.indexes()) {
            if (!rows.contains(index.row())) {
                rows << index.row();
            }
        }
        for (int row : rows) {
            KV_NotifyArgs args;
            args.code = LVN_ITEMCHANGED;
            args.index = row;
            args.selected = isSelected;
            Notify(args);
        }
    }
}

// ---- image list

int CKV_ImageList::Add(const QImage& bitmap, QRgb maskColour)
{
    // The pictures of a list share one size; any other size is refused with -1 and nothing is
    // stored.
    if (bitmap.width() != m_cx || bitmap.height() != m_cy) {
        return -1;
    }
    // In this format each pixel is one 32-bit QRgb, which the cast of the scan line below relies
    // on.
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Only red, green and blue are compared, so the alpha of either colour doesn't matter.
            // A match becomes 0, which is fully transparent.
            if ((row[x] & 0xFFFFFF) == (maskColour & 0xFFFFFF)) {
                row[x] = 0;
            }
        }
    }
    m_images.push_back(QPixmap::fromImage(image));
    return static_cast<int>(m_images.size()) - 1;
}

// An index outside the list gives a null pixmap.
QPixmap CKV_ImageList::Get(int index) const
{
    return index >= 0 && index < GetImageCount() ? m_images[index] : QPixmap();
}

// ---- tree view

// The in-place label editor: Enter keeps the text, Esc cancels, losing the focus keeps it.
class CKV_TreeCtrl::LabelEdit : public CKV_LineEdit {
public:
    // As a child of the viewport the edit shares the coordinates of visualItemRect, which
    // EditLabel uses to place it.
    LabelEdit(CKV_TreeCtrl& tree) : CKV_LineEdit(ES_AUTOHSCROLL, tree.viewport()), m_tree(tree) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const char16_t ch = KV_TypedChar(*event);
        if (ch == 13 || ch == 27) {
            event->accept();
            // This runs inside the edit's own event handler, which works only because
            // EndEditLabelNow defers the deletion.
            m_tree.EndEditLabelNow(ch == 27);
            return;
        }
        CKV_LineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        CKV_LineEdit::focusOutEvent(event);
        // A popup such as a context menu takes the focus without ending the edit. The second test
        // fails once EndEditLabelNow has let go of this edit, so the focus loss caused by hiding
        // it doesn't end it twice.
        if (event->reason() != Qt::PopupFocusReason && m_tree.GetEditControl() == this) {
            m_tree.EndEditLabelNow(false);
        }
    }

private:
    CKV_TreeCtrl& m_tree;
};

CKV_TreeCtrl::CKV_TreeCtrl(uint32_t style, QWidget* parent)
    : QTreeWidget(parent), m_lines((style & TVS_HASLINES) != 0)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated((style & (TVS_HASBUTTONS | TVS_LINESATROOT)) != 0);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);  // the double-click handler decides
    setIconSize(QSize(16, 16));
    connect(this, &QTreeWidget::currentItemChanged, this, &CKV_TreeCtrl::OnCurrentChanged);
}

CKV_TreeCtrl::~CKV_TreeCtrl()
{
    // A running label edit goes with the tree, without ending through it.
    CKV_LineEdit* edit = m_labelEdit;
    // Cleared before the delete, so that a focus loss while the edit is destroyed doesn't lead
    // back into a tree that is going away.
    m_labelEdit = nullptr;
    delete edit;
}

// Builds the icon of a node from its normal and its selected picture and keeps it under that pair,
// so nodes with the same pair share one icon. Without an image list the icon is empty.
QIcon CKV_TreeCtrl::NodeIcon(int image, int selectedImage) const
{
    if (!m_images) {
        return QIcon();
    }
    // An icon made before its picture was added holds an empty pixmap. A changed count therefore
    // drops the cache, and the icons are made again on demand.
    if (m_images->GetImageCount() != m_iconsImageCount) {
        m_icons.clear();
        m_iconsImageCount = m_images->GetImageCount();
    }
    // try_emplace leaves an existing entry alone, so the two pixmaps are added only when the pair
    // is new.
    auto [made, added] = m_icons.try_emplace({image, selectedImage});
    if (added) {
        made->second.addPixmap(m_images->Get(image), QIcon::Normal);
        made->second.addPixmap(m_images->Get(selectedImage), QIcon::Selected);
    }
    return made->second;
}

// A null parent puts the item at the top level. New items go after their siblings, and the tree
// owns them from then on.
KV_HTREEITEM CKV_TreeCtrl::InsertItem(std::u16string_view text, int image, int selectedImage,
                                      KV_HTREEITEM parent)
{
    auto* item = new QTreeWidgetItem(QStringList{KV_ToQString(text)});
    item->setIcon(0, NodeIcon(image, selectedImage));
    m_muted = true;
    if (parent) {
        parent->addChild(item);
    } else {
        addTopLevelItem(item);
    }
    m_muted = false;
    return item;
}

namespace {

// Climbs from the item to the top. An item counts as part of its own subtree, and a null item is
// in none.
bool IsInSubtree(const QTreeWidgetItem* item, const QTreeWidgetItem* root)
{
    for (; item; item = item->parent()) {
        if (item == root) {
            return true;
        }
    }
    return false;
}

// Top-level items have no parent item, so their position and count come from the tree itself. Past
// either end the result is null.
QTreeWidgetItem* Sibling(QTreeWidget& tree, QTreeWidgetItem* item, int offset)
{
    QTreeWidgetItem* parent = item->parent();
    const int index = parent ? parent->indexOfChild(item) : tree.indexOfTopLevelItem(item);
    const int count = parent ? parent->childCount() : tree.topLevelItemCount();
    const int other = index + offset;
    if (other < 0 || other >= count) {
        return nullptr;
    }
    return parent ? parent->child(other) : tree.topLevelItem(other);
}

}  // namespace

// Deletes the item with its children. If the current item is among them, the selection moves to
// the next sibling, else the previous one, else the parent, and a single TVN_SELCHANGED reports
// it.
void CKV_TreeCtrl::DeleteItem(KV_HTREEITEM item)
{
    if (!item) {
        return;
    }
    // The edit must end while its item still exists, since EndEditLabelNow reports that item.
    if (m_labelItem && IsInSubtree(m_labelItem, item)) {
        EndEditLabelNow(true);
    }
    const bool movesSelection = IsInSubtree(currentItem(), item);
    QTreeWidgetItem* next = nullptr;
    if (movesSelection) {
        next = Sibling(*this, item, 1);
        if (!next) {
            next = Sibling(*this, item, -1);
        }
        if (!next) {
            next = item->parent();
        }
    }
    m_muted = true;
    if (movesSelection) {
        // With no current item left, Qt has none to move to a neighbour of its own choice during
        // the deletion.
        setCurrentItem(nullptr);
    }
    delete item;
    if (movesSelection && next) {
        setCurrentItem(next);
    }
    m_muted = false;
    if (movesSelection) {
        KV_NotifyArgs args;
        args.code = TVN_SELCHANGED;
        // This is null when the last item of the tree went. The old item is not reported, as it is
        // already freed.
        args.item = next;
        Notify(args);
    }
}

void CKV_TreeCtrl::DeleteAllItems()
{
    // Ended first, because clear() frees the item being edited.
    EndEditLabelNow(true);
    const bool hadSelection = currentItem() != nullptr;
    m_muted = true;
    clear();
    m_muted = false;
    if (hadSelection) {
        KV_NotifyArgs args;
        args.code = TVN_SELCHANGED;
        Notify(args);
    }
}

// Not muted: OnCurrentChanged reports the change. Null leaves the tree without a current item.
void CKV_TreeCtrl::SelectItem(KV_HTREEITEM item)
{
    if (item) {
        setCurrentItem(item);
        scrollToItem(item);
    } else {
        setCurrentItem(nullptr);
    }
}

void CKV_TreeCtrl::OnCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (m_muted) {
        return;
    }
    if (current) {
        current->setSelected(true);
    }
    KV_NotifyArgs args;
    args.code = TVN_SELCHANGED;
    // Null when the tree has lost its current item.
    args.item = current;
    args.oldItem = previous;
    Notify(args);
}

KV_HTREEITEM CKV_TreeCtrl::GetParentItem(KV_HTREEITEM item) const
{
    return item ? item->parent() : nullptr;
}

KV_HTREEITEM CKV_TreeCtrl::GetChildItem(KV_HTREEITEM item) const
{
    return item && item->childCount() > 0 ? item->child(0) : nullptr;
}

// Sibling only reads the tree, so casting the const away changes nothing.
KV_HTREEITEM CKV_TreeCtrl::GetNextSiblingItem(KV_HTREEITEM item) const
{
    return item ? Sibling(const_cast<CKV_TreeCtrl&>(*this), item, 1) : nullptr;
}

KV_HTREEITEM CKV_TreeCtrl::GetRootItem() const
{
    return topLevelItem(0);
}

std::u16string CKV_TreeCtrl::GetItemText(KV_HTREEITEM item) const
{
    return item ? KV_FromQString(item->text(0)) : std::u16string();
}

void CKV_TreeCtrl::SetItemText(KV_HTREEITEM item, std::u16string_view text)
{
    if (item) {
        item->setText(0, KV_ToQString(text));
    }
}

// Counts the items of all levels, collapsed ones too: two roots with three children each give 8.
int CKV_TreeCtrl::GetCount() const
{
    int count = 0;
    for (QTreeWidgetItemIterator it(const_cast<CKV_TreeCtrl*>(this)); *it; ++it) {
        ++count;
    }
    return count;
}

// Returns null when there is no item or when a handler refuses TVN_BEGINLABELEDIT with a non-zero
// result.
CKV_EditCtrl* CKV_TreeCtrl::EditLabel(KV_HTREEITEM item)
{
    if (!item) {
        return nullptr;
    }
    // Only one label edit can run, so an earlier one is ended first, keeping its text.
    EndEditLabelNow(false);
    KV_NotifyArgs args;
    args.code = TVN_BEGINLABELEDIT;
    args.item = item;
    if (Notify(args) != 0) {
        return nullptr;
    }
    // Scrolling comes before visualItemRect, whose result depends on the scroll position.
    scrollToItem(item);
    m_labelItem = item;
    m_labelEdit = new LabelEdit(*this);
    QRect rect = visualItemRect(item);
    // The text starts after the icon, 16 + 4 = 20 pixels into the item.
    const int textLeft = rect.left() + iconSize().width() + 4;
    rect.setLeft(textLeft);
    // Reaches to the viewport's edge but stays at least 40 pixels wide: with a viewport of 100 and
    // the text at 90, the right side is 130, not 99.
    rect.setRight(std::max(viewport()->width() - 1, textLeft + 40));
    m_labelEdit->setGeometry(rect);
    m_labelEdit->setText(item->text(0));
    m_labelEdit->selectAll();
    m_labelEdit->show();
    m_labelEdit->setFocus(Qt::OtherFocusReason);
    return m_labelEdit;
}

// Takes the edit down first and then asks the handlers. The new text reaches the item only if the
// edit wasn't cancelled and TVN_ENDLABELEDIT returns non-zero.
void CKV_TreeCtrl::EndEditLabelNow(bool cancel)
{
    if (!m_labelEdit) {
        return;
    }
    CKV_LineEdit* edit = m_labelEdit;
    KV_HTREEITEM item = m_labelItem;
    // Both members are cleared before hide(), whose focus loss would otherwise call this method
    // again.
    m_labelEdit = nullptr;
    m_labelItem = nullptr;
    const QString text = edit->text();
    const bool hadFocus = edit->hasFocus();
    edit->hide();
    // The caller may be one of the edit's own event handlers, so it must outlive this call.
    edit->deleteLater();
    // If the user clicked elsewhere, the edit has already lost the focus and the new owner keeps
    // it.
    if (hadFocus) {
        setFocus(Qt::OtherFocusReason);
    }
    KV_NotifyArgs args;
    args.code = TVN_ENDLABELEDIT;
    args.item = item;
    if (!cancel) {
        args.text = KV_FromQString(text);
    }
    if (Notify(args) != 0 && !cancel) {
        item->setText(0, text);
    }
}

// TVS_HASLINES: dotted lines join each node to its parent and to its siblings.
void CKV_TreeCtrl::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (m_lines) {
        painter->save();
        QPen pen(palette().color(QPalette::Mid));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        const int step = indentation();
        const int middle = rect.center().y();
        // Centre of the innermost indentation step: with a step of 20 and a right side of 39 this
        // is 30, and the parent's line runs at 10.
        int x = rect.right() - step / 2 + 1;
        const bool hasNext = index.sibling(index.row() + 1, 0).isValid();
        const bool isFirstRoot = !index.parent().isValid() && index.row() == 0;
        painter->drawLine(x, middle, rect.right(), middle);
        // The upright line stops at the middle of the last sibling, and it starts there for the
        // first root, which has nothing above it.
        painter->drawLine(x, isFirstRoot ? middle : rect.top(), x, hasNext ? rect.bottom() : middle);
        for (QModelIndex ancestor = index.parent(); ancestor.isValid() && x - step >= rect.left();
             ancestor = ancestor.parent()) {
            x -= step;
            // An ancestor's line passes through this row only if a further sibling of that
            // ancestor follows below.
            if (ancestor.sibling(ancestor.row() + 1, 0).isValid()) {
                painter->drawLine(x, rect.top(), x, rect.bottom());
            }
        }
        painter->restore();
    }
    // The base class draws last, so its expand buttons lie on top of the lines.
    QTreeWidget::drawBranches(painter, rect, index);
}

void CKV_TreeCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    KV_NotifyArgs args;
    args.code = NM_DBLCLK;
    args.item = itemAt(event->position().toPoint());
    // A non-zero result means that the handler has dealt with the click, so the node neither opens
    // nor closes.
    if (Notify(args) != 0) {
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
    // Expansion is toggled by hand because the constructor switched off Qt's own. A click beside
    // the items gives a null item.
    if (args.item && event->button() == Qt::LeftButton) {
        args.item->setExpanded(!args.item->isExpanded());
    }
}
