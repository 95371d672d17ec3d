#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

namespace vnt::andover {

// Where the raw printer job goes: a printer queue, a printer device, a file. open() starts the
// job (false: nothing is open), write() sends bytes as they are (false: not all were taken),
// close() ends the job. reason() tells why the last open, write or close failed (empty when
// nothing failed or the sink cannot tell).
class IPrinterSink {
public:
    virtual ~IPrinterSink() = default;
    virtual bool open() = 0;
    virtual bool write(const QByteArray& bytes) = 0;
    virtual void close() = 0;
    virtual QString reason() const { return QString(); }
};

// The one raw printer job of the whole program, shared by every site window that has its printer
// log on; each such window holds one use of the job. The main window owns it and closes it for
// good at program close. The first use opens the sink, the last use closes it - after a form feed
// when EjectPage is set, so the page comes out once, when the last window lets go.
class TPrinterLog {
public:
    // Bytes written before the sink closes when EjectPage is set: line feed, carriage return,
    // form feed.
    static const QByteArray kEject;

    explicit TPrinterLog(std::unique_ptr<IPrinterSink> sink = nullptr);

    // The sink can only be replaced while the job is closed (e.g. after the printer setting
    // changed); false otherwise, and the old sink stays.
    bool SetSink(std::unique_ptr<IPrinterSink> sink);
    IPrinterSink* Sink() const { return sink_.get(); }

    bool EjectPage() const { return ejectPage_; }
    void SetEjectPage(bool eject) { ejectPage_ = eject; }

    // Takes one use of the job, opening the sink when the job is not open yet. False, with the
    // job closed and the count unchanged, when there is no sink or it does not open.
    bool Open();
    // Gives back one use (nothing when the job is not open). The last one ends the job: the eject
    // bytes when EjectPage is set, then the sink is closed. False only when the eject bytes could
    // not be written (the job is closed all the same).
    bool Close();
    // Program close: the job ends as at the last Close, whatever the count.
    bool ForceClose();
    // Writes one byte while the job is open; false when it is not open or the sink refused it.
    bool WriteChar(char c);

    bool IsOpen() const { return open_; }
    int UseCount() const { return useCount_; }

private:
    bool EndJob();

    std::unique_ptr<IPrinterSink> sink_;
    bool ejectPage_ = true;
    bool open_ = false;
    int useCount_ = 0;
};

// A printer that is a file or a device node (for example /dev/usb/lp0): opened for writing at its
// end (created when missing), each chunk written straight through without buffering.
class TFilePrinterSink final : public IPrinterSink {
public:
    explicit TFilePrinterSink(const QString& path);
    ~TFilePrinterSink() override;

    bool open() override;
    bool write(const QByteArray& bytes) override;
    void close() override;
    QString reason() const override;

    QString path() const { return file_.fileName(); }

private:
    QFile file_;
};

} // namespace vnt::andover
