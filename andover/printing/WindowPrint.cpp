/*
 * Prints a picture of a widget. WindowPicture grabs the widget and, for a top-level window with a
 * title, adds a caption strip above it; PictureRect fits the picture to the page from the top-left
 * corner, and PrintWindowOn paints it on a prepared QPrinter. PrintWindow and
 * PrintWindowWithDialog set up the QPrinter either as a PDF file or as a system queue chosen by
 * SelectPrinter, and the dialog variant lets the user change the queue first. TCaptionStamp puts
 * the print time into the caption for as long as it lives, so the time shows in the strip.
 */
#include "WindowPrint.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>
#include <algorithm>

namespace vnt::andover {

double PictureScale(const QSizeF& picture, const QSizeF& page) {
    // QSizeF::isEmpty is true for a zero or negative side, which rules out division by zero. A
    // 1000×500 picture on a 4000×6000 page gives min(4, 12) = 4.
    if (picture.isEmpty() || page.isEmpty()) {
        return 0.0;
    }
    return std::min(page.width() / picture.width(), page.height() / picture.height());
}

QRectF PictureRect(const QSizeF& picture, const QSizeF& page) {
    const double scale = PictureScale(picture, page);
    // A scale of 0 gives a zero-size rectangle at the origin, so nothing is drawn.
    return QRectF(QPointF(0, 0), picture * scale);
}

QImage WindowPicture(QWidget* window) {
    if (!window) {
        return QImage();
    }
    QImage shot = window->grab().toImage();
    if (shot.isNull() || !window->isWindow() || window->windowTitle().isEmpty()) {
        return shot;
    }
    // The window system draws a top-level window's caption, so grab() leaves it out; the caption
    // (with the print time the caller put in it) goes on a strip above the picture instead.
    const qreal ratio = shot.devicePixelRatio();
    // The grabbed image is painted pixel for pixel into a picture in physical pixels; the caption
    // text is scaled by ratio instead.
    shot.setDevicePixelRatio(1.0);
    QFont font = window->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int logicalStrip = metrics.height() + 8;
    // Strip height in physical pixels, rounded: a 12-pixel font height plus 8 at ratio 1.5 gives
    // 30.
    const int strip = static_cast<int>(logicalStrip * ratio + 0.5);
    QImage picture(shot.width(), shot.height() + strip, QImage::Format_RGB32);
    const QPalette palette = window->palette();
    picture.fill(palette.color(QPalette::Window));
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, picture.width(), strip), palette.color(QPalette::Highlight));
    painter.save();
    // Painting the caption in logical units keeps its size in proportion to the window at any
    // pixel ratio.
    painter.scale(ratio, ratio);
    painter.setFont(font);
    painter.setPen(palette.color(QPalette::HighlightedText));
    const int logicalWidth = static_cast<int>(shot.width() / ratio);
    // There is a 4-pixel margin on each side, and the width stays at 0 or more for windows
    // narrower than 8 logical pixels.
    const QRect textRect(4, 0, std::max(logicalWidth - 8, 0), logicalStrip);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(window->windowTitle(), Qt::ElideRight, textRect.width()));
    painter.restore();
    painter.drawImage(0, strip, shot);
    // The painter is ended before the image is returned, so the picture is no longer in use.
    painter.end();
    return picture;
}

bool HasPrinters() {
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

bool SelectPrinter(QPrinter& printer, const QString& printerName) {
    const QStringList names = QPrinterInfo::availablePrinterNames();
    if (names.isEmpty()) {
        return false;
    }
    QPrinterInfo info;
    // Only a name the system lists is looked up. A device path or socket address falls through to
    // the default queue, and then to the first listed queue.
    if (names.contains(printerName)) {
        info = QPrinterInfo::printerInfo(printerName);
    }
    if (info.isNull()) {
        info = QPrinterInfo::defaultPrinter();
    }
    if (info.isNull()) {
        info = QPrinterInfo::printerInfo(names.first());
    }
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(info.printerName());
    return true;
}

bool PrintWindowOn(QWidget* window, QPrinter& printer, QString* why) {
    const QImage picture = WindowPicture(window);
    if (picture.isNull()) {
        if (why) {
            *why = QStringLiteral("There is no window to print");
        }
        return false;
    }
    // A document name that is already set is kept. Otherwise the caption, stamped while a
    // TCaptionStamp lives, names the job.
    if (window && printer.docName().isEmpty()) {
        printer.setDocName(window->windowTitle());
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (why) {
            *why = printer.outputFormat() == QPrinter::PdfFormat
                       ? QStringLiteral("Cannot write the file %1").arg(printer.outputFileName())
                       : QStringLiteral("Cannot print on \"%1\"").arg(printer.printerName());
        }
        return false;
    }
    // The painter's origin is the top-left corner of the printable area.
    const QSizeF page = printer.pageRect(QPrinter::DevicePixel).size();
    // Smooth filtering softens the large upscale from screen pixels to high printer resolution.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(picture.size(), page), picture);
    // end() finishes the page and the job; false means the output could not be completed.
    if (!painter.end()) {
        if (why) {
            *why = QStringLiteral("Printing the window failed");
        }
        return false;
    }
    return true;
}

bool PrintWindow(QWidget* window, const QString& printerName, const QString& pdfPath, QString* why) {
    QPrinter printer(QPrinter::HighResolution);
    if (!pdfPath.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
    } else if (!SelectPrinter(printer, printerName)) {
        if (why) {
            *why = QStringLiteral("There is no printer; print to a PDF file instead");
        }
        return false;
    }
    return PrintWindowOn(window, printer, why);
}

bool PrintWindowWithDialog(QWidget* window, const QString& printerName, QWidget* parent, QString* why) {
    QPrinter printer(QPrinter::HighResolution);
    if (!SelectPrinter(printer, printerName)) {
        if (why) {
            *why = QStringLiteral("There is no printer; print to a PDF file instead");
        }
        return false;
    }
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) {
        if (why) {
            // A cancel clears why, so callers can tell a cancel (empty) from a failure.
            why->clear();
        }
        return false;
    }
    return PrintWindowOn(window, printer, why);
}

QString StampedCaption(const QString& caption, const QDateTime& when, const QLocale& locale) {
    // With caption "Alarms", the result is "Alarms (" followed by the short date and time in the
    // locale, then ")".
    return caption + QStringLiteral(" (") + locale.toString(when, QLocale::ShortFormat) + QLatin1Char(')');
}

// window_ is a QPointer, so the destructor skips restoring the caption when the window has been
// deleted in the meantime.
TCaptionStamp::TCaptionStamp(QWidget* window, const QDateTime& when) : window_(window) {
    if (window_) {
        caption_ = window_->windowTitle();
        window_->setWindowTitle(StampedCaption(caption_, when));
    }
}

TCaptionStamp::~TCaptionStamp() {
    if (window_) {
        window_->setWindowTitle(caption_);
    }
}

} // namespace vnt::andover
