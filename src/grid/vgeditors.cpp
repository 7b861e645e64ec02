/*
 * Implements the in-place editors that the grid opens over a cell: a line, a memo, a picture and a
 * lookup list. They share TVGEditorSupport, which holds the grid, the link to the field and the
 * m_loading flag. showField loads the field into the widget with change signals ignored where they
 * matter, and writeField puts the content back. A user's change first goes through beginChange,
 * which may refuse it; the text editors and the list then show the field again. Keys go through
 * dispatchKey to the editor's KeyDown, which either hands them to the grid or leaves them to the
 * Qt widget.
 */
#include "grid/vgeditors.h"

#include "db/dataset.h"
#include "db/field.h"
#include "grid/dialogs.h"
#include "grid/gridlog.h"
#include "grid/kxvgrid2.h"
#include "grid/valueformat.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

namespace {

constexpr int kMaxLookupEntries = 10000;

// Qt has separate codes for the main Return key and the Enter key of the keypad.
bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// ---- TVGEditorSupport --------------------------------------------------------

TVGEditorSupport::TVGEditorSupport(TKXVGrid2 *grid, QWidget *self)
    : m_grid(grid)
    , m_self(self)
{
}

TVGEditorSupport::~TVGEditorSupport() = default;

void TVGEditorSupport::PassKeyToGrid(int &key, Qt::KeyboardModifiers shift)
{
    if (m_grid)
        m_grid->KeyDown(key, shift);
    // A zero key tells dispatchKey that the key is used up, so the Qt widget does not act on it as
    // well. It is set even when there is no grid.
    key = 0;
}

bool TVGEditorSupport::handleTabFocus(QEvent *event)
{
    // Returning false leaves the event to the caller's normal handling; true means that the focus
    // has been moved.
    if (event->type() != QEvent::KeyPress || !isPlainTab(static_cast<QKeyEvent *>(event)))
        return false;
    const bool next = !gridKeyOf(static_cast<QKeyEvent *>(event)).shift.testFlag(Qt::ShiftModifier);
    // The next control that takes Tab focus outside the grid, else the grid.
    QWidget *target = nullptr;
    QWidget *w = m_grid;
    // The focus chain is a ring, so coming back to the grid means that no other control qualifies.
    // The guard ends the walk after 1000 steps in any case.
    for (int guard = 0; guard < 1000 && w; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == m_grid)
            break;
        // The editors are children of the grid's viewport. Without this test Tab could stop at the
        // editor itself or at another part of the grid.
        if (m_grid->isAncestorOf(w) || w->window() != m_grid->window())
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            target = w;
            break;
        }
    }
    (target ? target : static_cast<QWidget *>(m_grid))->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    event->accept();
    return true;
}

void TVGEditorSupport::flushPendingChange()
{
    if (!m_link.isModified())
        return;
    // A failed write is shown to the user here and does not reach the caller.
    try {
        m_link.updateRecord();
    } catch (...) {
        dialogs::showCurrentError(m_self);
    }
}

bool TVGEditorSupport::beginChange()
{
    // The order matters: edit mode is entered last, so a read-only editor or a field that cannot
    // be modified does not put the dataset into edit mode.
    return !m_readOnly && m_link.canModify() && enterEditMode();
}

bool TVGEditorSupport::enterEditMode()
{
    // An exception counts as a refusal and is only logged, so callers have a single false to
    // handle.
    try {
        return m_link.edit();
    } catch (...) {
        // The typed change is refused: the editor shows the field again.
        qCInfo(lcGrid) << "field" << DataField() << "cannot be changed:" << dialogs::currentErrorText();
        return false;
    }
}

void TVGEditorSupport::textTyped()
{
    // Loading a field changes the text too, and must not start an edit of the record.
    if (m_loading)
        return;
    if (beginChange())
        m_link.modified();
    else
        showField();
}

void TVGEditorSupport::writeText(const QString &text)
{
    // Without a bound field the text is dropped silently.
    if (TField *f = m_link.field())
        f->setAsString(text);
}

QString TVGEditorSupport::fieldText() const
{
    const TField *f = m_link.field();
    // Reading a field can throw. The editor then shows empty text, and the reason goes to the log.
    try {
        return f ? f->asString() : QString();
    } catch (...) {
        qCDebug(lcGrid) << "field" << DataField() << "not shown:" << dialogs::currentErrorText();
        return QString();
    }
}

// Gives the key to KeyDown first, and to the Qt widget's own handler only if KeyDown left it
// non-zero. Exceptions end here in a message, because Qt does not support them passing through its
// event handling.
void TVGEditorSupport::dispatchKey(QKeyEvent *event, const std::function<void()> &baseHandler)
{
    HandlerScope scope(this);
    // KeyDown may run grid code that destroys this editor; calling the base handler after that
    // would use a dead widget.
    QPointer<QWidget> alive(m_self);
    try {
        TGridKey k = gridKeyOf(event);
        KeyDown(k.key, k.shift);
        if (k.key != 0 && alive)
            baseHandler();
    } catch (...) {
        dialogs::showCurrentError(m_grid);
    }
    // What the control did not use (PgDn in a line, Enter in a read-only memo) is not
    // the grid's either: handed on, it would page the record under an open editor.
    event->accept();
}

template <typename Base>
TVGEditor<Base>::TVGEditor(TKXVGrid2 *grid)
    : Base(grid->viewport())
    , TVGEditorSupport(grid, this)
{
    // Hidden explicitly, because Qt shows a child along with its parent unless it has been hidden
    // by a call.
    Base::setVisible(false);
}

// The constructor's body is known only in this source file, so a new base widget needs its own
// line here for other files to link against it.
template class TVGEditor<QLineEdit>;
template class TVGEditor<QPlainTextEdit>;
template class TVGEditor<QWidget>;
template class TVGEditor<QListWidget>;

// ---- tvgedit -----------------------------------------------------------------

tvgedit::tvgedit(TKXVGrid2 *grid)
    : TVGEditor(grid)
{
    setGeometry(-1, -1, 0, 0);
    setFrame(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // textEdited is emitted for the user's changes only, not for setText.
    connect(this, &QLineEdit::textEdited, this, [this] { textTyped(); });
}

tvgedit::~tvgedit() = default;

void tvgedit::writeField()
{
    writeText(text());
}

void tvgedit::showField()
{
    const QScopedValueRollback loading(m_loading, true);
    setText(fieldText());
    // KeyDown commits text that is marked as modified, so freshly loaded text must not carry the
    // mark.
    setModified(false);
}

void tvgedit::SetEditorReadOnly(bool on)
{
    // Both need to be told: the shared part for its own checks, and QLineEdit so that it refuses
    // typing.
    TVGEditorSupport::SetEditorReadOnly(on);
    setReadOnly(on);
}

// Characters a numeric field cannot take are refused as they are typed.
bool tvgedit::isValidChar(QChar c) const
{
    const TField *f = m_link.field();
    // Control characters pass, as does everything while no field is bound.
    if (!f || c.isNull() || !c.isPrint())
        return true;
    const QLocale locale;
    // Characters are judged one by one, not the number as a whole: an integer field takes '-' and
    // digits but no '.', while a float field takes '.' in addition to the locale's decimal point.
    switch (cellKindOfType(f->dataType())) {
    case TCellKind::ckInteger:
        return c.isDigit() || c == u'+' || c == u'-';
    case TCellKind::ckFloat:
        return c.isDigit() || c == u'+' || c == u'-' || c == u'e' || c == u'E'
            || QString(c) == locale.decimalPoint() || QString(c) == locale.groupSeparator() || c == u'.';
    default:
        return true;
    }
}

void tvgedit::KeyDown(int &key, Qt::KeyboardModifiers shift)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Commit before handing the key on: the grid may move to another row on this key, and
        // row() must still be the edited one.
        if (isModified() && m_grid)
            m_grid->CommitValue(m_grid->row(), text());
        PassKeyToGrid(key, shift);
        break;
    // These keys reach the grid without a commit from here.
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_F2:
        PassKeyToGrid(key, shift);
        break;
    case Qt::Key_Right:
        // Plain Right stays with the line and moves its cursor.
        if (shift.testFlag(Qt::ControlModifier))
            PassKeyToGrid(key, shift);
        break;
    default:
        break;
    }
}

bool tvgedit::refusesKey(const QKeyEvent *event) const
{
    const QString typed = event->text();
    // Keys without text, such as the arrows, and Ctrl or Alt combinations are not typed input, so
    // they are let through.
    if (typed.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    return std::any_of(typed.begin(), typed.end(), [this](QChar c) { return !isValidChar(c); });
}

void tvgedit::DblClick()
{
    HandlerScope scope(this);
    if (OnDblClick)
        OnDblClick(this);
    if (m_grid)
        m_grid->DblClick();
}

void tvgedit::mouseDoubleClickEvent(QMouseEvent *event)
{
    // QLineEdit goes first, so its own double-click selection is done before any handler runs.
    QLineEdit::mouseDoubleClickEvent(event);
    try {
        DblClick();
    } catch (...) {
        dialogs::showCurrentError(m_grid);
    }
}

// ---- tvgmemo -----------------------------------------------------------------

tvgmemo::tvgmemo(TKXVGrid2 *grid)
    : TVGEditor(grid)
{
    setFrameStyle(QFrame::NoFrame);
    // With the bar always there, the text wraps at the same width whether it is short or long.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Unlike textEdited, textChanged also fires for setPlainText, so m_loading is what keeps
    // showField from starting an edit here.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { textTyped(); });
}

tvgmemo::~tvgmemo() = default;

void tvgmemo::writeField()
{
    writeText(toPlainText());
}

void tvgmemo::showField()
{
    const QScopedValueRollback loading(m_loading, true);
    QString text = fieldText();
    // "a\r\nb" is loaded as "a\nb", so text written back from here has plain line feeds.
    text.remove(u'\r');
    setPlainText(text);
    setModified(false);
}

void tvgmemo::SetEditorReadOnly(bool on)
{
    TVGEditorSupport::SetEditorReadOnly(on);
    setReadOnly(on);
}

bool tvgmemo::isModified() const
{
    // QPlainTextEdit has no modified flag of its own; its document keeps it.
    return document()->isModified();
}

void tvgmemo::setModified(bool on)
{
    document()->setModified(on);
}

void tvgmemo::KeyDown(int &key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    // Plain Tab and Enter belong to the text, so leaving the memo takes Ctrl. As in tvgedit, the
    // commit comes before the grid sees the key, and Escape passes without one.
    if ((key == Qt::Key_Tab || isEnter(key)) && ctrl) {
        if (isModified() && m_grid)
            m_grid->CommitValue(m_grid->row(), toPlainText());
        PassKeyToGrid(key, shift);
    } else if (key == Qt::Key_Escape) {
        PassKeyToGrid(key, shift);
    }
}

// ---- tvgimage ----------------------------------------------------------------

tvgimage::tvgimage(TKXVGrid2 *grid)
    : TVGEditor(grid)
    , m_menu(new QMenu(this))
{
    // A plain QWidget accepts no focus by default and would receive no keys.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    const QString captions[] = {QStringLiteral("&Copy"), QStringLiteral("Cu&t"), QStringLiteral("&Paste")};
    // The position in captions becomes the item's tag, which ImageMenuClick switches on; the two
    // must keep the same order.
    for (int tag = 0; tag < 3; ++tag) {
        QAction *item = m_menu->addAction(captions[tag]);
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, item] {
            HandlerScope scope(this);
            try {
                ImageMenuClick(item);
            } catch (...) {
                dialogs::showCurrentError(m_grid);
            }
        });
    }
}

tvgimage::~tvgimage() = default;

void tvgimage::writeField()
{
    TField *f = m_link.field();
    if (!f)
        return;
    // No picture is stored as a cleared field, not as empty bytes.
    if (m_picture.isNull())
        f->clear();
    else
        f->setValue(encodePicture(m_picture));
}

void tvgimage::showField()
{
    const TField *f = m_link.field();
    TPictureState state = TPictureState::Empty;
    try {
        // Without a field decodePicture is not called and m_picture keeps its old image, so the
        // test for Valid further down has to clear it.
        state = f ? decodePicture(f->asBytes(), &m_picture) : TPictureState::Empty;
    } catch (...) {
        qCDebug(lcGrid) << "picture" << DataField() << "not shown:" << dialogs::currentErrorText();
        m_picture = QImage();
    }
    if (state != TPictureState::Valid)
        m_picture = QImage();
    update();
    // An empty field is normal and stays silent; only data that could not be decoded is reported.
    if (state == TPictureState::Invalid)
        reportUndecodable();
}

// Told after the current event, so that a record change or the editor's
// opening is not interrupted by a modal box.
void tvgimage::reportUndecodable()
{
    // The name is copied now because the link may point elsewhere when the timer fires. The grid
    // is held by QPointer in case it is gone by then, and qApp as context keeps the message
    // independent of this editor's life.
    const QString name = m_link.field() ? m_link.field()->fieldName() : QString();
    QPointer<QWidget> parent(m_grid);
    QTimer::singleShot(0, qApp, [parent, name] {
        dialogs::showMessage(parent,
                             QStringLiteral("The picture in field %1 cannot be shown: its data is not in a picture "
                                            "format this program can read.")
                                 .arg(name));
    });
}

void tvgimage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (m_picture.isNull())
        return;
    // Not stretched: the picture at its own size, centred, cut by the box.
    const QPoint topLeft((width() - m_picture.width()) / 2, (height() - m_picture.height()) / 2);
    // With a box 100 wide and a picture 140 wide, x is -20, so 20 pixels are cut off on each side.
    p.drawImage(topLeft, m_picture);
}

void tvgimage::contextMenuEvent(QContextMenuEvent *event)
{
    m_menu->exec(event->globalPos());
}

void tvgimage::ImageMenuClick(QAction *item)
{
    if (!item)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    switch (item->data().toInt()) {
    case 0:
        if (!m_picture.isNull())
            clipboard->setImage(m_picture);
        break;
    case 1:
        // The picture is tested first, so cutting from an empty box starts no edit. A refused
        // change leaves the clipboard as it was.
        if (!m_picture.isNull() && beginChange()) {
            // Copy before clearing, or the clipboard would get an empty image.
            clipboard->setImage(m_picture);
            m_picture = QImage();
            m_link.modified();
            // The change is passed on at once, whereas textTyped only marks it.
            m_link.updateRecord();
            update();
        }
        break;
    case 2: {
        const QMimeData *data = clipboard->mimeData();
        // beginChange comes last, so a clipboard without an image does not touch the record.
        if (data && data->hasImage() && beginChange()) {
            const QImage pasted = qvariant_cast<QImage>(data->imageData());
            if (pasted.isNull())
                break;
            m_picture = pasted;
            m_link.modified();
            m_link.updateRecord();
            update();
        }
        break;
    }
    default:
        break;
    }
}

void tvgimage::KeyDown(int &key, Qt::KeyboardModifiers shift)
{
    if (key == Qt::Key_Tab || isEnter(key)) {
        try {
            TDataSet *ds = m_link.dataSet();
            // Tab and Enter post the record from here if it is being edited. A failed post is only
            // logged, and the key still goes to the grid.
            if (ds && isEditMode(ds->state()))
                ds->post();
        } catch (...) {
            qCInfo(lcGrid) << "post of picture" << DataField() << "dropped:" << dialogs::currentErrorText();
        }
    }
    // The grid gets every key, as a picture has no use for any of them itself.
    PassKeyToGrid(key, shift);
}

// ---- tvglist -----------------------------------------------------------------

tvglist::tvglist(TKXVGrid2 *grid)
    : TVGEditor(grid)
{
    setFrameStyle(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        // Filling the list and selecting the current entry also change the current row; those
        // changes are not choices of the user.
        if (m_loading)
            return;
        HandlerScope scope(this);
        try {
            entryChosen(row);
        } catch (...) {
            dialogs::showCurrentError(m_grid);
        }
    });
}

tvglist::~tvglist() = default;

TField *tvglist::keyField() const
{
    const TField *f = m_link.field();
    TDataSet *ds = m_link.dataSet();
    // A key made of several fields, written as "A;B", is not supported: the result is null, and
    // beginChange then refuses every choice.
    if (!f || !ds || f->keyFields().contains(u';'))
        return nullptr;
    return ds->findField(f->keyFields());
}

// Entries: the lookup dataset's records in its order, showing the result
// field and carrying the key.
void tvglist::showField()
{
    const QScopedValueRollback loading(m_loading, true);
    clear();
    const TField *f = m_link.field();
    try {
        TDataSet *lookup = f && f->isLookup() ? f->lookupDataSet() : nullptr;
        TField *lookupKey = lookup ? lookup->findField(f->lookupKeyFields()) : nullptr;
        TField *result = lookup ? lookup->findField(f->lookupResultField()) : nullptr;
        const TField *key = keyField();
        if (lookupKey && result) {
            // The order of the two fields fixes the meaning of each row: values[0] is the key,
            // values[1] the text shown.
            const TDataSet::Peek rows = lookup->peek(kMaxLookupEntries, kMaxLookupEntries, {lookupKey, result});
            const QVariant current = key ? key->value() : QVariant();
            // -1 selects nothing; it stays when the record's key is null or not among the entries.
            int selected = -1;
            for (const auto &values : rows.rows) {
                // An item created with the list as its parent appends itself, so its row is
                // count() - 1.
                auto *item = new QListWidgetItem(values[1].toString(), this);
                item->setData(Qt::UserRole, values[0]);
                if (!current.isNull() && values[0] == current)
                    selected = count() - 1;
            }
            setCurrentRow(selected);
        }
    } catch (...) {
        qCDebug(lcGrid) << "lookup list" << DataField() << "not filled:" << dialogs::currentErrorText();
        // Drop a partly filled list. m_loading is still set, so this does not count as a choice.
        clear();
    }
}

// The list changes the key field, not the looked-up field it is bound to.
bool tvglist::beginChange()
{
    const TField *key = keyField();
    TDataSet *ds = m_link.dataSet();
    // Both the dataset and the key field must allow the change before edit mode is entered.
    return !m_readOnly && key && ds && ds->canModify() && !key->readOnly() && enterEditMode();
}

void tvglist::entryChosen(int row)
{
    QListWidgetItem *entry = item(row);
    TField *key = keyField();
    // Row -1, when nothing is current, gives no item and ends here.
    if (!entry || !key)
        return;
    if (!beginChange()) {
        showField(); // read-only: the record's key stays selected
        return;
    }
    // The value goes straight into the key field, and Click must follow it so that handlers and
    // the repaint see the new key.
    key->setValue(entry->data(Qt::UserRole));
    Click();
}

int tvglist::KeyFieldIndex() const
{
    // -1 stands both for no single key field and for a lookup that failed.
    try {
        const TField *key = keyField();
        return key ? key->index() : -1;
    } catch (...) {
        qCDebug(lcGrid) << "key field of" << DataField() << "not found:" << dialogs::currentErrorText();
        return -1;
    }
}

void tvglist::Click()
{
    if (OnClick)
        OnClick(this);
    const int index = KeyFieldIndex();
    // Column 2 holds the values. The key field has a row of its own in the grid, which must be
    // repainted because the choice made here changed it.
    if (index >= 0 && m_grid)
        m_grid->invalidateCell(2, index);
}

void tvglist::KeyDown(int &key, Qt::KeyboardModifiers shift)
{
    // The grid gets the key without its modifiers, so Ctrl+Down arrives as plain Down. Other keys
    // stay with the list, where the arrows move the selection.
    if (shift.testFlag(Qt::ControlModifier) || key == Qt::Key_Escape)
        PassKeyToGrid(key, Qt::NoModifier);
}
