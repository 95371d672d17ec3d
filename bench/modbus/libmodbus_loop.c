/* libmodbus_loop: a plain libmodbus polling loop, the reference for the driver's scan round.
 *
 *   libmodbus_loop DEVICE BAUD ROUNDS SLAVES REGISTERS
 *
 * RTU, 8 data bits, no parity, 2 stop bits (the driver's default). One round reads holding
 * registers 1..REGISTERS of slaves 1..SLAVES, one read of quantity 1 per point, as the driver's
 * scan reads a point, back to back. Register n of slave s is expected to hold s * 100 + n.
 * Prints one line per round:
 *   round I start_ns S end_ns E us U reads N failed F
 * (CLOCK_MONOTONIC nanoseconds, the same clock the line relay logs on). After a failed read
 * it waits 200 ms and drops what came in meanwhile, so a late reply cannot pass for the next
 * one. Exit status 1 when a read failed or returned a wrong value. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: libmodbus_loop DEVICE BAUD ROUNDS SLAVES REGISTERS\n");
        return 2;
    }
    const char* device = argv[1];
    const int baud = atoi(argv[2]);
    const int rounds = atoi(argv[3]);
    const int slaves = atoi(argv[4]);
    const int registers = atoi(argv[5]);
    if (baud <= 0 || rounds <= 0 || slaves <= 0 || slaves > 247 || registers <= 0) {
        fprintf(stderr, "libmodbus_loop: bad arguments\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(device, baud, 'N', 8, 2);
    if (ctx == NULL) {
        fprintf(stderr, "libmodbus_loop: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        fprintf(stderr, "libmodbus_loop: %s: %s\n", device, modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    int bad = 0;
    for (int round = 1; round <= rounds; ++round) {
        int failed = 0;
        int reads = 0;
        const long long start = now_ns();
        for (int s = 1; s <= slaves; ++s) {
            modbus_set_slave(ctx, s);
            for (int n = 1; n <= registers; ++n) {
                uint16_t value = 0;
                ++reads;
                int ok = modbus_read_registers(ctx, n - 1, 1, &value) == 1;
                if (!ok) {
                    fprintf(stderr, "libmodbus_loop: %d-HReg%d: %s\n", s, n, modbus_strerror(errno));
                } else if (value != s * 100 + n) {
                    fprintf(stderr, "libmodbus_loop: %d-HReg%d = %u, expected %d\n", s, n, value,
                            s * 100 + n);
                    ok = 0;
                }
                if (!ok) {
                    /* A late reply must not answer the next request: let it come, drop it. */
                    ++failed;
                    usleep(200000);
                    modbus_flush(ctx);
                }
            }
        }
        const long long end = now_ns();
        printf("round %d start_ns %lld end_ns %lld us %lld reads %d failed %d\n", round, start, end,
               (end - start) / 1000, reads, failed);
        fflush(stdout);
        bad += failed;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return bad == 0 ? 0 : 1;
}
