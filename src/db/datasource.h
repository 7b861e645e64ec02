// Data sources connect a dataset to the controls that show it; data links are the
// controls' end of that connection.
#pragma once

#include "db/dbtypes.h"

#include <QString>
#include <functional>
#include <vector>

class TDataSet;
class TDataLink;
class TField;

class TDataSource
{
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet *dataSet);
    ~TDataSource();   // detaches every link and leaves the dataset
    TDataSource(const TDataSource &) = delete;
    TDataSource &operator=(const TDataSource &) = delete;

    TDataSet *dataSet() const { return m_dataSet; }
    // Replacing the dataset tells every link that the active state may have changed.
    void setDataSet(TDataSet *dataSet);
    TDataSetState state() const;

    // Called by the dataset; hands the event to the links, non-visual links first.
    // distance: for DataSetScroll, records moved (signed); 0 when unknown.
    void dataEvent(TDataEvent event, TField *field, int distance = 0);

private:
    friend class TDataLink;
    void addLink(TDataLink *link);
    void removeLink(TDataLink *link);
    void forEachLink(const std::function<void(TDataLink *)> &visit);

    TDataSet *m_dataSet = nullptr;
    std::vector<TDataLink *> m_links;
};

// The base link: override the hooks. A link unregisters itself when destroyed.
class TDataLink
{
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(TDataSource *source);
    TDataSet *dataSet() const;
    bool active() const { return m_active; }
    bool editing() const { return m_editing; }
    // Puts the dataset into edit mode if it is browsing; false when that is impossible.
    bool edit();
    // Master/detail and lookup links hear events before the controls do.
    virtual bool isNonVisual() const { return false; }

protected:
    // Whether the link still exists after a hook ran: a hook may destroy its own link (a
    // control that goes with its dataset). Nests.
    class TAlive
    {
    public:
        explicit TAlive(TDataLink *link) : m_link(link), m_outer(link->m_gone) { link->m_gone = &m_gone; }
        ~TAlive()
        {
            if (!m_gone)
                m_link->m_gone = m_outer;
            else if (m_outer)
                *m_outer = true;
        }
        TAlive(const TAlive &) = delete;
        TAlive &operator=(const TAlive &) = delete;
        explicit operator bool() const { return !m_gone; }

    private:
        TDataLink *m_link;
        bool *m_outer;
        bool m_gone = false;
    };

protected: // hooks
    virtual void activeChanged() {}
    virtual void dataSetChanged() { recordChanged(nullptr); }
    // distance: records moved, signed; 0 when the dataset jumped by an unknown distance.
    virtual void dataSetScrolled(int /*distance*/) { dataSetChanged(); }
    virtual void layoutChanged() { dataSetChanged(); }
    virtual void recordChanged(TField * /*field*/) {}
    virtual void updateData() {}
    virtual void editingChanged() {}
    virtual void checkBrowseMode() {}

private:
    friend class TDataSource;
    void dataEvent(TDataEvent event, TField *field, int distance);
    // Works out "active" and "editing" and raises the hooks for what changed. A replaced
    // dataset behind an active source is announced as an active change too.
    void updateState(bool dataSetReplaced);

    TDataSource *m_dataSource = nullptr;
    bool *m_gone = nullptr;   // the innermost TAlive's
    bool m_active = false;
    bool m_editing = false;
    bool m_updating = false;
};

// A link for controls that show one field (or, with no field name, that only want the
// notifications). The control subclasses it (usually as a small nested class holding a
// pointer back to its owner, the link being a member of the owner) and overrides the
// control hooks below; the dataset hooks are this class's own.
class TFieldDataLink : public TDataLink
{
public:
    const QString &fieldName() const { return m_fieldName; }
    void setFieldName(const QString &name);
    TField *field() const { return m_field; }
    bool canModify() const;
    // The control's text differs from the field; set by the control, cleared after
    // updateRecord wrote it.
    void modified() { m_modified = true; }
    bool isModified() const { return m_modified; }
    void reset();               // drops the control's pending change and redisplays
    // Writes the control's pending change into the field now.
    void updateRecord();

protected: // control hooks
    virtual void dataChange() {}    // show the field's value again
    virtual void writeField() {}    // write the control's value into field()
    virtual void activeChange() {}  // went active or inactive; dataChange follows if a field is named

protected: // dataset hooks
    void activeChanged() final;
    void recordChanged(TField *field) final;
    void updateData() final;
    void layoutChanged() final;
    void checkBrowseMode() final;

private:
    void updateField();
    TField *findField() const;
    QString m_fieldName;
    TField *m_field = nullptr;
    bool m_modified = false;
};
