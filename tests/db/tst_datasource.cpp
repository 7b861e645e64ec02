// Data links: what a link hears of its dataset's states and moves, how far a move went,
// and the field link's hooks for the control behind it.
#include "../catalog/catalogfixture.h"
#include "db/datasource.h"
#include "db/dataset.h"
#include "db/field.h"
#include "db/textmatch.h"

#include <QTest>

#include <stdexcept>

namespace {

// Records what a plain link hears, scroll distances included.
class MoveLink : public TDataLink
{
public:
    QStringList events;

protected:
    void activeChanged() override { events << (active() ? QStringLiteral("active") : QStringLiteral("inactive")); }
    void editingChanged() override { events << (editing() ? QStringLiteral("editing") : QStringLiteral("browsing")); }
    void dataSetChanged() override { events << QStringLiteral("change"); }
    void dataSetScrolled(int distance) override { events << QStringLiteral("scroll %1").arg(distance); }
    void recordChanged(TField *f) override { events << (f ? QStringLiteral("field ") + f->fieldName() : QStringLiteral("record")); }
};

// A control's end of a field link: writes what it holds, can be told to fail.
class ControlLink : public TFieldDataLink
{
public:
    QStringList calls;
    QString text;
    bool failWrite = false;

protected:
    void dataChange() override { calls << QStringLiteral("show ") + (field() ? field()->asString() : QStringLiteral("-")); }
    void activeChange() override { calls << (active() ? QStringLiteral("active") : QStringLiteral("inactive")); }
    void writeField() override
    {
        calls << QStringLiteral("write");
        if (failWrite)
            throw std::runtime_error("refused");
        field()->setAsString(text);
    }
};

// A link that, on hearing anything, destroys the links it was given (itself among them,
// perhaps), as a grid does when it hides its in-place editors.
class FreeingLink : public TDataLink
{
public:
    explicit FreeingLink(bool nonVisual) : m_nonVisual(nonVisual) {}
    std::vector<std::unique_ptr<TDataLink>> *owner = nullptr;
    std::vector<TDataLink *> victims;
    int heard = 0;
    bool isNonVisual() const override { return m_nonVisual; }

protected:
    void activeChanged() override { freeVictims(); }
    void dataSetChanged() override { freeVictims(); }

private:
    void freeVictims()
    {
        ++heard;
        // This object may be among them: nothing of it is touched once the erasing begins.
        const auto victimsNow = std::exchange(victims, {});
        auto *links = owner;
        for (TDataLink *v : victimsNow)
            std::erase_if(*links, [v](const std::unique_ptr<TDataLink> &l) { return l.get() == v; });
    }
    bool m_nonVisual;
};

void addFiles(CatalogFixture &fx, int count)
{
    fx.addCategory(1, QStringLiteral("Cat"));
    for (int i = 0; i < count; ++i)
        fx.addFile({QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), i + 1, 1, {}, {},
                    i == 7 ? QStringLiteral("needle") : QStringLiteral("hay")});
    fx.done();
}

// Three files open in the catalog's tables, a control link on their descriptions.
struct LinkedFiles {
    LinkedFiles()
    {
        addFiles(fx, 3);
        cat.open();
        link.setDataSource(&cat.DataSource1);
        link.setFieldName(QStringLiteral("Description"));
    }
    CatalogFixture fx;
    TCatalogTables cat{fx.dir.path()};
    ControlLink link;
};

} // namespace

Q_DECLARE_METATYPE(TDataSetState)

class TestDataSource : public QObject
{
    Q_OBJECT

private slots:
    void editModes_data();
    void editModes();
    void scrollCarriesTheDistance_data();
    void scrollCarriesTheDistance();
    void activeAndEditingOnEveryPath();
    void fieldLinkHooks();
    void failedWriteKeepsHearingChanges();
    void destroyedLinkHearsNothing();
    void linkFreedDuringAWalk_data();
    void linkFreedDuringAWalk();
};

void TestDataSource::editModes_data()
{
    QTest::addColumn<TDataSetState>("state");
    QTest::addColumn<bool>("editing");
    QTest::newRow("inactive") << TDataSetState::dsInactive << false;
    QTest::newRow("browse") << TDataSetState::dsBrowse << false;
    QTest::newRow("edit") << TDataSetState::dsEdit << true;
    QTest::newRow("insert") << TDataSetState::dsInsert << true;
    QTest::newRow("set key") << TDataSetState::dsSetKey << false;
}

void TestDataSource::editModes()
{
    QFETCH(TDataSetState, state);
    QFETCH(bool, editing);
    QCOMPARE(isEditMode(state), editing);
}

void TestDataSource::scrollCarriesTheDistance_data()
{
    // Moves from the first of 20 records, by name.
    QTest::addColumn<QString>("move");
    QTest::addColumn<QStringList>("heard");
    QTest::newRow("next") << "next" << QStringList{"scroll 1"};
    QTest::newRow("by five") << "by 5" << QStringList{"scroll 5"};
    QTest::newRow("past the end: as far as it went") << "by 50" << QStringList{"scroll 19"};
    QTest::newRow("prior at the top: no move") << "prior" << QStringList{};
    QTest::newRow("a search jumps: distance unknown") << "find" << QStringList{"scroll 0"};
    QTest::newRow("last is no scroll") << "last" << QStringList{"change"};
}

void TestDataSource::scrollCarriesTheDistance()
{
    QFETCH(QString, move);
    QFETCH(QStringList, heard);
    CatalogFixture fx;
    addFiles(fx, 20);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    MoveLink link;
    link.setDataSource(&cat.DataSource1);
    link.events.clear();
    TTable &t = cat.Table1;
    if (move == QLatin1String("next"))
        t.next();
    else if (move == QLatin1String("prior"))
        t.prior();
    else if (move == QLatin1String("last"))
        t.last();
    else if (move == QLatin1String("find"))
        t.findText(true, cat.Table1Description, TTextMatcher(QStringLiteral("needle")));
    else
        t.moveBy(move.mid(3).toInt());
    QCOMPARE(link.events, heard);
}

void TestDataSource::activeAndEditingOnEveryPath()
{
    CatalogFixture fx;
    addFiles(fx, 3);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    TTable &t = cat.Table1;
    TDataSource other(&t);
    t.edit();
    cat.Table1Description->setAsString(QStringLiteral("changed"));

    // Attached to an editing dataset: active and editing at once.
    MoveLink link;
    link.setDataSource(&cat.DataSource1);
    QCOMPARE(link.events, (QStringList{"active", "editing"}));
    QVERIFY(link.active() && link.editing());
    // The state event takes the same path.
    link.events.clear();
    t.cancel();
    QCOMPARE(link.events, (QStringList{"browsing", "change"}));
    // Another source over the same open dataset: announced as a new dataset.
    link.events.clear();
    link.setDataSource(&other);
    QCOMPARE(link.events, QStringList{"active"});
    // Closing ends editing silently: "inactive" says it all, on both paths.
    t.edit();
    link.events.clear();
    t.close();
    QCOMPARE(link.events, QStringList{"inactive"});
    QVERIFY(!link.editing());
    t.open();
    t.edit();
    link.events.clear();
    link.setDataSource(nullptr);
    QCOMPARE(link.events, QStringList{"inactive"});
    QVERIFY(!link.active() && !link.editing());
    t.cancel();
}

void TestDataSource::fieldLinkHooks()
{
    LinkedFiles f;
    TCatalogTables &cat = f.cat;
    ControlLink &link = f.link;
    TTable &t = cat.Table1;
    QCOMPARE(link.calls, (QStringList{"active", "show hay"}));
    link.calls.clear();

    // The control's change reaches the field on post, and its own write is not told
    // back to it as a record change.
    QVERIFY(link.edit());
    link.text = QStringLiteral("typed");
    link.modified();
    t.post();
    QCOMPARE(cat.Table1Description->asString(), QStringLiteral("typed"));
    QCOMPARE(link.calls, (QStringList{"write", "show typed"}));
    QVERIFY(!link.isModified());
    // Nothing modified: nothing written.
    link.calls.clear();
    t.edit();
    t.post();
    QVERIFY(!link.calls.contains(QStringLiteral("write")));
    // A move shows the next record's value.
    link.calls.clear();
    t.next();
    QCOMPARE(link.calls, QStringList{"show hay"});
}

void TestDataSource::failedWriteKeepsHearingChanges()
{
    LinkedFiles f;
    TCatalogTables &cat = f.cat;
    ControlLink &link = f.link;
    TTable &t = cat.Table1;
    QVERIFY(link.edit());
    link.failWrite = true;
    link.modified();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, t.post());
    // The write failed inside the update: the link hears record changes again.
    link.calls.clear();
    cat.Table1Description->setAsString(QStringLiteral("other"));
    QCOMPARE(link.calls, QStringList{"show other"});
    t.cancel();
}

void TestDataSource::destroyedLinkHearsNothing()
{
    CatalogFixture fx;
    addFiles(fx, 3);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    {
        ControlLink gone;
        gone.setDataSource(&cat.DataSource1);
        gone.setFieldName(QStringLiteral("Description"));
    }
    // Under the sanitizer, a hook of the destroyed link would be a use after free.
    cat.Table1.next();
    cat.Table1.edit();
    cat.Table1Description->setAsString(QStringLiteral("x"));
    cat.Table1.post();
    QCOMPARE(cat.Table1Description->asString(), QStringLiteral("x"));
}

void TestDataSource::linkFreedDuringAWalk_data()
{
    // Three links: which of them frees which when it hears the event, and what walks.
    QTest::addColumn<int>("freer");
    QTest::addColumn<QList<int>>("freed");
    QTest::addColumn<QString>("walk");
    // Link 0 is non-visual (it hears first), 1 and 2 are visual.
    QTest::newRow("non-visual frees a later visual one") << 0 << QList<int>{2} << "scroll";
    QTest::newRow("non-visual frees itself") << 0 << QList<int>{0} << "scroll";
    QTest::newRow("visual frees itself and the next") << 1 << QList<int>{1, 2} << "scroll";
    QTest::newRow("visual frees the one heard before") << 2 << QList<int>{0} << "scroll";
    QTest::newRow("frees others as the dataset closes") << 1 << QList<int>{0, 2} << "close";
    QTest::newRow("frees itself as the source is replaced") << 1 << QList<int>{1} << "replace";
    QTest::newRow("frees others as the source goes") << 0 << QList<int>{0, 1, 2} << "destroy";
}

void TestDataSource::linkFreedDuringAWalk()
{
    QFETCH(int, freer);
    QFETCH(QList<int>, freed);
    QFETCH(QString, walk);
    CatalogFixture fx;
    addFiles(fx, 3);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    auto source = std::make_unique<TDataSource>(&cat.Table1);
    std::vector<std::unique_ptr<TDataLink>> links;
    std::vector<FreeingLink *> raw;
    for (int i = 0; i < 3; ++i) {
        auto l = std::make_unique<FreeingLink>(i == 0);
        l->owner = &links;
        raw.push_back(l.get());
        l->setDataSource(source.get());
        links.push_back(std::move(l));
    }
    for (int i = 0; i < 3; ++i)
        raw[size_t(i)]->heard = 0;
    FreeingLink *theFreer = raw[size_t(freer)];
    for (int f : freed)
        theFreer->victims.push_back(raw[size_t(f)]);
    const bool freerSurvives = !freed.contains(freer);

    // Under the sanitizer, touching a freed link in the walk is a use after free.
    if (walk == QLatin1String("scroll"))
        cat.Table1.next();
    else if (walk == QLatin1String("close"))
        cat.Table1.close();
    else if (walk == QLatin1String("replace"))
        source->setDataSet(&cat.Table6);
    else
        source.reset();

    QCOMPARE(links.size(), size_t(3 - freed.size()));
    if (freerSurvives)
        QCOMPARE(theFreer->heard, 1);
    // The links left hear the next walk as usual.
    for (const auto &l : links)
        static_cast<FreeingLink *>(l.get())->heard = 0;
    if (source && source->dataSet()->active()) {
        source->dataEvent(TDataEvent::DataSetChange, nullptr);
        for (const auto &l : links)
            QCOMPARE(static_cast<FreeingLink *>(l.get())->heard, 1);
    }
}

QTEST_GUILESS_MAIN(TestDataSource)
#include "tst_datasource.moc"
