/*
 * Passes a dataset's events on to the controls that show it and collects what they have pending.
 * An event goes from TDataSource::dataEvent to TDataLink::dataEvent, which calls a virtual hook;
 * TFieldDataLink turns these hooks into dataChange, to show the field again, or writeField, to
 * store the control's value. Source and link hold plain pointers to each other and neither owns
 * the other, so a link leaves its old source before it joins a new one. The cached m_active
 * decides whether an event other than UpdateState gets through.
 */
#include "db/datasource.h"

#include "db/dataset.h"

#include <QScopedValueRollback>

#include <algorithm>

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TDataSet *dataSet)
{
    setDataSet(dataSet);
}

TDataSource::~TDataSource()
{
    // Links keep a pointer to us: detach them all before we go.
    const auto links = m_links;
    // Each setDataSource(nullptr) erases the link from m_links, which is why the loop needs the
    // copy. Links that were active get activeChanged while this source still has its dataset.
    for (TDataLink *l : links)
        l->setDataSource(nullptr);
    if (m_dataSet)
        m_dataSet->removeSource(this);
}

void TDataSource::setDataSet(TDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->removeSource(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->addSource(this);
    const auto links = m_links;
    for (TDataLink *l : links)
        l->updateState(true);
}

TDataSetState TDataSource::state() const
{
    return m_dataSet ? m_dataSet->state() : TDataSetState::dsInactive;
}

void TDataSource::dataEvent(TDataEvent event, TField *field, int distance)
{
    // A link may detach itself (or others) while handling an event: walk a copy and skip
    // the ones that left.
    const auto links = m_links;
    // Pass 0 serves the non-visual links and pass 1 the others, each in the order they were added.
    for (int pass = 0; pass < 2; ++pass) {
        for (TDataLink *l : links) {
            if (l->isNonVisual() != (pass == 0))
                continue;
            if (std::find(m_links.begin(), m_links.end(), l) == m_links.end())
                continue;
            l->dataEvent(event, field, distance);
        }
    }
}

void TDataSource::addLink(TDataLink *link)
{
    m_links.push_back(link);
}

void TDataSource::removeLink(TDataLink *link)
{
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink()
{
    // Raises no hook, unlike setDataSource(nullptr): the derived part is already destroyed, so a
    // virtual call would no longer reach its override.
    if (m_dataSource)
        m_dataSource->removeLink(this);
}

void TDataLink::setDataSource(TDataSource *source)
{
    if (source == m_dataSource)
        return;
    if (m_dataSource)
        m_dataSource->removeLink(this);
    m_dataSource = source;
    if (m_dataSource)
        m_dataSource->addLink(this);
    updateState(true);
}

TDataSet *TDataLink::dataSet() const
{
    return m_dataSource ? m_dataSource->dataSet() : nullptr;
}

// The answer is the state found afterwards, so a dataset that stays in dsBrowse gives false. So
// does one in dsSetKey, which is not asked to edit.
bool TDataLink::edit()
{
    TDataSet *ds = dataSet();
    if (!ds || !ds->active())
        return false;
    if (ds->state() == TDataSetState::dsBrowse)
        ds->edit();
    return isEditMode(ds->state());
}

void TDataLink::updateState(bool dataSetReplaced)
{
    TDataSet *ds = dataSet();
    const bool nowActive = ds && ds->active();
    if (nowActive != m_active) {
        // A link that goes inactive stops editing with it: activeChanged says it all.
        m_active = nowActive;
        m_editing = false;
        activeChanged();
    } else if (m_active && dataSetReplaced) {
        activeChanged();
    }
    // Joining a dataset already in dsEdit raises activeChanged and then editingChanged, since
    // m_editing was cleared above. Closing one raises activeChanged alone.
    const bool nowEditing = m_active && isEditMode(ds->state());
    if (nowEditing != m_editing) {
        m_editing = nowEditing;
        editingChanged();
    }
}

void TDataLink::dataEvent(TDataEvent event, TField *field, int distance)
{
    switch (event) {
    case TDataEvent::UpdateState:
        updateState(false);
        break;
    case TDataEvent::FieldChange:
    case TDataEvent::RecordChange:
        if (m_active && !m_updating)
            recordChanged(field);
        break;
    case TDataEvent::DataSetChange:
        if (m_active)
            dataSetChanged();
        break;
    case TDataEvent::DataSetScroll:
        if (m_active)
            dataSetScrolled(distance);
        break;
    case TDataEvent::LayoutChange:
        if (m_active)
            layoutChanged();
        break;
    case TDataEvent::UpdateRecord:
        if (m_active) {
            // The control's own writes must not come back to it as record changes.
            const QScopedValueRollback updating(m_updating, true);
            updateData();
        }
        break;
    case TDataEvent::CheckBrowseMode:
        if (m_active)
            checkBrowseMode();
        break;
    }
}

// ---------------------------------------------------------------- TFieldDataLink

void TFieldDataLink::setFieldName(const QString &name)
{
    if (name == m_fieldName)
        return;
    m_fieldName = name;
    updateField();
}

bool TFieldDataLink::canModify() const
{
    TDataSet *ds = dataSet();
    return m_field && ds && ds->canModify() && !m_field->readOnly() && !m_field->isLookup();
}

void TFieldDataLink::reset()
{
    m_modified = false;
    dataChange();
}

void TFieldDataLink::updateRecord()
{
    // The flag is cleared only after writeField returns, so a write that throws leaves the change
    // pending.
    if (m_modified && m_field) {
        writeField();
        m_modified = false;
    }
}

TField *TFieldDataLink::findField() const
{
    TDataSet *ds = dataSet();
    return (active() && ds && !m_fieldName.isEmpty()) ? ds->findField(m_fieldName) : nullptr;
}

void TFieldDataLink::updateField()
{
    m_field = findField();
    m_modified = false;
    dataChange();
}

void TFieldDataLink::activeChanged()
{
    // Looked up before the hook runs, so activeChange sees the new field(), or null once the
    // dataset is closed.
    m_field = findField();
    m_modified = false;
    activeChange();
    if (!m_fieldName.isEmpty())
        dataChange();
}

// Looks the field up again by name; dataSetChanged then ends in recordChanged(nullptr), which
// drops pending input and redisplays.
void TFieldDataLink::layoutChanged()
{
    if (!m_fieldName.isEmpty())
        m_field = findField();
    dataSetChanged();
}

void TFieldDataLink::recordChanged(TField *field)
{
    // A link without a field hears only whole-record changes; one with a field also hears
    // changes of its own field.
    if (field == nullptr || field == m_field) {
        // Text still pending in the control gives way to the field's value. A change to some other
        // field does not get here and leaves the pending text alone.
        m_modified = false;
        dataChange();
    }
}

void TFieldDataLink::updateData()
{
    updateRecord();
}

void TFieldDataLink::checkBrowseMode()
{
    updateData();
}
