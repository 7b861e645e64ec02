#pragma once

#include "db/datasource.h"
#include "grid/vclevents.h"

#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class TField;
class TKXVGrid2;

// The record grid's four in-place editors. Each is a data-aware control bound
// through its own field data link to the grid's data source and the selected
// row's field: it shows that field of the current record and follows record
// changes; a change by the user puts the dataset into edit mode and reaches
// the record at the latest when the editor loses the focus; the editor itself
// never posts (the grid's CommitValue does). A read-only editor refuses
// changes.
//
// Each keeps a non-owning pointer to its grid, which owns it and is its
// parent's parent (the editors live on the grid's viewport). Keys go through
// the editor's own table first; PassKeyToGrid hands one to the grid's key
// handling and consumes it for the editor.

// The part the four editors share.
class TVGEditorSupport
{
public:
    TVGEditorSupport(TKXVGrid2 *grid, QWidget *self);
    virtual ~TVGEditorSupport();
    TVGEditorSupport(const TVGEditorSupport &) = delete;
    TVGEditorSupport &operator=(const TVGEditorSupport &) = delete;

    TKXVGrid2 *Grid() const { return m_grid; }
    TFieldDataLink &DataLink() { return m_link; }
    TDataSource *DataSource() const { return m_link.dataSource(); }
    void SetDataSource(TDataSource *source) { m_link.setDataSource(source); }
    QString DataField() const { return m_link.fieldName(); }
    void SetDataField(const QString &name) { m_link.setFieldName(name); }
    TField *Field() const { return m_link.field(); }
    bool EditorReadOnly() const { return m_readOnly; }
    virtual void SetEditorReadOnly(bool on) { m_readOnly = on; }

    // True while one of the editor's own event handlers runs: the grid must
    // not delete it then.
    bool InHandler() const { return m_handlerDepth > 0; }
    void PassKeyToGrid(int &key, Qt::KeyboardModifiers shift);

protected:
    // Counts a running handler for InHandler().
    class HandlerScope
    {
    public:
        explicit HandlerScope(TVGEditorSupport *editor) : m_editor(editor) { ++m_editor->m_handlerDepth; }
        ~HandlerScope() { --m_editor->m_handlerDepth; }
        HandlerScope(const HandlerScope &) = delete;
        HandlerScope &operator=(const HandlerScope &) = delete;

    private:
        TVGEditorSupport *m_editor;
    };

    // The editor's end of the grid's data source.
    class Link : public TFieldDataLink
    {
    public:
        explicit Link(TVGEditorSupport *editor) : m_editor(editor) {}

    protected:
        void dataChange() override { m_editor->showField(); }
        void writeField() override { m_editor->writeField(); }

    private:
        TVGEditorSupport *m_editor;
    };

    // Shows the field's value of the current record.
    virtual void showField() = 0;
    // Writes the editor's value into the field.
    virtual void writeField() {}
    // A plain Tab or Shift+Tab leaves the editor for the next control of the
    // window, as in any window; true when event was such a key.
    bool handleTabFocus(QEvent *event);
    // Writes a pending change into the record; a value the field refuses is
    // reported to the user.
    void flushPendingChange();
    // May the user change the value now? Puts the dataset into edit mode.
    virtual bool beginChange();
    // The edit-mode step of beginChange; a dataset that refuses is logged.
    bool enterEditMode();
    // The field's text, empty when there is none or it cannot be read.
    QString fieldText() const;
    // The text editors' answer to typing: the change is noted as pending, or refused
    // and the field's value shown again.
    void textTyped();
    void writeText(const QString &text);
    // Runs the editor's key table; key and shift in the grid's terms.
    virtual void KeyDown(int &key, Qt::KeyboardModifiers shift) = 0;
    // A key the editor refuses before its table sees it (characters a field cannot take).
    virtual bool refusesKey(const QKeyEvent *) const { return false; }
    // The shared keyPressEvent body: the table, then the base widget's handling unless
    // the key was consumed. Keys stay with the editor either way: none travels on to the
    // grid behind it, whose keys the table alone hands over.
    void dispatchKey(QKeyEvent *event, const std::function<void()> &baseHandler);

    TKXVGrid2 *m_grid;
    QWidget *m_self;
    Link m_link{this};
    bool m_readOnly = false;
    bool m_loading = false; // the value is being shown, not typed
    int m_handlerDepth = 0;
};

// An editor widget: Base is the Qt control it is built on. Tab focus, the key table and
// the write on leaving are handled here, once for the four of them.
template <typename Base> class TVGEditor : public Base, public TVGEditorSupport
{
public:
    explicit TVGEditor(TKXVGrid2 *grid);

protected:
    bool event(QEvent *event) override
    {
        if (handleTabFocus(event))
            return true;
        return Base::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (refusesKey(event)) {
            event->accept();
            return;
        }
        dispatchKey(event, [&] { Base::keyPressEvent(event); });
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        Base::focusOutEvent(event);
        flushPendingChange();
    }
};

extern template class TVGEditor<QLineEdit>;
extern template class TVGEditor<QPlainTextEdit>;
extern template class TVGEditor<QWidget>;
extern template class TVGEditor<QListWidget>;

// Single-line editor: right-aligned, frameless.
class tvgedit : public TVGEditor<QLineEdit>
{
    Q_OBJECT

public:
    explicit tvgedit(TKXVGrid2 *grid);
    ~tvgedit() override;

    void SetEditorReadOnly(bool on) override;
    TNotifyEvent OnDblClick;

    void KeyDown(int &key, Qt::KeyboardModifiers shift) override;
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool refusesKey(const QKeyEvent *event) const override;

private:
    void showField() override;
    void writeField() override;
    bool isValidChar(QChar c) const;
};

// Memo editor with a vertical scroll bar; plain Enter is a line break.
class tvgmemo : public TVGEditor<QPlainTextEdit>
{
    Q_OBJECT

public:
    explicit tvgmemo(TKXVGrid2 *grid);
    ~tvgmemo() override;

    void SetEditorReadOnly(bool on) override;
    bool isModified() const;
    void setModified(bool on);

    void KeyDown(int &key, Qt::KeyboardModifiers shift) override;

private:
    void showField() override;
    void writeField() override;
};

// Picture box, not stretched, with a pop-up menu for the clipboard. Every key
// goes to the grid; Tab and Enter post the record first.
class tvgimage : public TVGEditor<QWidget>
{
    Q_OBJECT

public:
    explicit tvgimage(TKXVGrid2 *grid);
    ~tvgimage() override;

    const QImage &Picture() const { return m_picture; }
    QMenu *PopupMenu() const { return m_menu; }
    // Acts on the item's tag: 0 copy, 1 cut, 2 paste.
    void ImageMenuClick(QAction *item);

    void KeyDown(int &key, Qt::KeyboardModifiers shift) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void showField() override;
    void writeField() override;
    void reportUndecodable();

    QImage m_picture;
    QMenu *m_menu;
};

// List of the lookup dataset's entries with the record's key selected;
// choosing an entry stores its key in the record's key field.
class tvglist : public TVGEditor<QListWidget>
{
    Q_OBJECT

public:
    explicit tvglist(TKXVGrid2 *grid);
    ~tvglist() override;

    TNotifyEvent OnClick;

    void KeyDown(int &key, Qt::KeyboardModifiers shift) override;
    // After the user chose an entry: repaints the grid row of the key field.
    void Click();
    // The grid row (field index) of the lookup's key field, -1 when there is
    // no single such field.
    int KeyFieldIndex() const;

protected:
    bool beginChange() override;

private:
    void showField() override;
    void entryChosen(int row);
    TField *keyField() const;
};
