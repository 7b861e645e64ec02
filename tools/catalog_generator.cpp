/*
 * Writes a made-up component catalog into a folder as four Paradox tables: categories, authors,
 * files and the links between files and authors. One seeded Random runs through the whole job, so
 * the order and number of draws are part of the result: an extra draw changes the values that
 * follow it. SchemaTable turns a schema declaration into a writer and finds field positions by
 * name; generateCatalog then fills record after record and calls finish() once per table. Rows
 * refer to each other by plain numbers counted from 1 in the order of writing, so authors and
 * categories must keep their order.
 */
#include "catalog_generator.h"

#include "catalog/catalogschema.h"
#include "paradox/writer.h"

#include <QDir>
#include <QStringList>

#include <array>

namespace orvcat {

using paradox::FieldSpec;
using paradox::FieldType;

namespace {

// splitmix64: tiny, fast and the same on every platform, which the determinism needs.
class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    // Steps the state by an odd constant and mixes a copy of it. The sum and the products are
    // meant to wrap at 64 bits, so the types must stay unsigned; with an odd step the state runs
    // through all 2^64 values before it repeats.
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= result < n
    int below(int n) { return int(next() % quint64(n)); }
    // Uses up one draw whatever the percentage, even for 0 (never true) and 100 (always true).
    // Changing a percentage therefore keeps this draw in step, though code that draws only in one
    // branch may still shift the rest.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, size_t N>
    const T &pick(const std::array<T, N> &items) { return items[size_t(below(int(N)))]; }

private:
    // Only next() changes this, so the position in the sequence depends on nothing but the seed
    // and the number of draws so far.
    quint64 m_state;
};

// In these arrays the declared size must equal the number of entries. pick() chooses by the size,
// and a surplus slot would hold a null pointer. Adding, removing or reordering entries changes the
// catalog that a given seed produces.
const std::array<const char *, 48> kStems = {
    "rx", "db", "grid", "tree", "dock", "skin", "chart", "report", "shell", "xml",
    "zip", "mail", "ftp", "http", "sock", "crypt", "hash", "image", "jpeg", "gif",
    "png", "edit", "mask", "memo", "calc", "date", "time", "clock", "menu", "tool",
    "bar", "tab", "page", "wiz", "dlg", "print", "prev", "font", "color", "led",
    "gauge", "track", "spin", "combo", "list", "check", "radio", "panel",
};
const std::array<const char *, 24> kKinds = {
    "lib", "pack", "ctl", "comp", "kit", "set", "tools", "ex", "plus", "pro",
    "vcl", "utils", "view", "box", "btn", "db", "x", "suite", "lite", "std",
    "ctrl", "dlg", "mgr", "wrap",
};
const std::array<const char *, 12> kDirs = {
    "vcl", "db", "grids", "graphics", "inet", "dialogs", "system", "reports",
    "editors", "misc", "buttons", "packages",
};
// Joined by a slash with an entry of kDirs to form ORVDir, for example "d3/grids".
const std::array<const char *, 6> kToolDirs = { "d1", "d2", "d3", "d4", "cb", "jb" };
const std::array<const char *, 30> kFirstNames = {
    "Anna", "Boris", "Carlos", "Dmitri", "Eva", "Frank", "Gunnar", "Hiroshi", "Ingrid", "Jan",
    "Karel", "Lena", "Marco", "Nadia", "Olaf", "Pavel", "Quentin", "Rosa", "Stefan", "Tomas",
    "Ute", "Viktor", "Wendy", "Xavier", "Yuri", "Zoltan", "Andreas", "Bernd", "Chris", "Dirk",
};
const std::array<const char *, 30> kLastNames = {
    "Novak", "Schmidt", "Garcia", "Ivanov", "Larsen", "Meyer", "Tanaka", "Kowalski", "Rossi", "Dubois",
    "Horvath", "Jensen", "Müller", "Petrov", "Svensson", "Nagy", "Fischer", "Bianchi", "Weber", "Costa",
    "Lindqvist", "Kovacs", "Smith", "Brown", "Moreau", "Wagner", "Hansen", "Popescu", "Kuznetsov", "Young",
};
const std::array<const char *, 8> kProviders = {
    "compuserve.com", "aol.com", "t-online.de", "mail.ru", "hotmail.com", "xs4all.nl", "iname.com", "netcom.com",
};
const std::array<const char *, 14> kFeatures = {
    "data-aware", "owner-drawn", "multi-threaded", "fully customisable", "lightweight", "Unicode-ready",
    "skinnable", "drag-and-drop enabled", "property-editor equipped", "fast", "flicker-free",
    "resizable", "transparent", "bidirectional",
};
const std::array<const char *, 16> kThings = {
    "grid", "tree view", "toolbar", "status bar", "report engine", "chart", "edit control", "calendar",
    "file browser", "ZIP compressor", "FTP client", "mail component", "image viewer", "gauge", "menu",
    "tab set",
};
const std::array<const char *, 10> kExtras = {
    "Full source code is included.", "Comes with a demo program and help file.",
    "Works with TTable and TQuery.", "No DLLs are needed.", "Supports Delphi 1 to 4.",
    "Registered users get free updates.", "Includes a property editor and a component editor.",
    "Tested under Windows 95, 98 and NT 4.0.", "Documentation in English and German.",
    "The author welcomes bug reports.",
};
const std::array<const char *, 7> kConditions = {
    "Freeware", "Freeware with source", "Shareware, US$25", "Shareware, US$49 with source",
    "Free for non-commercial use", "Commercial, trial version", "Postcardware",
};

// The position in this list, counted from 1, is the number that files carry in FileCatID: "Grids"
// is 3. New names belong at the end if existing numbers are to keep their meaning.
const QStringList kCategoryNames = {
    QStringLiteral("Buttons and check boxes"),
    QStringLiteral("Data-aware controls and DB tools"),   // longer than 24 characters
    QStringLiteral("Grids"),
    QStringLiteral("Edit controls"),
    QStringLiteral("Lists and combo boxes"),
    QStringLiteral("Tree views"),
    QStringLiteral("Graphics"),
    QStringLiteral("Charts"),
    QStringLiteral("Reports and printing"),
    QStringLiteral("Internet"),
    QStringLiteral("Compression"),
    QStringLiteral("Encryption"),
    QStringLiteral("Dialogs"),
    QStringLiteral("Menus and toolbars"),
    QStringLiteral("Multimedia"),
    QStringLiteral("System"),
    QStringLiteral("Date and time"),
    QStringLiteral("Forms and panels"),
    QStringLiteral("Experts and IDE add-ins"),
    QStringLiteral("Miscellaneous"),
};

// Decodes UTF-8, which the "ü" in kLastNames needs; the plain ASCII entries come out the same
// either way.
QString fromLatin(const char *s) { return QString::fromUtf8(s); }

// Builds one opening sentence and adds one to four extras, which may repeat because each is drawn
// independently.
QString description(Random &rnd, const QString &name)
{
    QString text = name + QStringLiteral(" is a ") + fromLatin(rnd.pick(kFeatures)) + QLatin1Char(' ')
                   + fromLatin(rnd.pick(kThings)) + QStringLiteral(" for Delphi and C++Builder.");
    const int extras = 1 + rnd.below(4);
    for (int k = 0; k < extras; ++k)
        text += QLatin1Char(' ') + fromLatin(rnd.pick(kExtras));
    // The shortest extra has 19 characters plus its space, so 70 of them add at least 1400
    // characters.
    if (rnd.chance(3)) {
        // A few long ones, so that memos beyond a suballocated block occur.
        for (int k = 0; k < 70; ++k)
            text += QLatin1Char(' ') + fromLatin(rnd.pick(kExtras));
    }
    return text;
}

// A table of the catalog as the schema declares it: its file named after it, its fields
// (those the store keeps) in the declared order, each found by its name.
class SchemaTable
{
public:
    // The schema's answer is dereferenced at once, so table must be a name the schema declares.
    // The initialisers rely on m_decl being declared before m_writer, since members are built in
    // that order and the writer's arguments read m_decl.
    SchemaTable(const QDir &dir, const QString &table, const paradox::WriterOptions &options = {})
        : m_decl(*catalogschema::table(table)), m_writer(dir.filePath(m_decl.file()), specs(m_decl), options)
    {
    }
    // The index counts within storeFields(), the same list that specs() hands to the writer, so it
    // is also the writer's field number. Case is ignored, and an unknown name throws instead of
    // returning -1.
    int field(const char *name) const
    {
        const QList<TFieldDef> fields = m_decl.storeFields();
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        throw paradox::Error(QStringLiteral("%1 has no field %2").arg(m_decl.name, QLatin1String(name)));
    }
    paradox::TableWriter &writer() { return m_writer; }

private:
    // Static because it runs while the constructor is still initialising members; it depends on
    // its argument alone.
    static QList<FieldSpec> specs(const catalogschema::TTableDecl &decl)
    {
        QList<FieldSpec> out;
        for (const TFieldDef &f : decl.storeFields())
            out << FieldSpec{f.name, paradoxType(f.type), f.size};
        return out;
    }
    static FieldType paradoxType(TFieldType type)
    {
        switch (type) {
        case TFieldType::ftAutoInc:
            return FieldType::AutoInc;
        case TFieldType::ftInteger:
            return FieldType::Long;
        case TFieldType::ftBoolean:
            return FieldType::Logical;
        case TFieldType::ftDate:
            return FieldType::Date;
        case TFieldType::ftMemo:
            return FieldType::Memo;
        // Types without a case of their own are stored as text, so a new non-text type needs a
        // case here.
        default:
            return FieldType::Alpha;
        }
    }

    const catalogschema::TTableDecl &m_decl;
    paradox::TableWriter m_writer;
};

// Gives a flag three outcomes: null in 12% of cases, otherwise true with truePercent. For 80 that
// is 12% null, about 70% true (0.88 × 80) and about 18% false. A null takes one draw, the other
// outcomes two.
void setFlag(paradox::TableWriter &w, int field, Random &rnd, int truePercent)
{
    if (rnd.chance(12))
        w.setNull(field);
    else
        w.setLogical(field, rnd.chance(truePercent));
}

} // namespace

const QStringList &catalogCategoryNames() { return kCategoryNames; }

CatalogSummary generateCatalog(const QString &dirPath, const CatalogOptions &options)
{
    QDir dir(dirPath);
    // mkpath(".") creates the folder itself along with missing parents, and also succeeds when it
    // already exists.
    if (!dir.mkpath(QStringLiteral(".")))
        throw paradox::Error(QStringLiteral("%1: cannot create the folder").arg(dirPath));
    CatalogSummary summary;
    Random rnd(options.seed);

    using namespace catalogschema;
    {
        SchemaTable table(dir, kCategories);
        paradox::TableWriter &w = table.writer();
        const int catName = table.field("FileCatName");
        for (const QString &name : kCategoryNames) {
            w.setText(catName, name);
            w.appendRecord();
        }
        w.finish();
        summary.categories = quint64(kCategoryNames.size());
    }

    // 100 files give 100 / 5 + 3 = 23 authors, and no files still give 3, so the modulo by
    // authorCount further down has a nonzero divisor. The author loop draws from the shared
    // generator, so a different file count can also change the contents of the files.
    const quint64 authorCount = qMax<quint64>(3, options.files / 5 + 3);
    {
        paradox::WriterOptions wo;
        wo.expectedRecords = authorCount;
        SchemaTable table(dir, kAuthors, wo);
        paradox::TableWriter &w = table.writer();
        const int authorName = table.field("AuthorName"), url = table.field("URL"), pageTitle = table.field("PageTitle"),
                  contact = table.field("Contact"), email = table.field("Email"), siteCat = table.field("SiteCatID"),
                  property = table.field("Property");
        for (quint64 a = 1; a <= authorCount; ++a) {
            const QString first = fromLatin(rnd.pick(kFirstNames));
            const QString last = fromLatin(rnd.pick(kLastNames));
            const QString name = first + QLatin1Char(' ') + last;
            // Keeps the host name and mail address in ASCII: "Müller" becomes "mueller". The
            // author number a is appended to the host in the URL, which tells authors with the
            // same last name apart.
            const QString host = QString(last).toLower().replace(QStringLiteral("ü"), QStringLiteral("ue"));
            w.setText(authorName, name);
            w.setText(url, QStringLiteral("http://www.%1%2.com/delphi/").arg(host).arg(a));
            w.setText(pageTitle, QStringLiteral("%1's Delphi page").arg(name));
            if (!rnd.chance(20))
                w.setText(contact, name);
            if (!rnd.chance(10))
                w.setText(email, QStringLiteral("%1.%2@%3").arg(first.toLower(), host, fromLatin(rnd.pick(kProviders))));
            w.setInteger(siteCat, 1 + rnd.below(5));
            if (rnd.chance(40))
                w.setText(property, QStringLiteral("Member of the %1 user group since %2.").arg(last).arg(1990 + rnd.below(10)));
            w.appendRecord();
        }
        w.finish();
        summary.authors = authorCount;
    }

    // FILES and FILESAUT, in FileID order.
    {
        paradox::WriterOptions wo;
        wo.expectedRecords = options.files;
        SchemaTable filesTable(dir, kFiles, wo);
        paradox::TableWriter &files = filesTable.writer();
        // A file gets at most two links, so twice the file count is an upper bound; the expected
        // number is about 1.1 per file.
        paradox::WriterOptions lo;
        lo.expectedRecords = options.files * 2;
        SchemaTable linksTable(dir, kFilesAuthors, lo);
        paradox::TableWriter &links = linksTable.writer();
        // Positions are looked up once before the loop, because field() searches the field list on
        // each call.
        const auto f = [&](const char *name) { return filesTable.field(name); };
        const int fileName = f("FileName"), orvDir = f("ORVDir"), fileCat = f("FileCatID"), d10 = f("D10"),
                  d20 = f("D20"), d30 = f("D30"), d40 = f("D40"), c10 = f("C10"), c30 = f("C30"), j10 = f("J10"),
                  fileVersion = f("FileVersion"), created = f("Created"), changed = f("Changed"), fileSize = f("FileSize"),
                  free = f("Free"), withSource = f("WithSource"), descriptionField = f("Description"),
                  condition = f("Condition");
        const int linkFile = linksTable.field("FileID"), linkAuthor = linksTable.field("AuthorID");
        const QDate firstDay(1996, 1, 1);
        for (quint64 id = 1; id <= options.files; ++id) {
            QString stem = QString::fromLatin1(rnd.pick(kStems)) + QString::fromLatin1(rnd.pick(kKinds));
            if (rnd.chance(25))
                stem[0] = stem[0].toUpper();
            // Tested separately from the capital first letter and applied after it, so it wins
            // when both hit: "gridpack" may become "Gridpack" or "GRIDPACK".
            if (rnd.chance(8))
                stem = stem.toUpper();
            const int major = 1 + rnd.below(6);
            const int minor = rnd.below(100);
            // The FileID as the number keeps names unique; the stem gives them variety.
            files.setText(fileName, QStringLiteral("%1%2.zip").arg(stem).arg(id));
            files.setText(orvDir, QStringLiteral("%1/%2").arg(fromLatin(rnd.pick(kToolDirs)), fromLatin(rnd.pick(kDirs))));
            files.setInteger(fileCat, 1 + rnd.below(int(kCategoryNames.size())));
            // Era 0 favours D10 and D20, era 1 D20 and D30. Eras 2 and 3 share the same
            // percentages, so about half of the files lean towards D30, D40 and C30.
            const int era = rnd.below(4);   // newer files work with newer tools
            setFlag(files, d10, rnd, era == 0 ? 80 : 20);
            setFlag(files, d20, rnd, era <= 1 ? 70 : 30);
            setFlag(files, d30, rnd, era >= 1 ? 70 : 30);
            setFlag(files, d40, rnd, era >= 2 ? 80 : 10);
            setFlag(files, c10, rnd, 30);
            setFlag(files, c30, rnd, era >= 2 ? 50 : 10);
            setFlag(files, j10, rnd, 5);
            QString version = QStringLiteral("%1.%2").arg(major).arg(minor);
            if (rnd.chance(10))
                version += QStringLiteral(" beta");
            files.setText(fileVersion, version);
            // The offset is 0 to 2189 days, which puts the creation date between 1 January 1996
            // and 29 December 2001. The change date adds 0 to 699 days and so is never earlier.
            const QDate createdOn = firstDay.addDays(rnd.below(6 * 365));
            files.setDate(created, createdOn);
            files.setDate(changed, createdOn.addDays(rnd.chance(30) ? 0 : rnd.below(700)));
            files.setInteger(fileSize, 2000 + rnd.below(4000000));
            setFlag(files, free, rnd, 45);
            setFlag(files, withSource, rnd, 55);
            files.setText(descriptionField, description(rnd, stem));
            if (!rnd.chance(15))
                files.setText(condition, fromLatin(rnd.pick(kConditions)));
            files.appendRecord();

            // Rolls 0 to 9 give no author, 10 to 79 one and 80 to 99 two.
            const int roll = rnd.below(100);
            const int authors = roll < 10 ? 0 : roll < 80 ? 1 : 2;
            // Drawn even when the file has no author, so altering the shares above leaves later
            // draws in place. It calls next() directly because authorCount is 64 bits wide and
            // below() takes an int.
            const int firstAuthor = 1 + int(rnd.next() % authorCount);
            for (int k = 0; k < authors; ++k) {
                links.setInteger(linkFile, qint64(id));
                // Goes to a zero-based number, steps by 7 and wraps, which keeps the result within
                // 1 to authorCount. With 23 authors and firstAuthor 20, the links go to 20 and
                // then to 1 + (19 + 7) % 23 = 4.
                links.setInteger(linkAuthor, 1 + (firstAuthor - 1 + k * 7) % qint64(authorCount));
                links.appendRecord();
                // Counted as they are written, since the number of links depends on the rolls,
                // while the other totals are known beforehand.
                ++summary.links;
            }
        }
        files.finish();
        links.finish();
        summary.files = options.files;
    }
    return summary;
}

} // namespace orvcat
