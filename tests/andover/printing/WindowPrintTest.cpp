// Printing a window: the picture fitted to the page, the picture itself, the PDF output, the
// print dialog left by Cancel, and the caption stamped while printing.
#include "WindowPrint.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace vnt::andover;

// The expected scale is the smaller of page/picture across both sides, e.g. 800x600 on portrait
// gives 4960/800 = 6.2 against 7016/600 ≈ 11.7, so width limits; a zero side on either input gives
// 0.
TEST(WindowPrint, ThePictureFitsThePageWithoutClipping) {
    // An A4 page at 600 dpi, each way round.
    const QSizeF portrait(4960, 7016);
    const QSizeF landscape(7016, 4960);
    struct TCase {
        const char* name;
        QSizeF picture;
        QSizeF page;
        double scale;
    };
    const TCase cases[] = {
        {"window on a portrait page: page width", {800, 600}, portrait, 4960.0 / 800},
        {"window on a landscape page: page height", {800, 600}, landscape, 4960.0 / 600},
        {"tall narrow window on a portrait page: page height", {200, 2000}, portrait, 7016.0 / 2000},
        {"tall narrow window on a landscape page: page height", {200, 2000}, landscape, 4960.0 / 2000},
        {"wide window on a landscape page: page width", {2000, 300}, landscape, 7016.0 / 2000},
        {"wide window on a portrait page: page width", {2000, 300}, portrait, 4960.0 / 2000},
        {"picture larger than the page shrinks", {10000, 10000}, portrait, 4960.0 / 10000},
        {"empty picture", {0, 0}, portrait, 0.0},
        {"empty page", {800, 600}, {0, 0}, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(PictureScale(c.picture, c.page), c.scale);
        const QRectF rect = PictureRect(c.picture, c.page);
        // The picture is anchored at the page's top-left corner, not centred.
        EXPECT_EQ(rect.topLeft(), QPointF(0, 0));
        EXPECT_LE(rect.width(), c.page.width() + 1e-6);
        EXPECT_LE(rect.height(), c.page.height() + 1e-6);
        // Ratio and spanning are checked only for a non-zero scale, since an empty rectangle would
        // divide 0 by 0.
        if (c.scale > 0) {
            EXPECT_DOUBLE_EQ(rect.width() / rect.height(), c.picture.width() / c.picture.height())
                << "proportions kept";
            EXPECT_TRUE(qFuzzyCompare(rect.width(), c.page.width()) || qFuzzyCompare(rect.height(), c.page.height()))
                << "one side spans the page";
        }
    }
}

namespace {

// Builds a 320x200 top-level window with one label; the layout and label are children of the
// window, so the returned unique_ptr owns them all.
std::unique_ptr<QWidget> SmallWindow(const QString& caption) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(caption);
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel(QStringLiteral("ALARM 12:00 AHU-1 supply temperature high")));
    window->resize(320, 200);
    return window;
}

} // namespace

TEST(WindowPrint, ATopLevelWindowCarriesItsCaptionAboveItsPicture) {
    auto window = SmallWindow(QStringLiteral("Site A (12/13/26 3:30 PM)"));
    // Both images are converted to RGB32 so the QImage comparison below compares pixels, not
    // formats.
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = WindowPicture(window.get()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.width(), shot.width());
    ASSERT_GT(picture.height(), shot.height());
    // The extra rows on top of the plain grab form the caption strip; the rows below it must equal
    // the grab pixel for pixel.
    const int strip = picture.height() - shot.height();
    EXPECT_EQ(picture.copy(0, strip, shot.width(), shot.height()), shot) << "the window itself is not distorted";

    // A window inside another has no caption of its own to show.
    QWidget parent;
    // The label has a parent, so it is not a top-level window and its picture has no strip: the
    // same size as its grab. A null widget gives a null image.
    auto* child = new QLabel(QStringLiteral("child"), &parent);
    child->resize(100, 40);
    EXPECT_EQ(WindowPicture(child).size(), child->grab().toImage().size());
    EXPECT_TRUE(WindowPicture(nullptr).isNull());
}

TEST(WindowPrint, PrintsAWindowToAPdfFile) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("window.pdf"));
    auto window = SmallWindow(QStringLiteral("Site A"));
    QString why;
    // The queue name matches no queue, yet the call succeeds because a file path is given and the
    // output goes to that file.
    ASSERT_TRUE(PrintWindow(window.get(), QStringLiteral("no queue of this name"), pdf, &why)) << why.toStdString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.startsWith("%PDF")) << content.left(16).toStdString();
    EXPECT_TRUE(content.contains("/Subtype /Image")) << "the window's picture is on the page";
    // The marker is counted only when followed by a newline, CR or space, so "/Type /Pages" is not
    // counted.
    EXPECT_EQ(content.count("/Type /Page\n") + content.count("/Type /Page\r") + content.count("/Type /Page "), 1)
        << "one page";

    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(PrintWindow(window.get(), QString(), dir.filePath(QStringLiteral("none/window.pdf")), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(WindowPrint, WithoutAnyPrinterOnlyAPdfFileCanBeAskedFor) {
    // Runs only where HasPrinters() is false; asking for a named queue with no file path then
    // fails with a reason.
    if (HasPrinters()) {
        GTEST_SKIP() << "this system has print queues";
    }
    auto window = SmallWindow(QStringLiteral("Site A"));
    QString why;
    EXPECT_FALSE(PrintWindow(window.get(), QStringLiteral("alarms"), QString(), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(WindowPrint, CancellingThePrintDialogPrintsNothing) {
    auto window = SmallWindow(QStringLiteral("Site A"));
    // Cancels whichever dialog comes up; with no print queue none does.
    QTimer cancel;
    // A 0 ms repeating timer fires on every pass of the dialog's event loop and rejects whatever
    // modal dialog is active.
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    cancel.start(0);
    // why starts non-empty so the check below sees whether PrintWindowWithDialog cleared it on a
    // cancel or filled it when there is no queue.
    QString why = QStringLiteral("unset");
    EXPECT_FALSE(PrintWindowWithDialog(window.get(), QStringLiteral("alarms"), window.get(), &why));
    cancel.stop();
    if (HasPrinters()) {
        EXPECT_TRUE(why.isEmpty()) << "a cancel is no error";
    } else {
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(WindowPrint, TheCaptionCarriesThePrintTimeWhilePrinting) {
    // A fixed time and a US locale make the short-format stamp predictable.
    const QDateTime when(QDate(2026, 12, 13), QTime(15, 30));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(StampedCaption(QStringLiteral("Site A"), when, us),
              QStringLiteral("Site A (") + us.toString(when, QLocale::ShortFormat) + QStringLiteral(")"));
    EXPECT_TRUE(StampedCaption(QStringLiteral("Site A"), when, us).startsWith(QStringLiteral("Site A (12/13/26")));

    auto window = SmallWindow(QStringLiteral("Site A"));
    {
        // TCaptionStamp sets the stamped title for its lifetime and restores the plain caption
        // when it is destroyed.
        TCaptionStamp stamp(window.get(), when);
        EXPECT_EQ(window->windowTitle(), StampedCaption(QStringLiteral("Site A"), when));
        const QImage picture = WindowPicture(window.get());
        EXPECT_FALSE(picture.isNull());
    }
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Site A"));

    // A window closed while printing leaves the stamp nothing to restore.
    auto* doomed = SmallWindow(QStringLiteral("Site B")).release();
    {
        // The window is deleted inside the stamp's scope, so the stamp's destructor runs after its
        // window is gone.
        TCaptionStamp stamp(doomed, when);
        delete doomed;
    }
}
