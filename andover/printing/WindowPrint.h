#pragma once

#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPrinter;
class QWidget;

namespace vnt::andover {

// The factor that fits a picture onto a page without clipping and without distorting it: the
// smaller of page width / picture width and page height / picture height. 0 for an empty picture
// or page.
double PictureScale(const QSizeF& picture, const QSizeF& page);
// Where that picture goes on the page: at the top-left corner, scaled by PictureScale.
QRectF PictureRect(const QSizeF& picture, const QSizeF& page);

// The picture of a window as printed: what the window shows (QWidget::grab), with its caption as
// a title strip above it for a top-level window, whose frame the window system draws.
QImage WindowPicture(QWidget* window);

// Whether the system has any print queue.
bool HasPrinters();

// Sets `printer` to the named print queue, or to the default queue when the name is not one of
// the system's (a device or network address of the printer log, for instance). False when the
// system has no print queue at all: then the window can only be printed to a PDF file.
bool SelectPrinter(QPrinter& printer, const QString& printerName);

// Prints the picture of `window` on `printer` as it is set up (a print queue or a PDF file),
// placed by PictureRect on the page. False, with `why`, when the printer cannot be started.
bool PrintWindowOn(QWidget* window, QPrinter& printer, QString* why = nullptr);

// Prints a picture of `window` without asking: to the print queue `printerName` (the default
// queue when the name is not a queue) or, when `pdfPath` is given or there is no queue at all,
// to the PDF file `pdfPath`. False, with `why`, when nothing could be printed (no queue and no
// PDF path, or the printer or file would not start).
bool PrintWindow(QWidget* window, const QString& printerName, const QString& pdfPath = QString(),
                 QString* why = nullptr);

// The interactive print: shows the system print dialog (modal, over `parent`) preset to
// `printerName` as SelectPrinter sets it, and prints the window on OK. False when the dialog was
// cancelled or printing failed (`why` empty for a cancel). Needs a print queue; without one,
// ask for a file and use PrintWindow with a PDF path.
bool PrintWindowWithDialog(QWidget* window, const QString& printerName, QWidget* parent = nullptr,
                           QString* why = nullptr);

// The caption of a window while it is printed: caption + " (" + date and time in the short
// format + ")".
QString StampedCaption(const QString& caption, const QDateTime& when, const QLocale& locale = QLocale());

// Extends a window's caption by the print time while it lives and puts the caption back when it
// goes:
//     TCaptionStamp stamp(window);
//     PrintWindowWithDialog(window, options.Printer.MainPrinter, window);
class TCaptionStamp {
public:
    explicit TCaptionStamp(QWidget* window, const QDateTime& when = QDateTime::currentDateTime());
    ~TCaptionStamp();
    TCaptionStamp(const TCaptionStamp&) = delete;
    TCaptionStamp& operator=(const TCaptionStamp&) = delete;

private:
    QPointer<QWidget> window_;
    QString caption_;
};

} // namespace vnt::andover
