// Build-time tool: renders the theme's SVG files into the PNG files that
// builds without SVG support and high-resolution lookups use.
// Usage: rendericons <input.svg> <output.png> <width>x<height> [...]

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

// Handles the argument triples in order and stops at the first failure, leaving images already
// written in place. Returns 2 for bad arguments and 1 for a read or write failure.
int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plugin on construction;
    // "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    if (args.isEmpty() || args.size() % 3 != 0) {
        err << "usage: rendericons <input.svg> <output.png> <width>x<height> [...]\n";
        return 2;
    }

    for (int i = 0; i < args.size(); i += 3) {
        const QString input = args.at(i);
        const QString output = args.at(i + 1);
        const QStringList size = args.at(i + 2).split(QLatin1Char('x'));
        // Missing or non-numeric parts become 0, so "64x" gives height 0 and is rejected below.
        const int width = size.value(0).toInt();
        const int height = size.value(1).toInt();
        if (width <= 0 || height <= 0) {
            err << "bad size " << args.at(i + 2) << '\n';
            return 2;
        }

        QSvgRenderer renderer(input);
        if (!renderer.isValid()) {
            err << "cannot read " << input << '\n';
            return 1;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, which would show wherever the drawing leaves
        // gaps.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Finishes painting before the image is saved.
        painter.end();

        QDir().mkpath(QFileInfo(output).absolutePath());
        if (!image.save(output, "PNG")) {
            err << "cannot write " << output << '\n';
            return 1;
        }
    }
    return 0;
}
