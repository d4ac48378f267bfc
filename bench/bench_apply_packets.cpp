// Packet matching throughput: a long LOOP stream (99-byte packets, as the
// console sends them) fed through a transport's read machinery in chunks of
// 1, 7 and 4096 bytes, the reader keeping on reading after every packet.
// Prints bytes per second; matching must stay far above any link's speed and
// must not copy the receive buffer per byte, nor a large burst per packet.
#include "uComm.h"
#include "uDiagnostic.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

class TBenchComm : public TComm {
public:
    bool GetIsConnected() override { return true; }
    void Connect() override { AfterConnect(""); }
    void Disconnect() override { AfterDisconnect(""); }
    void WriteString(const std::string&, uint32_t) override {}
    void WriteStringWait(const std::string&, uint32_t) override {}
    void ReadString(uint32_t timeoutMs) override {
        if (!CheckReadPre("TBenchComm.ReadString(card)"))
            return;
        BeginRead(timeoutMs);
    }
    bool ReadStringWait(std::string&, int32_t, uint32_t) override { return false; }
    void Arrive(const char* p, size_t n) { ReadArrived(std::string_view(p, n)); }

    void Packet(TComm*, const std::string& data, const std::string& error, bool& keep, uint32_t&) {
        if (error.empty() && data.size() == 99)
            ++Packets;
        keep = true;
    }
    size_t Packets = 0;
};

std::string LoopStream(size_t packets) {
    std::string s;
    s.reserve(packets * 99 + 1);
    s += '\x06';
    for (size_t i = 0; i < packets; ++i) {
        std::string p = "LOO";
        for (int j = 3; j < 95; ++j)
            p += static_cast<char>((i * 31 + j * 7) & 0xFF);
        p += "\n\r";
        p += static_cast<char>(i & 0xFF);
        p += static_cast<char>((i >> 8) & 0xFF);
        s += p;
    }
    return s;
}

void BM_ApplyPacketsLoopStream(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    const std::string stream = LoopStream(10000);
    TDiagnostic::Instance();
    size_t packets = 0;
    for (auto _ : state) {
        TBenchComm comm;
        comm.OnRead = Bind<&TBenchComm::Packet>(&comm);
        comm.AddPktDef("LOO", "", 99);
        comm.ReadString(4000);
        for (size_t pos = 0; pos < stream.size(); pos += chunk)
            comm.Arrive(stream.data() + pos, std::min(chunk, stream.size() - pos));
        packets += comm.Packets;
        benchmark::DoNotOptimize(comm.Packets);
    }
    if (packets != 10000 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("packets lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

} // namespace

// The last size hands the whole stream (about 1 MB) over at once, as a burst.
BENCHMARK(BM_ApplyPacketsLoopStream)->Arg(1)->Arg(7)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
