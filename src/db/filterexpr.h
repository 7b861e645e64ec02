// Filter expressions: parsed once into a tree, then either evaluated on field values or
// turned into SQL with every value bound as a parameter. Nothing of the expression's text
// reaches SQL: field names are resolved to the store's own column names by the caller.
//
// Syntax (names and keywords ignore letter case):
//   expr    := orExpr
//   orExpr  := andExpr { OR andExpr }
//   andExpr := unary { AND unary }
//   unary   := NOT unary | primary
//   primary := '(' expr ')' | name [ op literal ]
//   op      := = | <> | < | > | <= | >=
//   literal := integer | decimal | 'text' ('' for a quote) | TRUE | FALSE
// A name alone holds where that boolean field is true. Blank values never pass a test.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TFilterExpr
{
public:
    enum class Op { Eq, Ne, Lt, Gt, Le, Ge };
    struct Node {
        enum class Kind { And, Or, Not, IsTrue, Compare } kind;
        QString name;        // IsTrue, Compare: the field name as written
        Op op = Op::Eq;
        QVariant literal;
        std::vector<std::unique_ptr<Node>> children;
    };

    // Throws EDatabaseError quoting the expression when it is malformed.
    static TFilterExpr parse(const QString &text);

    bool isEmpty() const { return !m_root; }
    const QString &text() const { return m_text; }
    // Every field name the expression uses, in order of appearance.
    QStringList fieldNames() const;

    // resolve maps a field name to a quoted column identifier (and may throw).
    // Returns "" for an empty expression.
    QString toSql(const std::function<QString(const QString &name)> &resolve,
                  std::vector<QVariant> &params) const;
    // value returns the field's value (null QVariant for blank).
    bool evaluate(const std::function<QVariant(const QString &name)> &value) const;

    const Node *root() const { return m_root.get(); }
    // The terms that must all hold for the expression to hold: the operands of its chain of
    // ANDs at the top (nested chains flattened), or the expression itself when it is no
    // AND; in the order of the text. Empty for an empty expression.
    std::vector<const Node *> conjuncts() const;
    // One term's SQL as toSql writes it, its values appended to params.
    static QString termSql(const Node *term, const std::function<QString(const QString &name)> &resolve,
                           std::vector<QVariant> &params);

private:
    QString m_text;
    std::unique_ptr<Node> m_root;
};
