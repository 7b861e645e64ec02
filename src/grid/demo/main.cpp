// grid-demo: the two record grids of the browser's main window, bound to the
// catalog in a folder.
//
//   grid-demo DIR                        show the grids on DIR's catalog
//   grid-demo --screenshot FILE.png DIR  render them at 100 % into FILE.png
//
// In screenshot mode the files grid stands on the first file and the rows
// D30 and Free are checked.
#include "catalog/catalogtables.h"
#include "db/field.h"
#include "grid/dialogs.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "grid/vclcolors.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>

namespace {

struct GridSettings {
    int colWidths[4];
    TDataSource *source;
    bool readOnly;
};

// The look both grids of the main window share.
TKXVGrid2 *makeGrid(QWidget *parent, const GridSettings &s)
{
    auto *grid = new TKXVGrid2(parent);
    grid->setBorderStyle(TBorderStyle::bsNone);
    grid->setColor(vcl::clBtnFace());
    for (int c = 0; c < 4; ++c)
        grid->setColWidth(c, s.colWidths[c]);
    grid->SetCellPadding(2);
    grid->SetCellSpacing(0);
    grid->SetInpBGColor(vcl::clBtnFace());
    grid->SetInpDefColor(vcl::clNavy());
    grid->SetInpNegColor(vcl::clNavy());
    grid->SetInpPosColor(vcl::clNavy());
    grid->SetHover(true);
    grid->SetReadOnly(s.readOnly);
    grid->SetDataSource(s.source);
    return grid;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "grid-demo: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("grid-demo"));
    initGridUnit();

    QStringList args = QApplication::arguments().mid(1);
    QString screenshot;
    if (args.size() >= 2 && args[0] == QLatin1String("--screenshot")) {
        screenshot = args[1];
        args = args.mid(2);
    }
    if (args.size() != 1)
        return fail(QStringLiteral("usage: grid-demo [--screenshot FILE.png] DIR"));
    const QString dir = QDir(args[0]).absolutePath();
    if (!QDir(dir).exists())
        return fail(QStringLiteral("no folder %1").arg(dir));
    TCatalogTables tables(dir);
    try {
        tables.open();
    } catch (const EDatabaseError &e) {
        return fail(e.message());
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("grid-demo - %1").arg(dir));
    auto *layout = new QHBoxLayout(&window);
    auto *filesBox = new QGroupBox(QStringLiteral("Component"), &window);
    auto *authorBox = new QGroupBox(QStringLiteral("Author"), &window);
    layout->addWidget(filesBox);
    layout->addWidget(authorBox);

    TKXVGrid2 *files = makeGrid(filesBox, {{14, 64, 174, 18}, &tables.DataSource1, true});
    TKXVGrid2 *authors = makeGrid(authorBox, {{14, 67, 171, 18}, &tables.DataSource4, false});
    authors->SetMemoLines(12);
    (new QVBoxLayout(filesBox))->addWidget(files);
    (new QVBoxLayout(authorBox))->addWidget(authors);

    // Like the browser: a button on a flag row toggles its check; on a link
    // row it says which address would open.
    auto buttonDown = [&window](QObject *sender) {
        auto *grid = static_cast<TKXVGrid2 *>(sender);
        TField *f = grid->SelectedField();
        if (!f)
            return;
        if (f->dataType() == TFieldType::ftBoolean)
            grid->SetChecked(grid->SelectedFieldIndex(), !grid->GetChecked(grid->SelectedFieldIndex()));
        else
            dialogs::showMessage(&window, QStringLiteral("Would open: %1").arg(f->asString()));
    };
    files->OnButtonDown = buttonDown;
    authors->OnButtonDown = buttonDown;

    window.resize(640, 480);

    if (screenshot.isEmpty()) {
        window.show();
        return app.exec();
    }

    try {
        tables.Table1.first();
    } catch (const EDatabaseError &e) {
        return fail(e.message());
    }
    files->SetChecked(tables.Table1D30->index(), true);
    files->SetChecked(tables.Table1Free->index(), true);
    window.show();
    QApplication::processEvents();
    window.setFocus();

    QImage image(window.size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    image.fill(vcl::clBtnFace());
    window.render(&image);
    if (!image.save(screenshot))
        return fail(QStringLiteral("cannot write %1").arg(screenshot));
    return 0;
}
