/*
 * Checks what becomes of a filter expression after TFilterExpr::parse: its SQL text with the
 * values bound apart, its refusal with an error that quotes the text, and its evaluation against
 * one record in memory. toSql asks a callback for the column names and leaves the literals in a
 * vector, in the order of the question marks; evaluate asks a callback for the record's values.
 * Each _data function fills the rows of the test that shares its name.
 */
#include "db/dbtypes.h"
#include "db/filterexpr.h"

#include <QTest>

class TestFilterExpr : public QObject
{
    Q_OBJECT

private slots:
    void sqlOfValidExpressions_data();
    void sqlOfValidExpressions();
    void malformedExpressionsQuoteTheText_data();
    void malformedExpressionsQuoteTheText();
    void evaluation_data();
    void evaluation();
    void valuesNeverReachSqlText();
};

namespace {
// Brackets and upper case mark a name that went through the resolver: filecatid comes out as
// [FILECATID], so a name copied straight from the expression would fail the comparison.
QString resolveUpper(const QString &name)
{
    return QLatin1Char('[') + name.toUpper() + QLatin1Char(']');
}
} // namespace

void TestFilterExpr::sqlOfValidExpressions_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("params");
    QTest::newRow("empty") << "" << "" << QVariantList{};
    QTest::newRow("blank") << "   " << "" << QVariantList{};
    QTest::newRow("category") << "(filecatid=3)" << "([FILECATID] = ?)" << QVariantList{3};
    // A name alone is compared with 1 in the text itself, so it adds no bound value.
    QTest::newRow("flag") << "J10" << "([J10] = 1)" << QVariantList{};
    QTest::newRow("category and flags") << "(filecatid=3) AND D40 AND Free"
                                        << "(([FILECATID] = ?) AND ([D40] = 1) AND ([FREE] = 1))" << QVariantList{3};
    QTest::newRow("keywords ignore case") << "d30 and free" << "(([D30] = 1) AND ([FREE] = 1))" << QVariantList{};
    // NOT becomes IS 0 behind its operand. For a blank D10, [D10] = 1 is NULL and NULL IS 0 is 0,
    // a plain false, where SQL's own NOT would leave NULL.
    QTest::newRow("or and not") << "NOT D10 OR FileSize >= 10"
                                << "(([D10] = 1) IS 0 OR ([FILESIZE] >= ?))" << QVariantList{10};
    QTest::newRow("text literal with quote") << "FileName = 'it''s'" << "([FILENAME] = ?)" << QVariantList{"it's"};
    QTest::newRow("double negation") << "NOT NOT D10" << "([D10] = 1) IS 0 IS 0" << QVariantList{};
    QTest::newRow("chains written flat") << "D10 OR (D20 OR D30) OR NOT (D40 AND (Free AND J10))"
                                         << "(([D10] = 1) OR ([D20] = 1) OR ([D30] = 1) OR "
                                            "(([D40] = 1) AND ([FREE] = 1) AND ([J10] = 1)) IS 0)"
                                         << QVariantList{};
    // AND binds tighter than OR without parentheses. The question marks are filled by position, so
    // 3, 10 and x must be bound in the order in which the SQL uses them.
    QTest::newRow("values bound in text order") << "(filecatid=3) AND FileSize > 10 OR FileName = 'x'"
                                                 << "((([FILECATID] = ?) AND ([FILESIZE] > ?)) OR ([FILENAME] = ?))"
                                                 << QVariantList{3, 10, "x"};
}

void TestFilterExpr::sqlOfValidExpressions()
{
    QFETCH(QString, expr);
    QFETCH(QString, sql);
    QFETCH(QVariantList, params);
    const TFilterExpr e = TFilterExpr::parse(expr);
    std::vector<QVariant> bound;
    QCOMPARE(e.toSql(resolveUpper, bound), sql);
    QCOMPARE(QVariantList(bound.begin(), bound.end()), params);
}

void TestFilterExpr::malformedExpressionsQuoteTheText_data()
{
    QTest::addColumn<QString>("expr");
    QTest::newRow("dangling and") << "D30 AND";
    QTest::newRow("unbalanced") << "(filecatid=3";
    QTest::newRow("no value") << "(filecatid=)";
    QTest::newRow("stray character") << "D30; DROP TABLE FILES";
    QTest::newRow("unterminated text") << "FileName = 'abc";
    QTest::newRow("two names") << "D30 D40";
    QTest::newRow("only operator") << "=3";
    // Found by fuzzing: deep nesting once overflowed the stack.
    QTest::newRow("nested too deeply") << QString(5000, u'(') + QStringLiteral("D30") + QString(5000, u')');
    // Found by fuzzing: the position once replaced a percent sign and digit of the text.
    QTest::newRow("percent signs in the text") << "FileName = '50%1 off%3' AND";
    // Depth without a single parenthesis: a limit that counted only those would let this through.
    QTest::newRow("not upon not") << QStringLiteral("NOT ").repeated(5000) + QStringLiteral("D30");
    // SQLite's parser takes 23 levels of these (a case of tst_dataset), not 24.
    QTest::newRow("parentheses one level too deep")
        << QStringLiteral("FileSize > 0 AND (").repeated(24) + QStringLiteral("D30") + QString(24, u')');
    // 3001 flags joined by one operator: nothing is nested, so the number of terms alone has to be
    // refused.
    QTest::newRow("too many terms") << QStringLiteral("D30 AND ").repeated(3000) + QStringLiteral("D30");
}

void TestFilterExpr::malformedExpressionsQuoteTheText()
{
    QFETCH(QString, expr);
    try {
        TFilterExpr::parse(expr);
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        // The text must appear whole between the quotes, even the 24003 characters of the row with
        // too many terms.
        QVERIFY2(e.message().contains(QLatin1Char('"') + expr + QLatin1Char('"')), qPrintable(e.message()));
    }
}

void TestFilterExpr::evaluation_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("passes");
    // D40 is left out on purpose: looking it up gives an invalid QVariant, which stands for a
    // blank flag. Such a flag passes neither D40 nor NOT D40, while the false D30 passes NOT D30.
    const QVariantMap r{{"FILECATID", 2}, {"FREE", true}, {"D30", false}};
    QTest::newRow("empty passes all") << "" << r << true;
    QTest::newRow("category 2 and Free") << "(filecatid=2) AND Free" << r << true;
    QTest::newRow("wrong category") << "(filecatid=3) AND Free" << r << false;
    QTest::newRow("false flag") << "D30" << r << false;
    QTest::newRow("blank flag") << "D40" << r << false;
    QTest::newRow("blank is not false either") << "NOT D40" << r << false;
    QTest::newRow("not false") << "NOT D30" << r << true;
    QTest::newRow("or") << "D30 OR Free" << r << true;
}

void TestFilterExpr::evaluation()
{
    QFETCH(QString, expr);
    QFETCH(QVariantMap, record);
    QFETCH(bool, passes);
    const TFilterExpr e = TFilterExpr::parse(expr);
    // The map's keys are upper case and the expressions write Free or filecatid, so the lookup has
    // to convert the name.
    QCOMPARE(e.evaluate([&](const QString &name) { return record.value(name.toUpper()); }), passes);
}

void TestFilterExpr::valuesNeverReachSqlText()
{
    const TFilterExpr e = TFilterExpr::parse(QStringLiteral("FileName = '\"; DELETE FROM FILES; --'"));
    std::vector<QVariant> bound;
    const QString sql = e.toSql(resolveUpper, bound);
    QVERIFY(!sql.contains(QStringLiteral("DELETE")));
    QCOMPARE(bound.size(), size_t(1));
    QCOMPARE(bound[0].toString(), QStringLiteral("\"; DELETE FROM FILES; --"));
}

QTEST_GUILESS_MAIN(TestFilterExpr)
#include "tst_filterexpr.moc"
