/*
 * Routes a dataset's events to the data links on a source and keeps the pointers between dataset,
 * source and links in step. An event enters the source, is offered to its links in two passes, and
 * each link turns it into a virtual hook; the field link turns those hooks into showing or writing
 * one field. Links cache whether they are active and editing, and updateState keeps that cache
 * current. Hooks may destroy links, so the walk over links checks that each is still registered.
 */
#include "db/datasource.h"

#include "db/dataset.h"

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TDataSet *dataSet)
{
    setDataSet(dataSet);
}

TDataSource::~TDataSource()
{
    // Links keep a pointer to us: detach them all before we go.
    forEachLink([](TDataLink *l) { l->setDataSource(nullptr); });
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
    // The flag matters when one open dataset replaces another: the links stay active, yet they
    // must look up their fields again.
    forEachLink([](TDataLink *l) { l->updateState(true); });
}

TDataSetState TDataSource::state() const
{
    return m_dataSet ? m_dataSet->state() : TDataSetState::dsInactive;
}

void TDataSource::dataEvent(TDataEvent event, TField *field, int distance)
{
    for (int pass = 0; pass < 2; ++pass)
        forEachLink([&](TDataLink *l) {
            // Pass 0 takes the non-visual links, pass 1 the rest. Each pass copies the list
            // afresh, so a link added during the first can still hear the event in the second.
            if (l->isNonVisual() == (pass == 0))
                l->dataEvent(event, field, distance);
        });
}

void TDataSource::forEachLink(const std::function<void(TDataLink *)> &visit)
{
    // A link's handler may detach or destroy itself or other links (a grid hiding its
    // editors frees their links): walk a copy, and touch none that is no longer ours, not
    // even to ask it something.
    const auto links = m_links;
    for (TDataLink *l : links)
        if (std::find(m_links.begin(), m_links.end(), l) != m_links.end())
            visit(l);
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
    // Tells the innermost guard on the stack that the link is gone; that guard's destructor passes
    // the news to the next outer one.
    if (m_gone)
        *m_gone = true;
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

bool TDataLink::edit()
{
    TDataSet *ds = dataSet();
    if (!ds || !ds->active())
        return false;
    if (ds->state() == TDataSetState::dsBrowse)
        ds->edit();
    // A pending insert answers true without a call to edit(), while dsSetKey answers false.
    return isEditMode(ds->state());
}

void TDataLink::updateState(bool dataSetReplaced)
{
    TDataSet *ds = dataSet();
    const bool nowActive = ds && ds->active();
    const TAlive alive(this);
    if (nowActive != m_active) {
        // A link that goes inactive stops editing with it: activeChanged says it all.
        m_active = nowActive;
        m_editing = false;
        activeChanged();
    } else if (m_active && dataSetReplaced) {
        activeChanged();
    }
    if (!alive)
        return;
    // A link that joins a dataset already in dsEdit gets activeChanged above and then
    // editingChanged here. m_active is tested first because ds can be null when the link is
    // inactive.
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
            const TAlive alive(this);
            // The former value is kept, not assumed false, so that a nested UpdateRecord leaves
            // the flag set for the outer one. It is restored after an exception too, or the link
            // would stay deaf to later record changes.
            const bool wasUpdating = std::exchange(m_updating, true);
            try {
                updateData();
            } catch (...) {
                if (alive)
                    m_updating = wasUpdating;
                throw;
            }
            if (alive)
                m_updating = wasUpdating;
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
    // The flag is cleared only after writeField returns: if that throws, the change stays pending
    // and can be written again.
    if (m_modified && m_field) {
        writeField();
        m_modified = false;
    }
}

TField *TFieldDataLink::findField() const
{
    TDataSet *ds = dataSet();
    // An inactive link gets nullptr, so closing the dataset drops the cached field pointer.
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
    m_field = findField();
    m_modified = false;
    const TAlive alive(this);
    activeChange();
    if (alive && !m_fieldName.isEmpty())
        dataChange();
}

void TFieldDataLink::layoutChanged()
{
    if (!m_fieldName.isEmpty())
        m_field = findField();
    // Unless a subclass overrides dataSetChanged, this ends in recordChanged(nullptr), which drops
    // the control's pending change and shows the field again.
    dataSetChanged();
}

void TFieldDataLink::recordChanged(TField *field)
{
    // A link without a field hears only whole-record changes; one with a field also hears
    // changes of its own field.
    if (field == nullptr || field == m_field) {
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
    // Leaving a record writes pending input just as posting does; an unmodified link writes
    // nothing.
    updateData();
}
