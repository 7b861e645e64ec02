// The window's features apart from the window: the catalog filter over a category list and a
// record grid of flag rows, and the navigator that goes to a file by name and chooses again
// what the user chose around a reopen of the catalog.
#include "../catalog/catalogfixture.h"
#include "testmain.h"

#include "browser/catalogfilter.h"
#include "browser/navigator.h"
#include "catalog/catalogsession.h"
#include "grid/kxvgrid2.h"

#include <QComboBox>
#include <QTest>

namespace {

// Four files in two categories; b and d have Delphi 3.
void fill(CatalogFixture &fx)
{
    fx.addCategory(1, QStringLiteral("Grids"));
    fx.addCategory(2, QStringLiteral("Tools"));
    fx.addFile({QStringLiteral("a.zip"), 1, 1, false, {}, QStringLiteral("first")});
    fx.addFile({QStringLiteral("b.zip"), 2, 1, true, {}, QStringLiteral("second")});
    fx.addFile({QStringLiteral("c.zip"), 3, 2, false, {}, QStringLiteral("third")});
    fx.addFile({QStringLiteral("d.zip"), 4, 2, true, {}, QStringLiteral("fourth")});
    fx.done();
}

struct Features {
    explicit Features(const QString &folder) : session(folder)
    {
        session.open();
        grid.SetDataSource(&session.tables().DataSource1);
        filter.fillCategories();
        connect();
    }
    void connect()
    {
        QObject::connect(&filter, &TCatalogFilter::applied, [this](const QString &e) { expression = e; });
    }
    int flagRow(const char *field)
    {
        const TTable &files = session.tables().Table1;
        for (int i = 0; i < files.fieldCount(); ++i)
            if (files.field(i)->fieldName().compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    QString current() { return session.tables().Table1FileName->asString(); }

    TCatalogSession session;
    QComboBox categories;
    TKXVGrid2 grid;
    TCatalogFilter filter{session.tables(), &categories, &grid};
    TNavigator navigator{session, filter};
    QString expression;
};

} // namespace

class TstNavigator : public QObject
{
    Q_OBJECT

private slots:
    void filterFromTheControls();
    void goToFile_data();
    void goToFile();
    void choicesComeBackAfterAReopen();
    void currentFileAsAComponent();
};

void TstNavigator::filterFromTheControls()
{
    CatalogFixture fx;
    fill(fx);
    Features f(fx.dir.path());
    QCOMPARE(f.categories.count(), 3);
    QCOMPARE(f.categories.itemText(2), QStringLiteral("2 Tools"));
    int changes = 0;
    QObject::connect(&f.filter, &TCatalogFilter::aboutToChange, [&changes] { ++changes; });
    f.categories.setCurrentIndex(2);
    f.filter.categoryChanged();
    QCOMPARE(f.expression, QStringLiteral("(filecatid=2)"));
    f.filter.toggle(f.flagRow("D30"));
    QCOMPARE(f.expression, QStringLiteral("(filecatid=2) AND D30"));
    QCOMPARE(f.session.tables().Table1.recordCount(), 1);
    QCOMPARE(f.current(), QStringLiteral("d.zip"));
    QCOMPARE(f.filter.choices().category, 2);
    QCOMPARE(f.filter.choices().flags, QStringList{"D30"});
    f.filter.showAll();
    QCOMPARE(f.expression, QString());
    QCOMPARE(f.session.tables().Table1.recordCount(), 4);
    QCOMPARE(changes, 2);   // the category, and showing all; a flag row clears no search
}

void TstNavigator::goToFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expression");   // after
    QTest::newRow("shown") << "d.ZIP" << "" << "(filecatid=2) AND D30";
    QTest::newRow("hidden by the filter") << "a.zip" << "" << "";
    QTest::newRow("not in the catalog") << "zz.zip" << "zz.zip is not in the catalog the window shows." << "(filecatid=2) AND D30";
}

// One way to a file: among those shown, else among all of them; never to another file.
void TstNavigator::goToFile()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(QString, expression);
    CatalogFixture fx;
    fill(fx);
    Features f(fx.dir.path());
    f.categories.setCurrentIndex(2);
    f.filter.categoryChanged();
    f.filter.toggle(f.flagRow("D30"));
    QCOMPARE(f.navigator.goToFile(name), error);
    QCOMPARE(f.expression, expression);
    if (error.isEmpty())
        QCOMPARE(f.current().toLower(), name.toLower());
}

// What the user chose and the current file, chosen again by what they are after the catalog
// was opened again; the caption comes back when the filter is the same.
void TstNavigator::choicesComeBackAfterAReopen()
{
    CatalogFixture fx;
    fill(fx);
    Features f(fx.dir.path());
    f.categories.setCurrentIndex(1);
    f.filter.categoryChanged();
    f.filter.toggle(f.flagRow("D30"));
    QCOMPARE(f.current(), QStringLiteral("b.zip"));
    QObject::connect(&f.session, &TCatalogSession::aboutToReopen, [&f] { f.navigator.remember(QStringLiteral("my caption")); });
    std::optional<QString> caption;
    QObject::connect(&f.session, &TCatalogSession::reopened, [&](const QString &) { caption = f.navigator.restore(); });
    f.session.reopen();
    QTRY_VERIFY(caption.has_value());
    QCOMPARE(*caption, QStringLiteral("my caption"));
    QCOMPARE(f.expression, QStringLiteral("(filecatid=1) AND D30"));
    QCOMPARE(f.categories.currentIndex(), 1);
    QVERIFY(f.grid.GetChecked(f.flagRow("D30")));
    QCOMPARE(f.current(), QStringLiteral("b.zip"));
}

void TstNavigator::currentFileAsAComponent()
{
    CatalogFixture fx;
    fill(fx);
    Features f(fx.dir.path());
    QCOMPARE(f.navigator.goToFile(QStringLiteral("c.zip")), QString());
    const std::optional<TComponentFile> c = f.navigator.currentFile();
    QVERIFY(c);
    QCOMPARE(c->fileName, QStringLiteral("c.zip"));
    QCOMPARE(c->fileId, 3);
    QCOMPARE(c->orvDir, QStringLiteral("rx"));
    QCOMPARE(c->size, 1003);
    QCOMPARE(c->date, QDate(2000, 2, 3));   // Changed before Created
    QVERIFY(c->address.endsWith(QLatin1String("rx/c.zip")));
}

ORV_BROWSER_TEST_MAIN(TstNavigator)
#include "tst_navigator.moc"
