// Catalogs nobody should publish but somebody will: no files, gaps in the category
// numbers, huge texts, control characters and scripts of every kind. The window shows
// them or says what is wrong; it never crashes.
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/dbfieldlist.h"
#include "browser/dbmemo.h"
#include "grid/kxvgrid2.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>

class TstOddCatalogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noFiles();
    void gapsInCategoryNumbers();
    void hugeAndStrangeTexts_data();
    void hugeAndStrangeTexts();

private:
    // Builds the window on the catalog, shows it and runs everything a user would.
    void exercise();
    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TRecordingShell> m_shell;
    std::unique_ptr<TForm1> m_form;
};

void TstOddCatalogs::init()
{
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_shell = std::make_unique<TRecordingShell>();
    m_catalog = std::make_unique<TBrowserCatalog>();
}

void TstOddCatalogs::cleanup()
{
    m_form.reset();
    m_catalog.reset();
    m_shell.reset();
    m_boxes.reset();
}

void TstOddCatalogs::exercise()
{
    m_catalog->done();
    m_form = std::make_unique<TForm1>(m_catalog->dir.path());
    m_form->show();
    m_form->FormActivate(m_form.get());
    QApplication::processEvents();
    // Every category, every flag, both searches, both pages, every link, a paint of it all.
    for (int i = 0; i < m_form->combo1->count(); ++i) {
        m_form->combo1->setCurrentIndex(i);
        m_form->combo1Change(m_form->combo1);
    }
    TCatalogTables &t = m_form->tables();
    for (int i = 1; i < t.Table1.fieldCount(); ++i)
        if (t.Table1.field(i)->dataType() == TFieldType::ftBoolean)
            m_form->KXVGrid1->SetChecked(i, true);
    m_form->ApplyFilter();
    for (int i = 1; i < t.Table1.fieldCount(); ++i)
        m_form->KXVGrid1->SetChecked(i, false);
    m_form->combo1->setCurrentIndex(0);
    m_form->combo1Change(m_form->combo1);
    m_form->Edit1->setText(QStringLiteral("é\x01"));
    m_form->nextbtnClick(nullptr);
    waitIdle(*m_form);
    m_form->priorbtnClick(nullptr);
    waitIdle(*m_form);
    m_form->lastbtnClick(nullptr);
    m_form->firstbtnClick(nullptr);
    m_form->Edit2->setText(QStringLiteral("ж"));
    m_form->Edit2->setText(QString());
    m_form->OpenFileLink(t.Table1FileName->asString());
    m_form->PageControl1->setCurrentIndex(1);
    m_form->KXVgrid2ButtonDown(m_form->KXVGrid2);
    m_form->PageControl1->setCurrentIndex(0);
    QApplication::processEvents();
    QImage shot(m_form->size(), QImage::Format_ARGB32);
    m_form->render(&shot);
    QVERIFY(!shot.isNull());
    // Nothing went to the error report.
    QCOMPARE(m_boxes->texts(dialogs::TDialogKind::Error), QStringList());
}

void TstOddCatalogs::noFiles()
{
    m_catalog->addCategory(1, QStringLiteral("Only"));
    exercise();
    QVERIFY(m_form->tables().Table1.isEmpty());
    QCOMPARE(m_form->DBGrid1->rowCount(), 0);
    QCOMPARE(m_form->KXVGrid1->ValueText(0), QString());
    QCOMPARE(m_shell->opened, QStringList());
    QCOMPARE(m_form->combo1->count(), 2);
}

void TstOddCatalogs::gapsInCategoryNumbers()
{
    // The filter takes a category's position in the list as its number: with gaps, a
    // position names another category, but the window stays whole.
    m_catalog->addCategory(1, QStringLiteral("One"));
    m_catalog->addCategory(5, QStringLiteral("Five"));
    m_catalog->addCategory(9, QStringLiteral("Nine"));
    m_catalog->addFile({QStringLiteral("a.zip"), 1, 5, {}, QStringLiteral("in five")});
    m_catalog->addFile({QStringLiteral("b.zip"), 2, 2, {}, QStringLiteral("in two")});
    exercise();
    QCOMPARE(m_form->combo1->itemText(2), QStringLiteral("5 Five"));
    m_form->combo1->setCurrentIndex(2);
    m_form->combo1Change(m_form->combo1);
    QCOMPARE(namesInView(m_form->tables().Table1), QStringList{QStringLiteral("b.zip")});
    QCOMPARE(m_form->windowTitle(), QStringLiteral("(filecatid=2)"));
}

void TstOddCatalogs::hugeAndStrangeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("10,000 characters") << QString(10000, u'W');
    QTest::newRow("control characters") << QStringLiteral("a\x01\x02\tb\r\nc\x1b[31m\x7f d");
    QTest::newRow("scripts") << QStringLiteral("Ωμέγα Кириллица 中文字符 العربية עברית 🚀 ﷽");
    QTest::newRow("markup") << QStringLiteral("<b>bold</b> <img src=\"x\"> &amp; <script>x</script>");
    QTest::newRow("lone surrogate halves and NUL") << QString::fromUtf16(u"x\xd800y\xdc00z\0w", 8);
}

void TstOddCatalogs::hugeAndStrangeTexts()
{
    QFETCH(QString, text);
    m_catalog->addCategory(1, text);
    m_catalog->addAuthor(1, text);
    m_catalog->addFile({text, 1, 1, {{QStringLiteral("Free"), true}}, text});
    m_catalog->addFile({QStringLiteral("plain.zip"), 2, 1, {}, text + text});
    m_catalog->link(1, 1);
    exercise();
    TCatalogTables &t = m_form->tables();
    t.Table1.first();
    QApplication::processEvents();
    // Names are cut to the field's size; the memo keeps the whole text.
    const QString stored = t.Table1FileName->asString();
    QVERIFY(text.startsWith(stored.left(10)) || stored == u"plain.zip");
    QCOMPARE(m_form->DBMemo1->shownText().size() > 0, true);
    QVERIFY(m_form->DBGrid1->rowCount() > 0);
}

ORV_BROWSER_TEST_MAIN(TstOddCatalogs)
#include "tst_oddcatalogs.moc"
