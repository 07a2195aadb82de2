#include "frame/ToolbarIcons.h"

#include "frame/CommandTable.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <numbers>
#include <vector>

namespace
{

// The pictures are designed on a 16 by 16 grid whose cell (i, j) is one pixel at 16 px. A
// grid maps design coordinates to pixels at the size being drawn, snapping straight outlines
// to whole pixels so they stay crisp at every size, not only at multiples of 16.
class CIconGrid
{
public:
    explicit CIconGrid(int nSide)
        : m_fUnit(nSide / 16.0), m_nPen(std::max(1, static_cast<int>(m_fUnit + 0.25)))
    {
    }

    // Outline width in pixels: 1 up to 27 px, then about one sixteenth of the side.
    int Pen() const { return m_nPen; }
    double Unit() const { return m_fUnit; }
    // A free position (for curves): no snapping.
    double F(double g) const { return g * m_fUnit; }
    QPointF F(double x, double y) const { return {F(x), F(y)}; }
    // The centre of an outline running through cell floor(g): the stroke covers whole pixels.
    double S(double g) const { return std::round(std::floor(g) * m_fUnit) + m_nPen / 2.0; }
    QPointF S(double x, double y) const { return {S(x), S(y)}; }
    // A rectangle to fill and outline, through cells l..r and t..b.
    QRectF Box(double l, double t, double r, double b) const { return {S(l, t), S(r, b)}; }
    // A filled area without outline, its edges on the grid lines l, t, r, b.
    QRectF Area(double l, double t, double r, double b) const
    {
        const auto e = [this](double g) { return std::round(g * m_fUnit); };
        return {QPointF(e(l), e(t)), QPointF(e(r), e(b))};
    }
    QPen Outline(QColor clr) const
    {
        QPen pen(clr, m_nPen);
        pen.setJoinStyle(Qt::MiterJoin);
        return pen;
    }

private:
    double m_fUnit;
    int m_nPen;
};

// Light fills with dark outlines, so every picture shows on light and on dark bars.
const QColor INK(0x1f, 0x2a, 0x38);

void FillOutline(QPainter& p, const CIconGrid& g, const QPainterPath& path, QColor clrFill,
                 QColor clrLine)
{
    p.setPen(g.Outline(clrLine));
    p.setBrush(clrFill);
    p.drawPath(path);
}

QPainterPath Polygon(const CIconGrid& g, std::initializer_list<QPointF> aCells)
{
    QPolygonF poly;
    for (const QPointF& pt : aCells)
        poly << g.S(pt.x(), pt.y());
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    return path;
}

// A thick stroke along centre, with an arrowhead at its end pointing along the end tangent.
QPainterPath Arrow(const CIconGrid& g, const QPainterPath& centre, double fWidth, double fHead,
                   double fHeadLength)
{
    QPainterPathStroker stroker;
    stroker.setWidth(g.F(fWidth));
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath shape = stroker.createStroke(centre);
    const QPointF ptEnd = centre.pointAtPercent(1.0);
    const double fAngle = centre.angleAtPercent(1.0) * std::numbers::pi / 180.0;
    const QPointF t(std::cos(fAngle), -std::sin(fAngle)); // on screen, y down
    const QPointF n(-t.y(), t.x());
    QPainterPath head;
    head.addPolygon(QPolygonF{{ptEnd + t * g.F(fHeadLength), ptEnd + n * g.F(fHead / 2),
                               ptEnd - n * g.F(fHead / 2), ptEnd + t * g.F(fHeadLength)}});
    head.closeSubpath();
    return shape.united(head).simplified();
}

QPainterPath Mirrored(const CIconGrid& g, const QPainterPath& path)
{
    return QTransform(-1, 0, 0, 1, g.F(16), 0).map(path);
}

// An open folder: the back with its tab, the front flap tilted forward.
void DrawOpen(QPainter& p, const CIconGrid& g)
{
    const QColor clrLine(0x6e, 0x4a, 0x0e);
    FillOutline(
        p, g,
        Polygon(g, {{1.5, 2.5}, {5.5, 2.5}, {7.5, 4.5}, {13.5, 4.5}, {13.5, 13.5}, {1.5, 13.5}}),
        QColor(0xe3, 0xa1, 0x34), clrLine);
    FillOutline(p, g, Polygon(g, {{1.5, 13.5}, {4.5, 7.5}, {15.5, 7.5}, {13.5, 13.5}}),
                QColor(0xfb, 0xd4, 0x6a), clrLine);
}

// A floppy disk: blue body with a cut corner, metal shutter at the top, white label below.
void DrawDisk(QPainter& p, const CIconGrid& g)
{
    const QColor clrLine(0x16, 0x30, 0x58);
    FillOutline(p, g, Polygon(g, {{1.5, 1.5}, {12.5, 1.5}, {14.5, 3.5}, {14.5, 14.5}, {1.5, 14.5}}),
                QColor(0x3a, 0x6f, 0xc4), clrLine);
    QPainterPath shutter;
    shutter.addRect(g.Box(4.5, 1.5, 11.5, 6.5));
    FillOutline(p, g, shutter, QColor(0xd5, 0xdb, 0xe3), clrLine);
    p.fillRect(g.Area(8, 2, 10, 6), clrLine);
    QPainterPath label;
    label.addRect(g.Box(3.5, 8.5, 12.5, 14.5));
    FillOutline(p, g, label, QColor(0xff, 0xff, 0xff), clrLine);
    if (g.Unit() >= 2) // ruled lines only where they can be told apart
        for (double y : {10.5, 12.5})
            p.fillRect(g.Area(5, y - 0.25, 11, y + 0.25), QColor(0x9a, 0xa9, 0xbf));
}

void DrawSave(QPainter& p, const CIconGrid& g)
{
    DrawDisk(p, g);
}

// The disk, smaller, with a pencil writing across its corner.
void DrawSaveAs(QPainter& p, const CIconGrid& g)
{
    {
        const CIconGrid small(static_cast<int>(std::lround(g.F(16) * 0.8125)));
        DrawDisk(p, small);
    }
    p.save();
    p.translate(g.F(7.2, 14.6));
    p.rotate(-45.0);
    const double fLen = 12.2, fHalf = 1.55, fTip = 2.6, fEraser = 2.0;
    const QColor clrLine(0x4a, 0x32, 0x08);
    QPainterPath body;
    body.addRect(QRectF(g.F(fTip, -fHalf), g.F(fLen - fEraser, fHalf)));
    QPainterPath wood;
    wood.addPolygon(QPolygonF{g.F(0, 0), g.F(fTip, -fHalf), g.F(fTip, fHalf), g.F(0, 0)});
    QPainterPath eraser;
    eraser.addRect(QRectF(g.F(fLen - fEraser, -fHalf), g.F(fLen, fHalf)));
    QPen pen = g.Outline(clrLine);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(QColor(0xf4, 0xda, 0xa8));
    p.drawPath(wood);
    p.setBrush(QColor(0xf2, 0xb1, 0x2c));
    p.drawPath(body);
    p.setBrush(QColor(0xe8, 0x7b, 0x8a));
    p.drawPath(eraser);
    p.setPen(Qt::NoPen);
    p.setBrush(clrLine);
    p.drawPolygon(
        QPolygonF{g.F(0, 0), g.F(fTip * 0.4, -fHalf * 0.4), g.F(fTip * 0.4, fHalf * 0.4)});
    p.restore();
}

// A hook arrow turning back to the left.
QPainterPath UndoShape(const CIconGrid& g)
{
    QPainterPath centre(g.F(7, 14));
    centre.lineTo(g.F(9.5, 14));
    centre.arcTo(QRectF(g.F(5.5, 6), g.F(13.5, 14)), -90, 180);
    centre.lineTo(g.F(5.2, 6));
    return Arrow(g, centre, 2.6, 8.0, 4.2);
}

void DrawUndo(QPainter& p, const CIconGrid& g)
{
    FillOutline(p, g, UndoShape(g), QColor(0x5e, 0xa3, 0xee), QColor(0x17, 0x3e, 0x72));
}

void DrawRedo(QPainter& p, const CIconGrid& g)
{
    FillOutline(p, g, Mirrored(g, UndoShape(g)), QColor(0x5e, 0xa3, 0xee),
                QColor(0x17, 0x3e, 0x72));
}

// A magnifying glass; the sign inside is drawn by the caller, around cell (6, 6).
void DrawLens(QPainter& p, const CIconGrid& g)
{
    QPainterPath handle(g.F(10.2, 10.2));
    handle.lineTo(g.F(14.6, 14.6));
    QPainterPathStroker stroker;
    stroker.setWidth(g.F(2.8));
    stroker.setCapStyle(Qt::RoundCap);
    FillOutline(p, g, stroker.createStroke(handle), QColor(0x8a, 0x63, 0x3a), INK);
    const QPointF ptCentre(g.S(6.5), g.S(6.5));
    p.setPen(QPen(INK, std::max<double>(g.Pen(), g.F(1.5))));
    p.setBrush(QColor(0xe6, 0xf2, 0xff));
    p.drawEllipse(ptCentre, g.F(5.2), g.F(5.2));
}

void DrawZoomOut(QPainter& p, const CIconGrid& g)
{
    DrawLens(p, g);
    p.fillRect(g.Area(4, 6, 9, 7 + (g.Unit() > 1.5 ? 0.5 : 0)), INK);
}

void DrawZoomIn(QPainter& p, const CIconGrid& g)
{
    DrawLens(p, g);
    const double fThick = g.Unit() > 1.5 ? 0.5 : 0;
    p.fillRect(g.Area(4, 6, 9, 7 + fThick), INK);
    p.fillRect(g.Area(6, 4, 7 + fThick, 9), INK);
}

// "1:1" drawn from bars and dots, which stay legible where a font would blur.
void DrawNormalView(QPainter& p, const CIconGrid& g)
{
    DrawLens(p, g);
    p.fillRect(g.Area(4, 4, 5, 9), INK);
    p.fillRect(g.Area(8, 4, 9, 9), INK);
    p.fillRect(g.Area(6, 5, 7, 6), INK);
    p.fillRect(g.Area(6, 7, 7, 8), INK);
}

// Three quarters of a circle running anticlockwise, the head at the top pointing left.
QPainterPath RotateLeftShape(const CIconGrid& g)
{
    const QRectF rc(g.F(3, 3.5), g.F(13, 13.5));
    QPainterPath centre;
    centre.arcMoveTo(rc, -168);
    centre.arcTo(rc, -168, 262);
    return Arrow(g, centre, 2.4, 7.0, 3.6);
}

void DrawRotate(QPainter& p, const CIconGrid& g, bool bRight)
{
    const QPainterPath arrow = RotateLeftShape(g);
    FillOutline(p, g, bRight ? Mirrored(g, arrow) : arrow, QColor(0x5c, 0xc2, 0x6e),
                QColor(0x1b, 0x55, 0x28));
    // The picture being turned, in the middle, where there is room for it.
    if (g.Unit() < 1.5)
        return;
    QPainterPath picture;
    picture.addRect(g.Box(6.5, 7.5, 9.5, 10.5));
    FillOutline(p, g, picture, QColor(0xff, 0xff, 0xff), INK);
}

void DrawRotateLeft(QPainter& p, const CIconGrid& g)
{
    DrawRotate(p, g, false);
}

void DrawRotateRight(QPainter& p, const CIconGrid& g)
{
    DrawRotate(p, g, true);
}

// A dashed selection rectangle with the mouse pointer that drags it.
void DrawSelect(QPainter& p, const CIconGrid& g)
{
    const QRectF rc = g.Box(1.5, 1.5, 12.5, 11.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(g.Outline(Qt::white));
    p.drawRect(rc);
    QPen dash = g.Outline(INK);
    dash.setCapStyle(Qt::FlatCap);
    dash.setDashPattern({2.0, 1.0}); // in pen widths: two on, one off
    p.setPen(dash);
    p.drawRect(rc);
    QPainterPath pointer;
    pointer.addPolygon(QPolygonF{g.F(7.5, 6.5), g.F(7.5, 15.2), g.F(9.6, 13.2), g.F(11.1, 16.0),
                                 g.F(12.6, 15.3), g.F(11.2, 12.5), g.F(14.0, 12.4)});
    pointer.closeSubpath();
    QPen pen = g.Outline(INK);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::white);
    p.drawPath(pointer);
}

// Two crossing corner brackets, the cropping tool's usual sign, round a picture.
void DrawCrop(QPainter& p, const CIconGrid& g)
{
    p.fillRect(g.Area(6, 6, 11, 11), QColor(0x9c, 0xc8, 0xf2));
    const QColor clrFill(0xf0, 0x8c, 0x24), clrLine(0x5a, 0x2e, 0x05);
    FillOutline(
        p, g,
        Polygon(g, {{3.5, 0.5}, {5.5, 0.5}, {5.5, 11.5}, {15.5, 11.5}, {15.5, 13.5}, {3.5, 13.5}}),
        clrFill, clrLine);
    FillOutline(
        p, g,
        Polygon(g, {{0.5, 3.5}, {12.5, 3.5}, {12.5, 15.5}, {10.5, 15.5}, {10.5, 5.5}, {0.5, 5.5}}),
        clrFill, clrLine);
}

// A lower-case "i" on a blue disc.
void DrawAbout(QPainter& p, const CIconGrid& g)
{
    p.setPen(QPen(QColor(0x14, 0x37, 0x73), g.Pen()));
    p.setBrush(QColor(0x2f, 0x6f, 0xd0));
    p.drawEllipse(QPointF(g.F(8), g.F(8)), g.F(7) - g.Pen() / 2.0, g.F(7) - g.Pen() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(g.F(8), g.F(4.4)), g.F(1.25), g.F(1.25));
    p.fillRect(g.Area(7, 6.5, 9, 12.5), Qt::white);
}

// The customize button at the bar's end: a short rule over a downward arrow head.
void DrawCustomize(QPainter& p, const CIconGrid& g)
{
    p.fillRect(g.Area(5, 5, 11, 6), INK);
    p.fillPath(Polygon(g, {{4.5, 8.5}, {11.5, 8.5}, {8, 12}}), INK);
}

using IconPainter = void (*)(QPainter&, const CIconGrid&);

IconPainter PainterOf(ToolbarPicture picture)
{
    switch (picture) {
    case ToolbarPicture::None:
        break;
    case ToolbarPicture::Open:
        return &DrawOpen;
    case ToolbarPicture::Save:
        return &DrawSave;
    case ToolbarPicture::SaveAs:
        return &DrawSaveAs;
    case ToolbarPicture::Undo:
        return &DrawUndo;
    case ToolbarPicture::Redo:
        return &DrawRedo;
    case ToolbarPicture::ZoomOut:
        return &DrawZoomOut;
    case ToolbarPicture::NormalView:
        return &DrawNormalView;
    case ToolbarPicture::ZoomIn:
        return &DrawZoomIn;
    case ToolbarPicture::RotateLeft:
        return &DrawRotateLeft;
    case ToolbarPicture::RotateRight:
        return &DrawRotateRight;
    case ToolbarPicture::Select:
        return &DrawSelect;
    case ToolbarPicture::Crop:
        return &DrawCrop;
    case ToolbarPicture::About:
        return &DrawAbout;
    case ToolbarPicture::Customize:
        return &DrawCustomize;
    }
    return nullptr;
}

// Draws one picture at exactly the pixel size asked for; the disabled state is a faded grey.
class CToolbarIconEngine : public QIconEngine
{
public:
    explicit CToolbarIconEngine(IconPainter pDraw) : m_pDraw(pDraw) {}

    void paint(QPainter* pPainter, const QRect& rc, QIcon::Mode mode, QIcon::State state) override
    {
        // Drawn at the device's pixels, so the snapping holds on dense screens as well.
        const qreal fRatio = pPainter->device() ? pPainter->device()->devicePixelRatioF() : 1.0;
        const int nSide = std::min(rc.width(), rc.height());
        QPixmap pm = pixmap(QSize(nSide, nSide) * fRatio, mode, state);
        pm.setDevicePixelRatio(fRatio);
        pPainter->drawPixmap(rc.x() + (rc.width() - nSide) / 2, rc.y() + (rc.height() - nSide) / 2,
                             pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const int nSide = std::min(size.width(), size.height());
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate((size.width() - nSide) / 2, (size.height() - nSide) / 2);
            m_pDraw(p, CIconGrid(nSide));
        }
        if (mode == QIcon::Disabled)
            FadeToGrey(image);
        return QPixmap::fromImage(std::move(image));
    }

    QIconEngine* clone() const override { return new CToolbarIconEngine(m_pDraw); }
    QString key() const override { return QStringLiteral("vexmoor.toolbar"); }

private:
    static void FadeToGrey(QImage& image)
    {
        image.convertTo(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* pRow = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int nGrey = qGray(pRow[x]);
                pRow[x] = qRgba(nGrey, nGrey, nGrey, qAlpha(pRow[x]) * 45 / 100);
            }
        }
    }

    IconPainter m_pDraw;
};

constexpr int APPLICATION_ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The program's icon from its pictures at APPLICATION_ICON_SIZES, which come from another
// thread: the window first asks for them when it is shown, by when they are long drawn.
class CApplicationIconEngine : public QIconEngine
{
public:
    explicit CApplicationIconEngine(std::shared_future<std::vector<QImage>> images)
        : m_images(std::move(images))
    {
    }

    void paint(QPainter* pPainter, const QRect& rc, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(pPainter, rc, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    bool isNull() override { return Icon().isNull(); }
    QIconEngine* clone() const override { return new CApplicationIconEngine(m_images); }
    QString key() const override { return QStringLiteral("vexmoor.application"); }

private:
    // The pictures as an icon of this thread (pixmaps belong to the window's thread).
    const QIcon& Icon()
    {
        if (!m_bMade) {
            for (const QImage& image : m_images.get())
                m_icon.addPixmap(QPixmap::fromImage(image));
            m_bMade = true;
        }
        return m_icon;
    }

    std::shared_future<std::vector<QImage>> m_images;
    QIcon m_icon;
    bool m_bMade = false;
};

} // namespace

QIcon ToolbarIcon(unsigned nCommand)
{
    const CommandRow* pRow = FindCommandRow(nCommand);
    const IconPainter pDraw = pRow ? PainterOf(pRow->picture) : nullptr;
    if (!pDraw)
        return {};
    return QIcon(new CToolbarIconEngine(pDraw)); // the icon owns its engine
}

QIcon ApplicationIcon()
{
    // Rendered from the same SVG file the desktop installs, at the sizes window managers and
    // task bars ask for, on a thread of its own while the program starts.
    std::shared_future<std::vector<QImage>> images =
        std::async(std::launch::async | std::launch::deferred, [] {
            std::vector<QImage> aImages;
            QSvgRenderer renderer(QStringLiteral(":/vexmoor.svg"));
            if (!renderer.isValid())
                return aImages;
            for (int nSize : APPLICATION_ICON_SIZES) {
                QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                renderer.render(&painter);
                painter.end();
                aImages.push_back(std::move(image));
            }
            return aImages;
        }).share();
    return QIcon(new CApplicationIconEngine(std::move(images))); // the icon owns its engine
}
