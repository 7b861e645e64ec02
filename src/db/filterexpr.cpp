/*
 * Turns a filter's text into a tree, then uses that tree either to write an SQL condition with
 * bound values or to test field values in memory. A tokenizer hands one token at a time to a
 * recursive descent parser, and the expression object owns the resulting nodes. Both uses walk the
 * same tree and must agree on blanks and negation, so a change to what a node kind means has to be
 * made in both walks. Malformed text throws, so a caller gets a complete tree or none. An
 * expression without a tree means no filter: its SQL is empty and evaluation passes.
 */
#include "db/filterexpr.h"

#include "db/dbtypes.h"

namespace {

// For a Text token, text holds the value without its quotes, so kind is needed to tell a quoted
// 'and' from the keyword. pos is the zero-based offset of the token's first character, or the
// length of the input for End.
struct Token {
    enum Kind { End, Name, Number, Text, LParen, RParen, Op } kind = End;
    QString text;
    int pos = 0;
};

// Works with one token of lookahead: a parse method starts with m_tok on its first token and
// leaves it on the first token it did not use. Precedence comes from the call chain parseOr,
// parseAnd, parseUnary, parsePrimary, so "a OR NOT b AND c" becomes Or(a, And(Not(b), c)).
class Parser
{
public:
    // Reading the first token here means that construction itself can throw, for example on an
    // opening quote that is never closed. The text is held by reference and must outlive the
    // parser.
    explicit Parser(const QString &text) : m_text(text) { advance(); }

    std::unique_ptr<TFilterExpr::Node> parseAll()
    {
        auto root = parseOr();
        // parseOr simply stops at a token it cannot use. Without this test "a b" would be accepted
        // as if it were "a".
        if (m_tok.kind != Token::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(m_tok.text));
        return root;
    }

private:
    using Node = TFilterExpr::Node;

    [[noreturn]] void fail(const QString &why) const
    {
        // Passing the three strings in one arg call fills them in a single pass, so a "%2" inside
        // the user's expression is not taken for a placeholder. Positions are reported from one:
        // for "a =" the missing value is at pos 3 and the message says 4.
        throw EDatabaseError(QStringLiteral("Invalid filter expression \"%1\": %2 at position %3")
                                 .arg(m_text, why, QString::number(m_tok.pos + 1)));
    }

    bool isKeyword(const char *word) const
    {
        return m_tok.kind == Token::Name && m_tok.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    void advance()
    {
        int i = m_next;
        while (i < m_text.size() && m_text.at(i).isSpace())
            ++i;
        // A fresh token has kind End, so the return below at the end of the text needs to set
        // nothing more. m_next then stays at the end, and further calls give End again.
        m_tok = Token();
        m_tok.pos = i;
        if (i >= m_text.size()) {
            m_next = i;
            return;
        }
        const QChar c = m_text.at(i);
        if (c == u'(' || c == u')') {
            m_tok.kind = c == u'(' ? Token::LParen : Token::RParen;
            m_tok.text = c;
            m_next = i + 1;
        } else if (c == u'=' || c == u'<' || c == u'>') {
            int j = i + 1;
            // Two-character operators are taken whole. This also makes "==" one token, which
            // parsePrimary refuses as an unknown operator.
            if (j < m_text.size() && (m_text.at(j) == u'=' || (c == u'<' && m_text.at(j) == u'>')))
                ++j;
            m_tok.kind = Token::Op;
            m_tok.text = m_text.mid(i, j - i);
            m_next = j;
        } else if (c == u'\'') {
            QString value;
            int j = i + 1;
            for (;;) {
                if (j >= m_text.size()) {
                    m_next = j;
                    fail(QStringLiteral("unterminated text"));
                }
                if (m_text.at(j) == u'\'') {
                    // Two quotes in a row stand for one quote in the value, and a single one
                    // closes the text: 'it''s' gives it's.
                    if (j + 1 < m_text.size() && m_text.at(j + 1) == u'\'') {
                        value += u'\'';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += m_text.at(j++);
            }
            m_tok.kind = Token::Text;
            m_tok.text = value;
            m_next = j;
        } else if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && i + 1 < m_text.size()
                                   && (m_text.at(i + 1).isDigit() || m_text.at(i + 1) == u'.'))) {
            // Points are not counted here, so 1.2.3 is one token that parsePrimary refuses as a
            // bad number. An exponent is not part of a number: 1e5 gives the number 1 and then the
            // name e5.
            int j = i + 1;
            while (j < m_text.size() && (m_text.at(j).isDigit() || m_text.at(j) == u'.'))
                ++j;
            m_tok.kind = Token::Number;
            m_tok.text = m_text.mid(i, j - i);
            m_next = j;
        } else if (c.isLetter() || c == u'_') {
            int j = i + 1;
            while (j < m_text.size() && (m_text.at(j).isLetterOrNumber() || m_text.at(j) == u'_'))
                ++j;
            m_tok.kind = Token::Name;
            m_tok.text = m_text.mid(i, j - i);
            m_next = j;
        } else {
            m_next = i;
            m_tok.text = c;
            fail(QStringLiteral("unexpected \"%1\"").arg(c));
        }
    }

    // Takes ownership of both operands. Left goes in first, and the walks rely on that to meet
    // names and parameters in the order of the text. The operator and literal are only
    // placeholders for these kinds.
    std::unique_ptr<Node> binary(Node::Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right)
    {
        auto n = std::make_unique<Node>(Node{kind, {}, TFilterExpr::Op::Eq, {}, {}});
        n->children.push_back(std::move(left));
        n->children.push_back(std::move(right));
        return n;
    }

    // Filters hold a handful of terms. These bounds keep a hostile expression from
    // exhausting the stack here, in the recursive walks over the tree and in SQLite's parser,
    // which takes about 30 levels of parentheses (each level here counts twice).
    static constexpr int kMaxDepth = 48;
    // A chain of 256 plain names takes 256 + 255 = 511 nodes and fits; one more name makes 513.
    // Chains grow to the left without raising m_depth, so this bound is also what limits how deep
    // the tree walks recurse on them.
    static constexpr int kMaxNodes = 512;

    // Holds one level of depth for the length of a scope. parseOr and parseUnary each take one, so
    // a plain term stands at 2, a pair of parentheses adds 2 and a NOT adds 1. With 23 pairs
    // around a name the depth is 2 + 46 = 48; the 24th is refused.
    struct Nesting {
        Parser &p;
        explicit Nesting(Parser &parser) : p(parser)
        {
            // When this throws, the destructor does not run and m_depth stays raised. That does
            // not matter, because the exception ends the parse.
            if (++p.m_depth > kMaxDepth)
                p.fail(QStringLiteral("the expression is nested too deeply"));
        }
        ~Nesting() { --p.m_depth; }
    };

    std::unique_ptr<Node> counted(std::unique_ptr<Node> n)
    {
        if (++m_nodes > kMaxNodes)
            fail(QStringLiteral("the expression is too long"));
        return n;
    }

    // Loops instead of recursing, so "a OR b OR c" becomes Or(Or(a, b), c) and a long chain does
    // not use up the nesting limit.
    std::unique_ptr<Node> parseOr()
    {
        Nesting nesting(*this);
        auto left = parseAnd();
        while (isKeyword("or")) {
            advance();
            left = counted(binary(Node::Kind::Or, std::move(left), parseAnd()));
        }
        return left;
    }

    // Needs no Nesting of its own: recursion that comes back here has passed through parseOr and
    // parseUnary, which count it.
    std::unique_ptr<Node> parseAnd()
    {
        auto left = parseUnary();
        while (isKeyword("and")) {
            advance();
            left = counted(binary(Node::Kind::And, std::move(left), parseUnary()));
        }
        return left;
    }

    // NOT takes just the next unary, so "NOT a AND b" is And(Not(a), b), and negating the whole
    // needs parentheses. NOT nodes bypass counted; a run of them is limited by the nesting depth
    // instead.
    std::unique_ptr<Node> parseUnary()
    {
        Nesting nesting(*this);
        if (isKeyword("not")) {
            advance();
            auto n = std::make_unique<Node>(Node{Node::Kind::Not, {}, TFilterExpr::Op::Eq, {}, {}});
            n->children.push_back(parseUnary());
            return n;
        }
        return parsePrimary();
    }

    std::unique_ptr<Node> parsePrimary()
    {
        if (m_tok.kind == Token::LParen) {
            advance();
            auto inner = parseOr();
            if (m_tok.kind != Token::RParen)
                fail(m_tok.kind == Token::End ? QStringLiteral("missing \")\"")
                                              : QStringLiteral("expected \")\" instead of \"%1\"").arg(m_tok.text));
            advance();
            return inner;
        }
        // parseUnary has already dealt with NOT. Refusing AND and OR here makes "a AND OR b" fail
        // at the OR instead of looking for a field of that name.
        if (m_tok.kind != Token::Name || isKeyword("and") || isKeyword("or"))
            fail(m_tok.kind == Token::End ? QStringLiteral("a field name is missing")
                                          : QStringLiteral("expected a field name instead of \"%1\"").arg(m_tok.text));
        const QString name = m_tok.text;
        advance();
        if (m_tok.kind != Token::Op)
            return counted(std::make_unique<Node>(Node{Node::Kind::IsTrue, name, TFilterExpr::Op::Eq, {}, {}}));
        const QString opText = m_tok.text;
        TFilterExpr::Op op;
        if (opText == u"=") op = TFilterExpr::Op::Eq;
        else if (opText == u"<>") op = TFilterExpr::Op::Ne;
        else if (opText == u"<") op = TFilterExpr::Op::Lt;
        else if (opText == u">") op = TFilterExpr::Op::Gt;
        else if (opText == u"<=") op = TFilterExpr::Op::Le;
        else if (opText == u">=") op = TFilterExpr::Op::Ge;
        else fail(QStringLiteral("unknown operator \"%1\"").arg(opText));
        advance();
        QVariant literal;
        if (m_tok.kind == Token::Number) {
            bool ok = false;
            // The integer reading is tried first so that whole numbers keep their exact 64-bit
            // value: 7 stays an integer, while 7.5, or a whole number too large for 64 bits, is
            // read as a double.
            const qlonglong i = m_tok.text.toLongLong(&ok);
            if (ok) {
                literal = i;
            } else {
                const double d = m_tok.text.toDouble(&ok);
                if (!ok)
                    fail(QStringLiteral("bad number \"%1\"").arg(m_tok.text));
                literal = d;
            }
        } else if (m_tok.kind == Token::Text) {
            literal = m_tok.text;
        } else if (isKeyword("true") || isKeyword("false")) {
            literal = isKeyword("true");
        } else {
            fail(m_tok.kind == Token::End ? QStringLiteral("a value is missing")
                                          : QStringLiteral("expected a value instead of \"%1\"").arg(m_tok.text));
        }
        advance();
        return counted(std::make_unique<Node>(Node{Node::Kind::Compare, name, op, literal, {}}));
    }

    const QString &m_text;
    int m_next = 0;
    Token m_tok;
    int m_depth = 0;
    int m_nodes = 0;
};

// Adds a name each time it occurs, so "a AND NOT a" lists it twice.
void collectNames(const TFilterExpr::Node *n, QStringList &out)
{
    if (!n)
        return;
    if (n->kind == TFilterExpr::Node::Kind::IsTrue || n->kind == TFilterExpr::Node::Kind::Compare)
        out << n->name;
    for (const auto &c : n->children)
        collectNames(c.get(), out);
}

const char *opSql(TFilterExpr::Op op)
{
    switch (op) {
    case TFilterExpr::Op::Eq: return "=";
    case TFilterExpr::Op::Ne: return "<>";
    case TFilterExpr::Op::Lt: return "<";
    case TFilterExpr::Op::Gt: return ">";
    case TFilterExpr::Op::Le: return "<=";
    case TFilterExpr::Op::Ge: return ">=";
    }
    return "=";
}

QString nodeSql(const TFilterExpr::Node *n, const std::function<QString(const QString &)> &resolve,
                std::vector<QVariant> &params);

// The terms of a chain of one operator, in the order of the text (parameters are bound in
// that order).
void chainTerms(const TFilterExpr::Node *n, TFilterExpr::Node::Kind kind,
                const std::function<QString(const QString &)> &resolve, std::vector<QVariant> &params,
                QStringList &terms)
{
    // A child of the same kind is opened up in place, which AND and OR allow because grouping does
    // not change their result. Both "a AND b AND c" and "a AND (b AND c)" give three terms. Any
    // other child becomes one finished term.
    for (const auto &c : n->children) {
        if (c->kind == kind)
            chainTerms(c.get(), kind, resolve, params, terms);
        else
            terms << nodeSql(c.get(), resolve, params);
    }
}

// SQLite parses with a small fixed stack, so the SQL nests as little as the expression
// allows: a chain of ANDs or ORs is written flat, and a negation as a test that adds no
// nesting of its own.
QString nodeSql(const TFilterExpr::Node *n, const std::function<QString(const QString &)> &resolve,
                std::vector<QVariant> &params)
{
    using K = TFilterExpr::Node::Kind;
    switch (n->kind) {
    case K::And:
    case K::Or: {
        QStringList terms;
        chainTerms(n, n->kind, resolve, params, terms);
        // The outer parentheses keep an OR chain together when it is itself a term of an AND.
        return QLatin1Char('(') + terms.join(n->kind == K::And ? QLatin1String(" AND ") : QLatin1String(" OR "))
               + QLatin1Char(')');
    }
    case K::Not:
        // Every term is 1, 0 or blank, and a blank value passes neither a test nor its
        // negation.
        return nodeSql(n->children[0].get(), resolve, params) + QStringLiteral(" IS 0");
    case K::IsTrue:
        return QStringLiteral("(%1 = 1)").arg(resolve(n->name));
    case K::Compare: {
        // One value is appended for the one "?" written below, which keeps placeholders and params
        // in step. Booleans are bound as 1 or 0.
        params.push_back(n->literal.typeId() == QMetaType::Bool ? QVariant(n->literal.toBool() ? 1 : 0)
                                                                 : n->literal);
        return QStringLiteral("(%1 %2 ?)").arg(resolve(n->name), QLatin1String(opSql(n->op)));
    }
    }
    return QStringLiteral("1");
}

// SQL's three-valued logic, so that NOT behaves the same in both evaluators.
enum class Tri { False, True, Unknown };

// The right operand is skipped when the left one decides, so value is not necessarily called for
// each field. Unknown yields to a deciding operand: Unknown AND False is False, but Unknown AND
// True stays Unknown.
Tri evalNode(const TFilterExpr::Node *n, const std::function<QVariant(const QString &)> &value)
{
    using K = TFilterExpr::Node::Kind;
    switch (n->kind) {
    case K::And: {
        const Tri a = evalNode(n->children[0].get(), value);
        if (a == Tri::False)
            return Tri::False;
        const Tri b = evalNode(n->children[1].get(), value);
        if (b == Tri::False)
            return Tri::False;
        return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
    }
    case K::Or: {
        const Tri a = evalNode(n->children[0].get(), value);
        if (a == Tri::True)
            return Tri::True;
        const Tri b = evalNode(n->children[1].get(), value);
        if (b == Tri::True)
            return Tri::True;
        return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
    }
    case K::Not: {
        const Tri a = evalNode(n->children[0].get(), value);
        // Unknown turns into False here, where SQL's own NOT would keep it unknown. This matches
        // the "IS 0" that nodeSql writes, which gives 0 for NULL; the two must change together.
        return a == Tri::Unknown ? Tri::False : (a == Tri::True ? Tri::False : Tri::True);
    }
    case K::IsTrue: {
        const QVariant v = value(n->name);
        if (v.isNull())
            return Tri::Unknown;
        return v.toBool() ? Tri::True : Tri::False;
    }
    case K::Compare: {
        const QVariant v = value(n->name);
        if (v.isNull())
            return Tri::Unknown;
        int cmp;
        const QVariant &lit = n->literal;
        // The literal's type picks the comparison. A text literal compares as case-sensitive text;
        // otherwise both sides become doubles with true as 1, so a stored 1 equals TRUE.
        if (lit.typeId() == QMetaType::QString) {
            cmp = v.toString().compare(lit.toString());
        } else {
            const double a = v.typeId() == QMetaType::Bool ? (v.toBool() ? 1 : 0) : v.toDouble();
            const double b = lit.typeId() == QMetaType::Bool ? (lit.toBool() ? 1 : 0) : lit.toDouble();
            cmp = a < b ? -1 : (a > b ? 1 : 0);
        }
        bool r = false;
        switch (n->op) {
        case TFilterExpr::Op::Eq: r = cmp == 0; break;
        case TFilterExpr::Op::Ne: r = cmp != 0; break;
        case TFilterExpr::Op::Lt: r = cmp < 0; break;
        case TFilterExpr::Op::Gt: r = cmp > 0; break;
        case TFilterExpr::Op::Le: r = cmp <= 0; break;
        case TFilterExpr::Op::Ge: r = cmp >= 0; break;
        }
        return r ? Tri::True : Tri::False;
    }
    }
    return Tri::Unknown;
}

} // namespace

TFilterExpr TFilterExpr::parse(const QString &text)
{
    TFilterExpr e;
    e.m_text = text;
    // Blank text leaves m_root null but is still kept, so text() returns it as given.
    if (text.trimmed().isEmpty())
        return e;
    Parser p(e.m_text);
    e.m_root = p.parseAll();
    return e;
}

QStringList TFilterExpr::fieldNames() const
{
    QStringList names;
    collectNames(m_root.get(), names);
    return names;
}

QString TFilterExpr::toSql(const std::function<QString(const QString &)> &resolve,
                           std::vector<QVariant> &params) const
{
    // This result is no condition, so a caller has to leave out the WHERE or AND it would have
    // followed.
    if (!m_root)
        return QString();
    return nodeSql(m_root.get(), resolve, params);
}

// The pointers are borrowed from the tree and are valid only as long as it lives. "(a OR b) AND c"
// gives two terms, as an OR is not split.
std::vector<const TFilterExpr::Node *> TFilterExpr::conjuncts() const
{
    std::vector<const Node *> terms;
    if (!m_root)
        return terms;
    std::function<void(const Node *)> collect = [&](const Node *n) {
        if (n->kind != Node::Kind::And) {
            terms.push_back(n);
            return;
        }
        for (const auto &c : n->children)
            collect(c.get());
    };
    collect(m_root.get());
    return terms;
}

// Does not clear params, so several terms can share one vector if their SQL is joined in the order
// of the calls.
QString TFilterExpr::termSql(const Node *term, const std::function<QString(const QString &)> &resolve,
                             std::vector<QVariant> &params)
{
    return nodeSql(term, resolve, params);
}

// Unknown counts as not passing, just as a WHERE clause drops a row whose condition is NULL.
bool TFilterExpr::evaluate(const std::function<QVariant(const QString &)> &value) const
{
    if (!m_root)
        return true;
    return evalNode(m_root.get(), value) == Tri::True;
}
