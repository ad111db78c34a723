// Makes the hicolor theme icons from the window icon at build time, so the
// installed icons always match the picture the program shows.
//
//   brimlock_icon_scaler SOURCE.png OUTDIR NAME SIZE...
// writes OUTDIR/<SIZE>x<SIZE>/apps/NAME.png for every SIZE.

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

static bool writeIcon(const QImage &source, const QString &outDir, const QString &name, int size)
{
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
    if (!QDir().mkpath(dir))
        return false;
    const QImage scaled = source.size() == QSize(size, size)
        ? source
        : source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.save(QStringLiteral("%1/%2.png").arg(dir, name), "PNG");
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUTDIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (source.width() != source.height()) {
        std::fprintf(stderr, "%s is not square\n", argv[1]);
        return 1;
    }
    // Scaling premultiplied pixels keeps transparent edges from turning dark.
    source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        if (size <= 0 || !writeIcon(source, outDir, name, size)) {
            std::fprintf(stderr, "cannot write the %s icon\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
