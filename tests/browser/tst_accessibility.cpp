// Every control of the main window has a name for assistive technology, read from its
// caption or the caption of its box, and the record grids read as tables.
#include "testmain.h"

#include "browser/accessibility.h"
#include "browser/orvbrowse1.h"
#include "browser/startup.h"
#include "browser/dbfieldlist.h"
#include "browser/dbmemo.h"
#include "browser/speedbutton.h"
#include "catalog_generator.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "catalog/import.h"
#include "db/session.h"
#include "grid/kxvgrid2.h"
#include "grid/kxvgrid2_access.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>

class TstAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void spokenCaptions_data();
    void spokenCaptions();
    void everyControlHasAName();
    void namesComeFromCaptions_data();
    void namesComeFromCaptions();
    void recordGridsReadAsTables();

private:
    QTemporaryDir m_catalog;
    std::unique_ptr<TForm1> m_form;
};

void TstAccessibility::initTestCase()
{
    orvcat::generateCatalog(m_catalog.path(), {30, 4});
    qputenv("ORVBROW_ALIAS_ORVALIS", m_catalog.path().toLocal8Bit());
    recordgridaccess::install();
    QString error;
    m_form = createMainForm(&error);
    QVERIFY2(m_form, qPrintable(error));
    setAccessibleNames(m_form.get());
}

void TstAccessibility::cleanupTestCase()
{
    m_form.reset();
    qunsetenv("ORVBROW_ALIAS_ORVALIS");
}

void TstAccessibility::spokenCaptions_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("mnemonic and padding") << "&Search Descriptions for TEXT  " << "Search Descriptions for TEXT";
    QTest::newRow("inner blanks") << "ORV Browser  v2.1  " << "ORV Browser v2.1";
    QTest::newRow("literal ampersand") << "Tom && &Jerry" << "Tom & Jerry";
    QTest::newRow("plain") << "Description" << "Description";
}

void TstAccessibility::spokenCaptions()
{
    QFETCH(QString, caption);
    QFETCH(QString, spoken);
    QCOMPARE(spokenCaption(caption), spoken);
}

void TstAccessibility::everyControlHasAName()
{
    const QList<QWidget *> controls = {
        m_form->Panel2, m_form->combo1, m_form->Label1, m_form->PageControl1, m_form->TabSheet1,
        m_form->TabSheet2, m_form->KXVGrid1, m_form->KXVGrid2, m_form->GroupBox1, m_form->DBMemo1,
        m_form->GroupBox2, m_form->DBMemo2, m_form->GroupBox4, m_form->Edit1, m_form->firstbtn,
        m_form->priorbtn, m_form->nextbtn, m_form->lastbtn, m_form->GroupBox3, m_form->Panel3,
        m_form->Panel3Caption, m_form->Edit2, m_form->DBGrid1, m_form.get()};
    QStringList names;
    for (QWidget *w : controls) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        const QString name = iface->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), w->metaObject()->className());
        QVERIFY2(!name.contains(u'&') && name == name.simplified(), qPrintable(name));
        names << name;
    }
    // The four picture buttons are told apart.
    QCOMPARE(QSet<QString>(names.begin() + 14, names.begin() + 18).size(), 4);
}

void TstAccessibility::namesComeFromCaptions_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("description search") << "Edit1" << "Search Descriptions for TEXT";
    QTest::newRow("incremental search") << "Edit2" << "Incremental Search";
    QTest::newRow("description memo") << "DBMemo1" << "Description";
    QTest::newRow("files box") << "GroupBox3" << "Files";
    QTest::newRow("component grid") << "KXVGrid1" << "Component record";
    QTest::newRow("author grid") << "KXVGrid2" << "Author record";
    QTest::newRow("first button") << "firstbtn" << "First match";
}

void TstAccessibility::namesComeFromCaptions()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    const QHash<QString, QWidget *> byName = {
        {"Edit1", m_form->Edit1},       {"Edit2", m_form->Edit2},       {"DBMemo1", m_form->DBMemo1},
        {"GroupBox3", m_form->GroupBox3}, {"KXVGrid1", m_form->KXVGrid1}, {"KXVGrid2", m_form->KXVGrid2},
        {"firstbtn", m_form->firstbtn}};
    QCOMPARE(QAccessible::queryAccessibleInterface(byName.value(control))->text(QAccessible::Name), name);
}

void TstAccessibility::recordGridsReadAsTables()
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_form->KXVGrid1);
    QCOMPARE(iface->role(), QAccessible::Table);
    QAccessibleTableInterface *table = iface->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), m_form->KXVGrid1->rowCount());
    // The file name row: its label and the current file's name.
    QCOMPARE(table->cellAt(0, recordgridaccess::kValueColumn)->text(QAccessible::Name),
             m_form->tables().Table1FileName->asString());
    QCOMPARE(table->cellAt(0, recordgridaccess::kLabelColumn)->text(QAccessible::Name),
             m_form->tables().Table1FileName->displayLabel());
}

ORV_BROWSER_TEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
