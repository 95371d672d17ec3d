// Throughput of the Andover terminal screen model in received bytes per second, for the three
// kinds of traffic a panel sends: plain text lines that scroll the whole screen (and fill the
// scrollback), a command-window session (cursor moves, a scrolling region, attributes, the
// prompt) and line drawing (character set switches, bordered rows). A 115200-baud line carries
// 11,520 bytes a second; "bytes_per_second" shows how far above that the model runs.
#include "TerminalScreen.h"

#include <benchmark/benchmark.h>
#include <string>

using vnt::andover::TTerminalScreen;

namespace {

std::string Csi(const std::string& tail) {
    return "\x1b[" + tail;
}

std::string PlainText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "Point AHU" + std::to_string(i % 40) +
                "_SupplyTemp     = " + std::to_string(55 + i % 20) + ".5 DegF   Normal   Auto\r\n";
    }
    return text;
}

std::string CommandWindow() {
    std::string text = Csi("4;20r");
    for (int i = 0; i < 400; ++i) {
        const std::string command = "Print ZN" + std::to_string(i) + "_Temp";
        text += Csi("21;4H") + command + "\r" + Csi("19;3H") + command + Csi("K") + Csi("20;1H") +
                "\x0ex\x0f" + Csi("20;80H") + "\x0ex\x0f" + Csi("20;3H") + Csi("1m") +
                std::to_string(70 + i % 9) + ".25" + Csi("0m") + "\r\n" + Csi("21;4H") + "R>";
    }
    return text;
}

std::string LineDrawing() {
    std::string text = "\x1b)0";
    for (int screen = 0; screen < 40; ++screen) {
        text += Csi("H") + Csi("2J") + "\x0el" + std::string(78, 'q') + "k\x0f";
        for (int r = 2; r < 25; ++r) {
            text += Csi(std::to_string(r) + ";1H") + "\x0ex\x0f Menu item " + std::to_string(r) +
                    Csi(std::to_string(r) + ";80H") + "\x0ex\x0f";
        }
        text +=
            Csi("25;1H") + "\x0em" + std::string(38, 'q') + 'v' + std::string(39, 'q') + "j\x0f";
    }
    return text;
}

void Run(benchmark::State& state, const std::string& bytes) {
    TTerminalScreen screen;
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen.Feed(bytes));
        benchmark::DoNotOptimize(screen.Version());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}

void BM_PlainTextScrolling(benchmark::State& state) {
    Run(state, PlainText());
}

void BM_CommandWindowSession(benchmark::State& state) {
    Run(state, CommandWindow());
}

void BM_LineDrawing(benchmark::State& state) {
    Run(state, LineDrawing());
}

} // namespace

BENCHMARK(BM_PlainTextScrolling);
BENCHMARK(BM_CommandWindowSession);
BENCHMARK(BM_LineDrawing);
BENCHMARK_MAIN();
