// Draws the main window's pictures into the directory given as argument;
// the build compiles them into the program. Drawn, not stored, so that the
// look lives in reviewable code.
#include <QFile>
#include <QFont>
#include <QList>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// The palette is shared: the two blues shade the icon and the title bar, and iconSvg reads the
// same constants, so the PNG and SVG icons change colour together.
const QColor kPageGrey(0xe6, 0xe8, 0xeb);
const QColor kDarkBlue(0x0f, 0x2a, 0x5c);
const QColor kDeepBlue(0x1a, 0x41, 0x8c);
const QColor kInk(0x23, 0x2b, 0x38);

// A new QImage holds undefined pixels until it is filled, so the fill has to come before any
// painting. The format has an alpha channel, which lets a transparent fill reach the PNG.
QImage blankImage(int width, int height, const QColor &fill) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Render hints belong to one painter and are not inherited, so each new painter has to pass
// through here before it draws.
void prepare(QPainter &painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The size is in pixels, not points, so that text keeps fitting the fixed pixel rectangles below
// whatever the screen resolution is.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont result("DejaVu Sans");
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    result.setHintingPreference(QFont::PreferFullHinting);
    return result;
}

// The application icon's wave in a square of the given side: one and a half
// periods, swelling towards the middle like a sound. The pictures and the
// scalable icon are drawn from these points.
QList<QPointF> iconWave(const QRectF &square) {
    const qreal side = square.width();
    // The wave takes 0.72 of the side and leaves 0.14 free on the left and on the right.
    const qreal left = square.left() + side * 0.14;
    const qreal width = side * 0.72;
    const qreal middle = square.center().y();
    constexpr int kSteps = 96;
    QList<QPointF> points;
    // Both ends count, so 96 steps give 97 points.
    for (int i = 0; i <= kSteps; ++i) {
        const qreal t = static_cast<qreal>(i) / kSteps;
        const qreal swell = std::sin(t * std::numbers::pi);
        // y grows downwards, hence the minus sign. For side 64 and i = 48, t is 0.5, swell is 1
        // and the sine of 1.5 pi is -1, so the point is (32, 32 + 16.64), the lowest of the wave.
        // At both ends swell is 0 and the line starts and stops on the middle.
        points.append(QPointF(left + t * width, middle - side * 0.26 * swell * std::sin(t * 3 * std::numbers::pi)));
    }
    return points;
}

// Both the painted icon and the SVG scale their stroke by this: 4.8 pixels at side 64, 19.2 at
// side 256.
constexpr qreal kIconPenWidth = 0.075;  // of the side

// The application icon in a square of the given side: a white wave on dark blue.
void drawIcon(QPainter &painter, const QRectF &square) {
    // The gradient runs between the square's own corners, so the full shade shows wherever and
    // however large the icon is drawn.
    QLinearGradient shade(square.topLeft(), square.bottomLeft());
    shade.setColorAt(0, kDeepBlue);
    shade.setColorAt(1, kDarkBlue);
    painter.fillRect(square, shade);
    // The white pen and the empty brush stay set on the painter afterwards, so callers set their
    // own before drawing on.
    painter.setPen(QPen(Qt::white, square.width() * kIconPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(iconWave(square));
}

QImage iconPicture(int side = 64) {
    QImage image = blankImage(side, side, Qt::transparent);
    QPainter painter(&image);
    prepare(painter);
    drawIcon(painter, QRectF(0, 0, side, side));
    return image;
}

// The same icon as SVG, for the desktop's scalable icon theme.
QByteArray iconSvg() {
    constexpr int kSide = 256;
    QString points;
    // Each point becomes a pair such as "35.84,128.00 ", the first one at this size. The space
    // separates the pairs, and the last one is trimmed below.
    for (const QPointF &point : iconWave(QRectF(0, 0, kSide, kSide)))
        points += QString("%1,%2 ").arg(point.x(), 0, 'f', 2).arg(point.y(), 0, 'f', 2);
    // Each arg call fills the lowest-numbered marker left, in every place it occurs, so the calls
    // must follow the numbering. The call with two strings fills %2 and %3 together. Without an L
    // in the marker the locale is ignored, and decimals keep the point that SVG needs.
    return QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n"
                   "  <defs><linearGradient id=\"shade\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
                   "<stop offset=\"0\" stop-color=\"%2\"/><stop offset=\"1\" stop-color=\"%3\"/>"
                   "</linearGradient></defs>\n"
                   "  <rect width=\"%1\" height=\"%1\" fill=\"url(#shade)\"/>\n"
                   "  <polyline fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%4\" stroke-linecap=\"round\" "
                   "stroke-linejoin=\"round\" points=\"%5\"/>\n"
                   "</svg>\n")
        .arg(kSide)
        .arg(kDeepBlue.name(), kDarkBlue.name())
        .arg(kSide * kIconPenWidth)
        .arg(points.trimmed())
        .toUtf8();
}

// A blue rounded button with its label; the corners stay transparent so the
// page shows through.
QImage buttonPicture(const QString &label) {
    QImage image = blankImage(131, 19, Qt::transparent);
    QPainter painter(&image);
    prepare(painter);
    // The half-pixel inset centres the one-pixel outline on whole pixels: the left edge at 0.5
    // covers column 0, the right edge at 130.5 covers column 130. On whole coordinates
    // antialiasing would smear it over two columns.
    const QRectF body(0.5, 0.5, 130, 18);
    QLinearGradient shade(body.topLeft(), body.bottomLeft());
    shade.setColorAt(0, QColor(0x6c, 0xa8, 0xf0));
    shade.setColorAt(0.5, QColor(0x2f, 0x74, 0xd6));
    shade.setColorAt(1, QColor(0x1d, 0x58, 0xb0));
    painter.setPen(QPen(QColor(0x15, 0x44, 0x8c), 1));
    painter.setBrush(shade);
    painter.drawRoundedRect(body, 8, 8);
    // Text is drawn with the pen, which until here held the outline colour.
    painter.setPen(Qt::white);
    painter.setFont(font(11, QFont::Bold));
    painter.drawText(QRectF(0, 0, 131, 19), Qt::AlignCenter, label);
    return image;
}

void drawTitleBar(QPainter &painter) {
    // Kept clear of the picture's top-left corner: that corner is what the
    // connect button shows behind its own picture.
    const QRectF bar(20, 24, 760, 64);
    QLinearGradient shade(bar.topLeft(), bar.bottomLeft());
    shade.setColorAt(0, kDeepBlue);
    shade.setColorAt(1, kDarkBlue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(bar, 10, 10);

    // The icon's centre is at y = 34 + 22 = 56, the same as the bar's, 24 + 32. The two texts use
    // the bar's top and height, so they centre on that line too.
    drawIcon(painter, QRectF(36, 34, 44, 44));
    painter.setPen(Qt::white);
    painter.setFont(font(28, QFont::Bold));
    painter.drawText(QRectF(96, 24, 300, 64), Qt::AlignVCenter | Qt::AlignLeft, "Veltrane");
    painter.setPen(QColor(0xb8, 0xcc, 0xee));
    painter.setFont(font(14));
    // The tagline's box starts at 400, past the title's end at 396, and stops at 760, 20 pixels
    // short of the bar's right edge.
    painter.drawText(QRectF(400, 24, 360, 64), Qt::AlignVCenter | Qt::AlignRight,
                     "Bit-perfect audio for your home network");
}

void drawIntroduction(QPainter &painter) {
    // The introduction keeps to the columns from 48 to 400, left of the renderer panel that begins
    // at 420.5.
    drawIcon(painter, QRectF(48, 116, 112, 112));

    painter.setPen(kDarkBlue);
    painter.setFont(font(19, QFont::Bold));
    painter.drawText(QRectF(180, 128, 220, 90), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     "Your computer's sound, on your hi-fi");

    painter.setPen(kInk);
    painter.setFont(font(13));
    painter.drawText(QRectF(48, 246, 350, 120), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     "Veltrane sends bit-perfect audio from any sound source on this computer "
                     "\u2013 music players, web browsers, games \u2013 to a UPnP renderer on "
                     "your home network.\n\nChoose the renderer to play to from the list on the right.");
}

void drawRendererPanel(QPainter &painter) {
    const QRectF panel(420.5, 110.5, 300, 346);
    painter.setPen(QPen(QColor(0xa9, 0xb2, 0xc0), 1));
    painter.setBrush(QColor(0xf3, 0xf5, 0xf8));
    painter.drawRoundedRect(panel, 8, 8);

    QPainterPath header;
    // The header is the panel's shape cut off 46 pixels down, so it is rounded at the top and
    // straight at the bottom. It is inset by one pixel, with radius 7 instead of 8, so that it
    // does not paint over the panel's outline.
    header.addRoundedRect(panel.adjusted(1, 1, -1, 0), 7, 7);
    QPainterPath headerBand;
    headerBand.addRect(panel.left(), panel.top(), panel.width(), 46);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd8, 0xe2, 0xf0));
    painter.drawPath(header.intersected(headerBand));

    painter.setPen(kDarkBlue);
    painter.setFont(font(14, QFont::Bold));
    painter.drawText(QRectF(panel.left() + 18, panel.top(), panel.width() - 36, 46),
                     Qt::AlignLeft | Qt::AlignVCenter, "Select the renderer to play to:");

    // The scroll area sits on this box.
    painter.setPen(QPen(QColor(0x9a, 0xa4, 0xb4), 1));
    painter.setBrush(Qt::white);
    // The box is 19 pixels in from either side of the panel: 439.5 - 420.5 on the left, 720.5 -
    // 701.5 on the right.
    painter.drawRect(QRectF(439.5, 169.5, 262, 242));
}

// The three parts cover separate areas and set their own pens and fonts, so their order is free;
// only the page fill must come first.
QImage backgroundPicture() {
    QImage image = blankImage(800, 565, kPageGrey);
    QPainter painter(&image);
    prepare(painter);
    drawTitleBar(painter);
    drawIntroduction(painter);
    drawRendererPanel(painter);
    return image;
}

// The format is named outright rather than taken from the extension. The directory must already
// exist, as saving does not create it.
bool save(const QImage &image, const QString &directory, const QString &name) {
    const QString path = directory + '/' + name;
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

// The exit status is 2 for wrong usage, 1 when a picture could not be written and 0 when
// everything was.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-DIRECTORY\n", argv[0]);
        return 2;
    }
    // The platform plugin is chosen when the application object is built, so this has to come
    // before it. Offscreen drawing needs no display, and a value the caller has set wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);  // fonts need it
    const QString directory = QString::fromLocal8Bit(argv[1]);

    // The chain stops at the first failure: later pictures are not written, while earlier ones
    // stay on disk.
    bool saved = save(iconPicture(), directory, "veltrane.png") &&
                       save(backgroundPicture(), directory, "background.png") &&
                       save(buttonPicture("Turn off Veltrane"), directory, "on_off_button.png") &&
                       save(buttonPicture("Connect"), directory, "connectBtn.png") &&
                       save(blankImage(290, 333, Qt::white), directory, "selectBackGround.png");
    // The desktop's icon theme: the sizes hicolor asks for, and the scalable one.
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256})
        saved = saved && save(iconPicture(side), directory, QString("veltrane-%1.png").arg(side));
    // Opened only if every PNG was saved, and then an older file is truncated. The destructor
    // closes it.
    QFile svg(directory + "/veltrane.svg");
    saved = saved && svg.open(QIODevice::WriteOnly) && svg.write(iconSvg()) > 0;
    return saved ? 0 : 1;
}
