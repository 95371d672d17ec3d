// line_relay: a serial line at real line speed between two pseudo-terminals.
//
//   line_relay --baud 38400 [--bits 11] --link-a PATH --link-b PATH [--log FILE]
//
// Makes two pseudo-terminal pairs and links their device ends to PATH A (the master's side, e.g.
// the driver's COM port) and PATH B (the slaves' side). Every byte written on one side comes out
// on the other only after its wire time (bits per character / baud), as a UART would send it:
// bytes written together leave back to back, bytes written apart keep their gap. Both directions
// are timed on their own. A pseudo-terminal alone passes bytes at once, whatever its baud rate.
//
// With --log, every byte is written to FILE as one line
//   DIR IN_NS OUT_NS HEX
// DIR is q (A to B: requests) or r (B to A: replies), IN_NS when the relay read it from the
// writer, OUT_NS when it handed it to the reader (CLOCK_MONOTONIC nanoseconds). The file is
// flushed whenever the line falls idle, so a reader can follow it while the relay runs.
//
// The relay plays the UARTs: where the system allows it, it runs under the real-time FIFO
// policy (priority 10), so other work on the machine delays its bytes less; otherwise it runs as
// it is. It sleeps in poll between bytes either way.
//
// Prints nothing but errors. Runs until SIGTERM or SIGINT, then removes its links.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Byte {
    unsigned char value;
    int64_t in;  // read from the writer
    int64_t due; // its last bit is on the wire
};

// One direction of the line: bytes read from `from`, handed to `to` when due.
struct Direction {
    char tag;
    int from;
    int to;
    std::deque<Byte> queue;
    int64_t lineFree = 0; // when the last queued character's stop bits end
};

struct Pty {
    int master = -1;
    int device = -1; // held open, so the master never sees a hang-up between users
    std::string path;
};

speed_t SpeedOf(long baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B38400;
    }
}

bool MakePty(Pty& p, long baud) {
    char name[256] = {};
    termios t{};
    cfmakeraw(&t);
    cfsetispeed(&t, SpeedOf(baud));
    cfsetospeed(&t, SpeedOf(baud));
    t.c_cflag |= CREAD | CLOCAL;
    if (openpty(&p.master, &p.device, name, &t, nullptr) != 0) {
        std::fprintf(stderr, "line_relay: openpty: %s\n", std::strerror(errno));
        return false;
    }
    p.path = name;
    fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
    fcntl(p.master, F_SETFD, FD_CLOEXEC);
    fcntl(p.device, F_SETFD, FD_CLOEXEC);
    return true;
}

bool Link(const std::string& target, const char* link) {
    unlink(link);
    if (symlink(target.c_str(), link) != 0) {
        std::fprintf(stderr, "line_relay: link %s: %s\n", link, std::strerror(errno));
        return false;
    }
    return true;
}

void Usage() {
    std::fprintf(stderr, "usage: line_relay --baud BAUD [--bits 11] --link-a PATH --link-b PATH "
                         "[--log FILE]\n");
}

} // namespace

int main(int argc, char** argv) {
    long baud = 0;
    long bits = 11;
    const char* linkA = nullptr;
    const char* linkB = nullptr;
    const char* logPath = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--baud") {
            baud = std::strtol(argv[i + 1], nullptr, 10);
        } else if (opt == "--bits") {
            bits = std::strtol(argv[i + 1], nullptr, 10);
        } else if (opt == "--link-a") {
            linkA = argv[i + 1];
        } else if (opt == "--link-b") {
            linkB = argv[i + 1];
        } else if (opt == "--log") {
            logPath = argv[i + 1];
        } else {
            Usage();
            return 2;
        }
    }
    if (argc % 2 == 0 || baud <= 0 || bits < 7 || bits > 12 || !linkA || !linkB) {
        Usage();
        return 2;
    }
    // One character on the wire, in nanoseconds (fractions kept by scaling: due times are exact
    // multiples from the start of a burst, so rounding never adds up).
    const long double charNs = static_cast<long double>(bits) * 1e9L / static_cast<long double>(baud);

    // Timer slack: wake-ups as close to the due time as the kernel gives (default 50 us).
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    sched_param priority{};
    priority.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority); // best effort

    FILE* log = nullptr;
    if (logPath) {
        log = std::fopen(logPath, "w");
        if (!log) {
            std::fprintf(stderr, "line_relay: %s: %s\n", logPath, std::strerror(errno));
            return 1;
        }
        static char buffer[1 << 16];
        std::setvbuf(log, buffer, _IOFBF, sizeof buffer);
    }

    Pty a;
    Pty b;
    if (!MakePty(a, baud) || !MakePty(b, baud)) {
        return 1;
    }

    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!Link(a.path, linkA) || !Link(b.path, linkB)) {
        return 1;
    }

    Direction dirs[2] = {{'q', a.master, b.master, {}, 0}, {'r', b.master, a.master, {}, 0}};
    // The start of the current back-to-back burst per direction and its character count, so
    // due times are computed from one origin rather than summed up.
    int64_t burstStart[2] = {0, 0};
    long burstCount[2] = {0, 0};
    unsigned char buf[4096];
    int rc = 0;

    while (!g_stop) {
        // Hand over every byte that is due.
        int64_t now = NowNs();
        bool delivered = false;
        for (Direction& d : dirs) {
            while (!d.queue.empty() && d.queue.front().due <= now) {
                const Byte byte = d.queue.front();
                const ssize_t n = write(d.to, &byte.value, 1);
                if (n != 1) {
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    std::fprintf(stderr, "line_relay: %c: byte dropped (%s)\n", d.tag,
                                 n < 0 ? std::strerror(errno) : "short write");
                }
                const int64_t out = NowNs();
                if (log) {
                    std::fprintf(log, "%c %lld %lld %02x\n", d.tag, static_cast<long long>(byte.in),
                                 static_cast<long long>(out), byte.value);
                }
                d.queue.pop_front();
                delivered = true;
                now = out;
            }
        }
        const bool idle = dirs[0].queue.empty() && dirs[1].queue.empty();
        if (log && delivered && idle) {
            std::fflush(log);
        }

        // Sleep until the next byte is due or a side writes.
        int64_t next = -1;
        for (const Direction& d : dirs) {
            if (!d.queue.empty() && (next < 0 || d.queue.front().due < next)) {
                next = d.queue.front().due;
            }
        }
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (next >= 0) {
            const int64_t wait = next > now ? next - now : 0;
            timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
            timeout.tv_nsec = static_cast<long>(wait % 1000000000);
            timeoutPtr = &timeout;
        }
        pollfd fds[2] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
        const int ready = ppoll(fds, 2, timeoutPtr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "line_relay: poll: %s\n", std::strerror(errno));
            rc = 1;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                continue; // EAGAIN, or EIO while no one has the device open
            }
            const int64_t in = NowNs();
            Direction& d = dirs[i];
            for (ssize_t k = 0; k < n; ++k) {
                if (in >= d.lineFree) {
                    // The line is idle: a new burst starts now.
                    burstStart[i] = in;
                    burstCount[i] = 0;
                }
                ++burstCount[i];
                const int64_t due = burstStart[i] +
                                    static_cast<int64_t>(charNs * static_cast<long double>(burstCount[i]));
                d.lineFree = due;
                d.queue.push_back({buf[k], in, due});
            }
        }
    }

    unlink(linkA);
    unlink(linkB);
    if (log) {
        std::fclose(log);
    }
    return rc;
}
