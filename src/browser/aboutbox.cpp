/*
 * Builds the whole About dialog in the constructor: a heading, one label holding all the details
 * as joined lines, and a Close button. Nothing changes after that. The text is put together once
 * from compiled-in version and licence strings and the list of used libraries, and the accessor
 * reads it back from the label itself, so it is what the user sees.
 */
#include "browser/aboutbox.h"

#include "update/libraries.h"

#include "orvversion.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
{
    const QString program = QStringLiteral("ORV Browser");
    setWindowTitle(QStringLiteral("About %1").arg(program));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setAccessibleName(windowTitle());

    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(program, this);
    QFont big = heading->font();
    big.setBold(true);
    // Works on the fractional size, so a 9 point font becomes 13.5 rather than a rounded value.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    heading->setFont(big);
    layout->addWidget(heading);

    QStringList lines{
        QStringLiteral("Version %1").arg(QStringLiteral(ORV_VERSION)),
        QStringLiteral("Browses the Orvalis catalog of software components."),
        QString(),
        QStringLiteral("Licence: %1").arg(QStringLiteral(ORV_LICENSE)),
        QString(),
        QStringLiteral("Libraries used:"),
    };
    for (const TLibrary &library : usedLibraries())
        lines << QStringLiteral("  %1 %2").arg(library.name, library.version);
    m_details = new QLabel(lines.join(u'\n'), this);
    // Plain text keeps the line breaks and the two leading blanks of each library line, and shows
    // any markup characters in a name as they are.
    m_details->setTextFormat(Qt::PlainText);
    // Selectable, so the version can be copied into a report, from the keyboard too.
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Its text is its name, which a screen reader reads out; what it is, the description.
    m_details->setAccessibleDescription(QStringLiteral("Version, licence and libraries"));
    // Must follow setTextInteractionFlags, which picks a focus policy of its own; StrongFocus lets
    // Tab reach the text as well as a click.
    m_details->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_details);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_close = buttons->button(QDialogButtonBox::Close);
    m_close->setDefault(true);
    // A Close button has the reject role, so a click on it arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The details label takes focus too and was created earlier; this makes the dialog open on the
    // button instead.
    m_close->setFocus();
}

QString TAboutBox::detailsText() const
{
    return m_details->text();
}
