// brimlock-draw-images: writes lens_update_png.png and lens_image.png into
// the folder given as the only argument. Runs with QT_QPA_PLATFORM=offscreen.
#include "lens_drawings.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

namespace {

int save(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "brimlock-draw-images: cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);  // fonts for the barrel text
    if (argc != 2) {
        std::fprintf(stderr, "usage: brimlock-draw-images <output-folder>\n");
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (save(draw_lens_update_icon(), out.filePath("lens_update_png.png")) != 0)
        return 1;
    return save(draw_lens_picture(), out.filePath("lens_image.png"));
}
